// Operating-system specific bits, kept here so the rest of the packer is
// portable C++: file opening, isatty, paths and names, the environment.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/errors.h"
#include "base/text.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <locale.h>
#include <unistd.h>
#include <wctype.h>
#endif

namespace zorvex {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// wchar_t is 16 bits on Windows, so each UTF-16 unit is copied as it is, surrogate pairs included.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Lets open_file report a failure through errno, as std::fopen does. A file that another program
// holds without sharing comes out as EACCES, and a code not listed here becomes EIO.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_INVALID_NAME: return EINVAL;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return EACCES;
        case ERROR_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

}  // namespace

// Through CreateFileW rather than _wfopen: the C runtime's handles would be
// inherited by every tool the packer starts, and its "x" mode is not in
// every runtime. Others may go on reading, writing or deleting an input.
std::FILE* open_file(const fs::path& path, const char* mode) {
    // The mode must not be empty, since its first letter decides between reading and writing. "rb"
    // asks for read access, "wb" for write access, and "r+b" and "w+bx" for both.
    const std::string_view flags = mode;
    const bool writing = flags.front() == 'w', both = flags.find('+') != std::string_view::npos;
    const DWORD access = writing ? (both ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE)
                                 : (both ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ);
    // Reading needs an existing file. "w" empties one that is there, while an added "x" makes the
    // call fail instead, which errno_of turns into EEXIST.
    const DWORD creation = !writing ? OPEN_EXISTING : flags.find('x') != std::string_view::npos ? CREATE_NEW : CREATE_ALWAYS;
    // The null security attributes are what keep the handle from being inherited by child
    // processes.
    const HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    // On success the descriptor owns the handle, so from here on _close releases both and
    // CloseHandle must no longer be called. _O_BINARY keeps line ends untranslated.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (writing ? 0 : _O_RDONLY) | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::string runtime_mode;
    // CreateFileW has already enforced the "x", so it is dropped for _fdopen: "w+bx" becomes
    // "w+b".
    for (const char c : flags) {
        if (c != 'x') runtime_mode.push_back(c);
    }
    std::FILE* file = _fdopen(descriptor, runtime_mode.c_str());
    if (!file) _close(descriptor);
    return file;
}

// The kind has no effect here, because Windows has no permission bit that marks a program.
std::FILE* create_new_file(const fs::path& path, NewFileKind) { return open_file(path, "w+bx"); }

bool is_read_only_file(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that does not exist counts as not read-only. Folders are left out because Windows
    // does not treat this attribute on them as a write protection.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A long has 32 bits on Windows, so plain fseek could not take the larger offsets.
bool seek_file(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> open_file_size(std::FILE* file) {
    // Seeking also flushes what is still buffered, so the size includes writes just made. A caller
    // that goes on reading must seek back first.
    if (_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
    const long long end = _ftelli64(file);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

// The console itself, not _isatty, which also says yes for the NUL device.
bool stderr_is_terminal() {
    DWORD mode = 0;
    // The call fails for anything that is not a console; the mode it fills in is not used.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<std::u16string> file_name_to_utf16(const fs::path& file_name) {
    const std::wstring& native = file_name.native();
    return std::u16string(native.begin(), native.end());
}

std::string path_text(const fs::path& path) {
    const std::wstring& native = path.native();
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

// The text comes from the command line or the environment, both converted
// from UTF-16, so it is well-formed; anything else is kept as Latin-1.
fs::path path_from_utf8(std::string_view text) {
    if (const auto utf16 = utf8_to_utf16(text)) return fs::path(wide(*utf16));
    return fs::path(std::wstring(text.begin(), text.end()));
}

std::vector<fs::path> list_directory(const fs::path& folder, std::error_code& error) {
    std::vector<fs::path> entries;
    // With "\\?\" before it, the call takes a path past 260 characters; it
    // then takes the path as it is, so it must hold no '/', '.' or '..'.
    fs::path pattern = fs::absolute(folder, error).lexically_normal().make_preferred();
    if (error) return entries;
    // MAX_PATH is 260 and counts the terminating null. A folder of 257 characters just fits once
    // "\*" is added (257 + 2 + 1), and one of 258 needs the prefix. A path that already starts
    // with two backslashes, such as a network share, is left alone.
    if (pattern.native().size() >= MAX_PATH - 2 && !pattern.native().starts_with(LR"(\\)")) {
        pattern = LR"(\\?\)" + pattern.native();
    }
    pattern /= L"*";
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return entries;
    }
    // FindFirstFileExW has already filled in the first entry, so it is handled before the next one
    // is asked for.
    do {
        const std::wstring_view name = found.cFileName;
        // Built on the folder as the caller gave it, not on the pattern, so no entry carries the
        // "\\?\" prefix.
        if (name != L"." && name != L"..") entries.push_back(folder / name);
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may overwrite the last error.
    const DWORD end = GetLastError();
    FindClose(search);
    // Running out of entries is the normal end. After any other error the caller gets the entries
    // found so far with the error set.
    if (end != ERROR_NO_MORE_FILES) error.assign(static_cast<int>(end), std::system_category());
    return entries;
}

std::u16string upper_case_for_file_names(std::u16string_view name) {
    std::u16string upper(name);
    // LCMapStringEx rejects a length of zero, so an empty name skips the call.
    if (!upper.empty()) {
        // Without LCMAP_LINGUISTIC_CASING the mapping follows the file system's rules, and the
        // invariant locale keeps it independent of the user's settings. The result is as long as
        // the name, so a buffer of equal size is enough.
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(name.data()),
                      static_cast<int>(name.size()), reinterpret_cast<LPWSTR>(upper.data()),
                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
    }
    return upper;
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    // Only an unset variable gives nothing.
    if (!value) return std::nullopt;
    const std::wstring_view text = value;
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

fs::path running_program_path(std::error_code& error) {
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // shorter length proves it whole. The buffer doubles from 260 up to 33280, the first size
    // above 32768, and then the search gives up.
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::wstring buffer(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            error.assign(static_cast<int>(GetLastError()), std::system_category());
            return {};
        }
        if (length < size) return fs::path(buffer.substr(0, length));
        if (size > 32768) {
            error = std::make_error_code(std::errc::filename_too_long);
            return {};
        }
    }
}

fs::path make_unique_directory(const fs::path& prefix) {
    std::random_device random;
    DWORD error = ERROR_ALREADY_EXISTS;
    // Only a name already taken leads to another try; any other error, such as a denied access,
    // ends the loop at once. The initial value of error lets the first attempt run.
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        fs::path candidate = prefix;
        // Appended with +=, not /=, so the number extends the prefix's last name instead of
        // starting a folder below it.
        candidate += std::to_wstring(random() % 1000000000);
        // Creation fails when the name exists, so success means that this call made the folder.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        error = GetLastError();
    }
    throw OutputError("cannot create a work directory under " + quote(prefix.parent_path()) + ": " +
                      std::system_category().message(static_cast<int>(error)));
}

#else

std::FILE* open_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool seek_file(std::FILE* file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> open_file_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
    const off_t end = ftello(file);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

std::FILE* create_new_file(const std::filesystem::path& path, NewFileKind kind) {
    // The kernel takes the umask off these: with 022 a program gets 0755 and a data file 0644.
    const mode_t mode = kind == NewFileKind::program ? 0777 : 0666;
    // O_EXCL fails on anything already at the path, even a symbolic link, so nothing is
    // overwritten or followed. O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        // close may change errno, and the caller needs the reason fdopen failed.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// access() answers as open() would: the superuser may write any file.
bool is_read_only_file(const fs::path& path) { return access(path.c_str(), W_OK) != 0 && errno == EACCES; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::optional<std::u16string> file_name_to_utf16(const fs::path& file_name) {
    return utf8_to_utf16(file_name.native());
}

std::string path_text(const fs::path& path) { return path.native(); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::vector<fs::path> list_directory(const fs::path& folder, std::error_code& error) {
    std::vector<fs::path> entries;
    // The iterator skips "." and ".." itself. A failure midway ends the loop with the error set
    // and keeps the entries read so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    return entries;
}

std::u16string upper_case_for_file_names(std::u16string_view name) {
    // The C library's Unicode tables, from a locale made once and never
    // changed; without a UTF-8 locale only ASCII letters are mapped.
    static const locale_t unicode_ctype = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::u16string upper(name);
    for (char16_t& unit : upper) {
        // ASCII is mapped by arithmetic, so it works even when newlocale gave no locale.
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        } else if (unit >= 0x80 && (unit < 0xD800 || unit > 0xDFFF) && unicode_ctype) {
            // For example, U+00E9 becomes U+00C9.
            const wint_t mapped = towupper_l(unit, unicode_ctype);
            // A result beyond 16 bits does not fit one unit, so the original stays.
            if (mapped <= 0xFFFF) unit = static_cast<char16_t>(mapped);
        }
    }
    return upper;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// On Linux this link leads to the running executable.
fs::path running_program_path(std::error_code& error) { return fs::read_symlink("/proc/self/exe", error); }

fs::path make_unique_directory(const fs::path& prefix) {
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the real name. It creates the folder with mode 0700.
    std::string pattern = prefix.native() + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw OutputError("cannot create a work directory under " + quote(prefix.parent_path()) + ": " +
                          std::strerror(errno));
    }
    return pattern;
}

#endif

}  // namespace zorvex
