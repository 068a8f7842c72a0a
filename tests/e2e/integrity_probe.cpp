// integrity_probe REPORT: what a program at this process's integrity level meets when it sends
// to the player, for the check of the administrator rule, where playercmd itself says nothing.
// It reads its token's integrity level, looks for the player's window, sends it the command
// that playercmd would (WM_COMMAND 40045), and writes one line into the file REPORT:
//   level=0xLEVEL window=found|missing send=delivered|refused|none error=CODE
// 0x2000 is Medium, 0x3000 High, 0x4000 System; a send that Windows refuses across integrity
// levels fails with error 5 (ERROR_ACCESS_DENIED). The exit code is the verdict of what it saw
// (tests/support/integrity_verdict.h), so that a refusal is told from a miss, or 1 when the
// report cannot be written.
#include <windows.h>

#include <cstdio>

#include "tests/support/integrity_verdict.h"

namespace {

DWORD IntegrityLevel() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    alignas(TOKEN_MANDATORY_LABEL) unsigned char buffer[256];
    DWORD size = 0;
    DWORD level = 0;
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        level = *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
    }
    CloseHandle(token);
    return level;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr UINT SendLimit = 5000;
    if (argc != 2) {
        std::fprintf(stderr, "usage: integrity_probe REPORT\n");
        return 2;
    }
    const DWORD level = IntegrityLevel();
    HWND player = FindWindowA("Winamp v1.x", nullptr);
    const char* send = "none";
    DWORD error = 0;
    bool delivered = false;
    if (player != nullptr) {
        DWORD_PTR result = 0;
        SetLastError(0);
        delivered = SendMessageTimeoutA(player, WM_COMMAND, 40045, 0, SMTO_ABORTIFHUNG, SendLimit, &result) != 0;
        error = delivered ? 0 : GetLastError();
        send = delivered ? "delivered" : "refused";
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) return 1;
    std::fprintf(report, "level=0x%04lX window=%s send=%s error=%lu\n", level, player ? "found" : "missing", send, error);
    if (std::fclose(report) != 0) return 1;
    return integrity::ProbeVerdict(level, player != nullptr, delivered, error);
}
