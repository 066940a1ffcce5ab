// The parent's sweep, while its child runs, of the folders that earlier runs
// left in the target directory's own directory (TEMP); apart from the sweep
// itself so that the benchmark can link a launcher without it.
#include "cleanup/cleanup.h"
#include "resources/build_constants.h"

#include <cwchar>

// The target spec's directory and its last component with every placeholder
// as "*": "{TEMP}\onefile_{PID}_{TIME}" gives TEMP and "onefile_*_*".
void sweep_left_behind_folders()
{
    wchar_t directory[path_capacity];
    text_copy(directory, target_directory);
    if (!text_cut_at_last_backslash(directory))
        return;
    const wchar_t* last = wcsrchr(target_spec, L'\\');
    wchar_t pattern[name_capacity] = L"";
    bool inside = false;
    for (const wchar_t* c = last != nullptr ? last + 1 : target_spec; *c != L'\0'; ++c) {
        if (*c == L'{')
            inside = true;
        if (!inside && !text_fits(pattern, 1))
            return;
        if (!inside)
            text_append(pattern, {c, 1});
        if (*c == L'}') {
            inside = false;
            if (!text_fits(pattern, 1))
                return;
            text_append(pattern, L"*");
        }
    }
    if (pattern[0] == L'\0' || pattern[0] == L'*')
        return;  // a name without a fixed beginning could be anybody's
    sweep_folders(directory, pattern);
}
