// What a Windows machine has of the DLLs a program imports: the DLLs and API
// sets every supported Windows ships, and the redistributables of others.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvex {

// Names are lower case and without a folder, "kernel32.dll".

// An API set ("api-ms-win-core-file-l1-2-4.dll", "ext-ms-win-..."): a name the
// loader maps to the DLL that implements it.
bool is_api_set(std::string_view name);

// The DLL, or the API set's contract, is on every supported Windows.
bool windows_ships(std::string_view name);

struct Redistributable {
    std::string name;    // "the Visual C++ 2015-2022 runtime"
    std::string remedy;  // "which Windows does not ship: ..."
};

// The well-known redistributable that brings this DLL, which Windows lacks.
std::optional<Redistributable> redistributable_of(std::string_view name);

}  // namespace zorvex
