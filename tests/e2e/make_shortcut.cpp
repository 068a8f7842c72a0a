// make_shortcut LINK TARGET_FILE: makes the shortcut LINK from the target that TARGET_FILE holds
// as the manual writes it: a quoted program path, then its arguments. It goes through the
// shell's own link object, as Explorer's New Shortcut does, so that it needs no script host
// (Windows is turning VBScript off).
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string FirstLine(const char* path) {
    std::string line;
    if (std::FILE* file = std::fopen(path, "rb")) {
        for (int character; (character = std::fgetc(file)) != EOF && character != '\n';) line += static_cast<char>(character);
        std::fclose(file);
    }
    return Trimmed(line);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_shortcut LINK TARGET_FILE\n");
        return 2;
    }
    const std::string target = FirstLine(argv[2]);
    std::string program = target, arguments;
    if (!target.empty() && target[0] == '"') {
        const std::size_t end = target.find('"', 1);
        program = target.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        arguments = end == std::string::npos ? "" : Trimmed(target.substr(end + 1));
    }
    wchar_t link[MAX_PATH];
    char full[MAX_PATH];
    if (program.empty() || GetFullPathNameA(argv[1], MAX_PATH, full, nullptr) == 0 ||
        MultiByteToWideChar(CP_ACP, 0, full, -1, link, MAX_PATH) == 0) {
        std::fprintf(stderr, "make_shortcut: no program in %s, or no path for %s\n", argv[2], argv[1]);
        return 1;
    }
    CoInitialize(nullptr);
    IShellLinkA* shortcut = nullptr;
    IPersistFile* file = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                      reinterpret_cast<void**>(&shortcut));
    if (SUCCEEDED(result)) result = shortcut->SetPath(program.c_str());
    if (SUCCEEDED(result)) result = shortcut->SetArguments(arguments.c_str());
    if (SUCCEEDED(result)) result = shortcut->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) result = file->Save(link, TRUE);
    if (file != nullptr) file->Release();
    if (shortcut != nullptr) shortcut->Release();
    CoUninitialize();
    if (FAILED(result)) std::fprintf(stderr, "make_shortcut: the shortcut cannot be made: 0x%08lX\n", result);
    return SUCCEEDED(result) ? 0 : 1;
}
