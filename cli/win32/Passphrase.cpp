// The passphrase from the console (CONIN$), echo off.
#include "Passphrase.h"

#include <windows.h>

namespace rqcli {

bool AskPassphrase(const std::string& Prompt, std::string& Passphrase) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    DWORD saved = 0;
    const bool console = GetConsoleMode(in, &saved) != 0;
    if (console) {
        SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        if (out != INVALID_HANDLE_VALUE) {
            WriteConsoleA(out, Prompt.data(), static_cast<DWORD>(Prompt.size()), &written, nullptr);
        }
        std::wstring line;
        wchar_t c = 0;
        DWORD got = 0;
        while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n')
            if (c != L'\r') line += c;
        SetConsoleMode(in, saved);
        if (out != INVALID_HANDLE_VALUE) {
            WriteConsoleA(out, "\r\n", 2, &written, nullptr);
            CloseHandle(out);
        }
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
        Passphrase.assign(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), Passphrase.data(), size, nullptr,
                            nullptr);
        SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    }
    CloseHandle(in);
    return console;
}

}  // namespace rqcli
