// Prints the C runtime's split of its own command line: one line per element
// of the wide argument vector, "=" and then each UTF-16 unit as 4 hex digits.
#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    for (int i = 0; i < argc; ++i) {
        putchar('=');
        for (const wchar_t* unit = argv[i]; *unit; ++unit)
            printf("%04x", static_cast<unsigned>(*unit));
        putchar('\n');
    }
    return 0;
}
