// The parent's target directory: created by the parent itself, for the
// current user alone, under a name that did not exist before, with its lock.
#include "cleanup/cleanup.h"
#include "paths/paths.h"
#include "payload/payload.h"
#include "resources/build_constants.h"

#include <cstdlib>

// A name found taken is given up for one with a fresh time. The system clock
// moves in steps of about 15.6 ms, so the pause makes the next time differ.
constexpr int target_name_attempts = 8;
constexpr DWORD fresh_time_pause_ms = 16;

[[noreturn]] static void report_not_created(DWORD error)
{
    report_system_error(message_write_failed, error);
    end_with_failure();
}

// The directory first, then the lock beside it: until the lock is there, no
// sweep takes the directory for a launcher's. A name whose directory or lock
// exists already may have been made in advance by someone who guessed it
// (process ids are small and reused, times coarse) and may hold their DLLs: it
// is neither used nor, later, deleted.
void create_target_directory()
{
    SECURITY_ATTRIBUTES attributes;
    if (!current_user_only(attributes))
        report_not_created(GetLastError());
    wchar_t long_form[long_path_capacity];
    for (int attempt = 1;; ++attempt) {
        create_parent_directories(target_directory);
        long_path_form(long_form, target_directory);
        DWORD error = ERROR_ALREADY_EXISTS;
        if (CreateDirectoryW(long_form, &attributes)) {
            if (HANDLE lock = create_run_lock(target_directory, attributes)) {
                own_run_folder(target_directory, lock);
                unpacking_started = true;
                return;
            }
            if (GetLastError() != ERROR_FILE_EXISTS)
                error = GetLastError();
            RemoveDirectoryW(long_form);  // still empty: nobody else uses it
        } else {
            error = GetLastError();
        }
        if (error != ERROR_ALREADY_EXISTS || attempt == target_name_attempts)
            report_not_created(error);
        env_set_narrow(start_variable, nullptr);
        Sleep(fresh_time_pause_ms);
        if (!expand_spec(target_directory, target_spec))
            report_spec_error(target_spec);
    }
}
