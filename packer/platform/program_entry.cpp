// main, or on Windows wmain: the arguments arrive as UTF-16 there and become
// UTF-8 whole, and text for a console is written as UTF-16, so that names
// in any script show as they are.
#include "platform/program_entry.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "base/errors.h"
#include "base/text.h"

namespace zorvex {
namespace {

// Writes to a console with WriteConsoleW, a complete UTF-8 sequence at a time.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int overflow(int c) override {
        write_complete();
        if (c == traits_type::eof()) return 0;
        *pptr() = static_cast<char>(c);
        pbump(1);
        return c;
    }
    int sync() override {
        write_complete();
        return 0;
    }

private:
    // Leaves a sequence cut at the buffer's end for the next write.
    void write_complete() {
        const std::string_view text(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        std::size_t complete = text.size();
        for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
            const auto byte = static_cast<unsigned char>(text[text.size() - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) complete = text.size() - back;
            break;
        }
        if (complete > 0) {
            std::wstring wide(complete, L'\0');
            const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(complete), wide.data(),
                                                  static_cast<int>(wide.size()));
            DWORD written = 0;
            WriteConsoleW(console_, wide.data(), static_cast<DWORD>(units), &written, nullptr);
        }
        const std::size_t rest = text.size() - complete;
        std::memmove(buffer_, text.data() + complete, rest);
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(rest));
    }

    HANDLE console_;
    char buffer_[4096];
};

// A console gets UTF-16 through ConsoleBuffer; a file or pipe gets the
// UTF-8 bytes, with "\n" line ends as on every other system.
void prepare_stream(std::ostream& stream, std::FILE* file, DWORD handle_id) {
    const HANDLE handle = GetStdHandle(handle_id);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        stream.rdbuf(new ConsoleBuffer(handle));  // never destroyed: the streams flush at exit
    } else {
        std::fflush(file);
        _setmode(_fileno(file), _O_BINARY);
    }
}

}  // namespace
}  // namespace zorvex

int wmain(int argc, wchar_t** argv) {
    using namespace zorvex;
    prepare_stream(std::cout, stdout, STD_OUTPUT_HANDLE);
    prepare_stream(std::cerr, stderr, STD_ERROR_HANDLE);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        const auto utf8 = utf16_to_utf8_exactly(std::u16string(argument.begin(), argument.end()));
        if (!utf8) {
            std::cerr << "zorvex-pack: argument " << i << " is not valid Unicode (it holds an unpaired UTF-16 "
                      << "surrogate); names and texts are taken in Unicode only\nTry 'zorvex-pack --help'.\n";
            return exit_usage;
        }
        arguments.push_back(*utf8);
    }
    return packer_main(arguments);
}

#else

int main(int argc, char** argv) { return zorvex::packer_main(std::vector<std::string>(argv + 1, argv + argc)); }

#endif
