// The launch state: process-wide, zero when the process starts. The header
// names the one file that writes each variable.
#include "launcher/launcher.h"

launch_role role;
int argument_count;
wchar_t** argument_vector;
wchar_t target_directory[path_capacity];
attached_data_view attached_data;
std::atomic<bool> unpacking_started;
wchar_t entry_path[path_capacity];
wchar_t program_library_path[name_capacity];
std::atomic<HANDLE> child_process;
wchar_t module_path[path_capacity];
wchar_t launcher_directory[executable_path_capacity];
