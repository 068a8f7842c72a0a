#include "tools/child_process.h"

#include <vector>

#include "tools/player_window.h"

namespace {

constexpr DWORD PollInterval = 10;

double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct DialogSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK TakeIfDialogOf(HWND window, LPARAM search) {
    auto& wanted = *reinterpret_cast<DialogSearch*>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = "";
    GetClassNameA(window, className, sizeof className);
    if (owner != wanted.processId || lstrcmpA(className, "#32770") != 0) return TRUE;
    wanted.found = window;
    return FALSE;
}

}  // namespace

HWND FindDialogOf(DWORD processId) {
    DialogSearch search{processId, nullptr};
    EnumWindows(TakeIfDialogOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

ChildRun RunServingWindows(const std::string& program, const std::string& commandLine,
                           DWORD timeLimit, const std::function<void(DWORD)>& whileRunning) {
    ChildRun run;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};

    const double start = Now();
    if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        run.startError = GetLastError();
        return run;
    }
    run.started = true;
    WatchProcess(process.hProcess);

    while (Now() - start < timeLimit) {
        const DWORD woke =
            MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, PollInterval, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            run.exited = true;
            break;
        }
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        whileRunning(process.dwProcessId);
    }
    run.milliseconds = Now() - start;

    if (!run.exited) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    WatchProcess(nullptr);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}
