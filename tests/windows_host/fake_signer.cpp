// Stands in for osslsigncode.exe on a Windows host. It records its -readpass
// and -in arguments and whether the password arrived whole on its standard
// input (the packer's own ZORVEX_TEST_SIGNING_PASSWORD is the password),
// then, as ZORVEX_TEST_SIGNER says, copies -in to -out with a mark at its
// end, or waits until it is ended, adding a byte to RECORD.beat every 50 ms
// for as long as it lives. The mark holds the signing time, as a signature
// does: -time's value, else the time now (milliseconds since the system
// started), so that only a packer that passes
// the time it means to sign at makes the same bytes twice. It signs nothing:
// it shows what the packer asks of the tool and what it does with the result.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string standard_input() {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

const wchar_t* argument_after(int argc, wchar_t** argv, const wchar_t* option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], option) == 0) return argv[i + 1];
    }
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* record = _wgetenv(L"ZORVEX_TEST_SIGNER_RECORD");
    const wchar_t* password = _wgetenv(L"ZORVEX_TEST_SIGNING_PASSWORD");
    const wchar_t* mode = _wgetenv(L"ZORVEX_TEST_SIGNER");
    if (!record || !password) return 99;
    const wchar_t* readpass = argument_after(argc, argv, L"-readpass");
    const wchar_t* in = argument_after(argc, argv, L"-in");
    std::string text = "readpass " + utf8(readpass ? readpass : L"(none)") + "\n";
    text += "in " + utf8(in ? in : L"(none)") + "\n";
    text += standard_input() == utf8(password) ? "password arrived\n" : "password missing\n";
    // Written under another name and renamed: the test sees all of it or nothing.
    const std::wstring partial = std::wstring(record) + L".partial";
    if (FILE* out = _wfopen(partial.c_str(), L"wb")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING);
    }
    if (mode && std::wcscmp(mode, L"wait") == 0) {
        const std::wstring beat = std::wstring(record) + L".beat";
        for (;; Sleep(50)) {
            if (FILE* out = _wfopen(beat.c_str(), L"ab")) {
                std::fputc('.', out);
                std::fclose(out);
            }
        }
    }

    const wchar_t* out = argument_after(argc, argv, L"-out");
    if (!in || !out || !CopyFileW(in, out, FALSE)) return 98;
    FILE* signed_file = _wfopen(out, L"ab");
    if (!signed_file) return 97;
    const wchar_t* time = argument_after(argc, argv, L"-time");
    std::fprintf(signed_file, "signed by the stand-in at %s",
                 time ? utf8(time).c_str() : std::to_string(GetTickCount64()).c_str());
    std::fclose(signed_file);
    return 0;
}
