// Operating-system specific bits, kept here so the rest of the packer is
// portable C++: file opening, isatty, native names and case mapping.
#include "platform/platform.h"

#include "base/text.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>
#endif

namespace zorvex {

#ifdef _WIN32

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* create_new_file(const std::filesystem::path& path, NewFileKind) { return open_file(path, "wbx"); }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& file_name) {
    const std::wstring& native = file_name.native();
    return std::u16string(native.begin(), native.end());
}

std::string path_text(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

std::u16string upper_case_for_file_names(std::u16string_view name) {
    std::u16string upper(name);
    if (!upper.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(name.data()),
                      static_cast<int>(name.size()), reinterpret_cast<LPWSTR>(upper.data()),
                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
    }
    return upper;
}

#else

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_file(const std::filesystem::path& path, NewFileKind kind) {
    const mode_t mode = kind == NewFileKind::program ? 0777 : 0666;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::optional<std::u16string> file_name_to_utf16(const std::filesystem::path& file_name) {
    return utf8_to_utf16(file_name.native());
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::u16string upper_case_for_file_names(std::u16string_view name) {
    // The C library's Unicode tables, from a locale made once and never
    // changed; without a UTF-8 locale only ASCII letters are mapped.
    static const locale_t unicode_ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::u16string upper(name);
    for (char16_t& unit : upper) {
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        } else if (unit >= 0x80 && (unit < 0xD800 || unit > 0xDFFF) && unicode_ctype) {
            const wint_t mapped = towupper_l(unit, unicode_ctype);
            if (mapped <= 0xFFFF) unit = static_cast<char16_t>(mapped);
        }
    }
    return upper;
}

#endif

}  // namespace zorvex
