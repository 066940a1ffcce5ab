// The launch sequence: the wide GUI entry point, the role decision, and the
// steps of the parent, the child and an extract-once build in their fixed order.
#include "cache/cache.h"
#include "child/child.h"
#include "cleanup/cleanup.h"
#include "launcher/launcher.h"
#include "paths/paths.h"
#include "payload/payload.h"
#include "resources/build_constants.h"

#include <csignal>
#include <cstdlib>

// A run whose parent marked it as its child is a child instance even where the
// parent cannot be checked (seen under strace with Wine 8.0): a copy that took
// the parent role there would unpack again and start a copy, without end.
launch_role decide_role()
{
    wchar_t* parent = env_get_narrow(parent_variable);
    bool marked_as_child = take_child_marker(parent);
    if (parent == nullptr)
        return launch_role::parent;
    if (marked_as_child || parent_is_same_executable(parent))
        return launch_role::child;  // the value stays allocated for the whole run
    clear_parent_variables();
    return launch_role::parent;
}

static DWORD run_parent_instance()
{
    set_parent_variable();
    bool named = expand_spec(target_directory, target_spec);
    attached_data = locate_attached_data();
    if (!named)
        report_spec_error(target_spec);
    if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE))
        fatal_error(message_no_handler);
    watch_for_session_end();
    if (progress_window)
        show_progress_when_slow();
    check_signature(attached_data);
    attached_data_open_on_every_core(attached_data.bytes + 3, attached_data.size - 3);
    check_free_space(nullptr);
    extract_entries();
    unpacking_finished();
    DWORD status;
    if (parent_starts_program) {
        set_application_variables();
        status = run_packaged_program();
    } else {
        set_launcher_variables();
        status = run_child();
    }
    close_progress_window();
    return status;
}

// A copy that the application started holds its run's folder as long as it
// runs. Should that run have ended, or be deleting its folder, before the
// copy could hold it, the copy is a run of its own.
static int run_child_instance()
{
    bool named = expand_spec(target_directory, target_spec);
    if (named && !join_run_lock(target_directory)) {
        clear_parent_variables();
        return static_cast<int>(run_parent_instance());
    }
    attached_data = locate_attached_data();
    if (!named)
        report_spec_error(target_spec);
    check_signature(attached_data);
    attached_data_open(attached_data.bytes + 3, attached_data.size - 3);
    extract_entries();
    return enter_program_library();
}

// One process: the build's folder is unpacked only when it is missing, and
// only its missing or cut files when it is damaged, by one start at a time
// (the others wait for it); the application runs from it here, and nothing
// is deleted at exit. A start that finds the folder complete writes nothing
// and shows no progress.
static int run_extract_once_instance()
{
    clear_parent_variables();
    set_parent_variable();
    bool named = expand_spec(target_directory, target_spec);
    attached_data = locate_attached_data();
    if (!named)
        report_spec_error(target_spec);
    check_signature(attached_data);
    remove_stale_private_folders();
    build_folder found = inspect_build_folder();
    if (found != build_folder::complete && found != build_folder::in_the_way) {
        if (progress_window)
            show_progress_when_slow();
        found = take_turn_to_unpack();
    }
    if (found == build_folder::in_the_way)
        report_in_the_way(target_directory);
    if (found != build_folder::complete) {
        attached_data_open_on_every_core(attached_data.bytes + 3, attached_data.size - 3);
        check_free_space(found == build_folder::missing ? nullptr : entry_missing_or_cut);
    }
    if (found == build_folder::missing) {
        unpack_into_private_folder();
        publish_private_folder();
    } else if (found != build_folder::complete) {
        repair_published_folder(found == build_folder::unlisted);
    }
    unpacking_finished();
    end_turn_to_unpack();
    set_application_variables();
    progress_reached_program(nullptr);
    int status = enter_program_library();
    close_progress_window();
    return status;
}

// A limit stop after this process made its folder removes it, as a reported
// failure does; abort() then ends the process.
static void remove_own_run_folder_on_abort(int)
{
    close_files_being_written();
    remove_own_run_folder();
}

int launcher_main(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    // A GUI program's abort() would otherwise wait on a message box.
    _set_error_mode(_OUT_TO_STDERR);
    signal(SIGABRT, remove_own_run_folder_on_abort);
    set_error_box_title(product_text);
    restrict_dll_search();
    argument_count = __argc;
    argument_vector = __wargv;
    role = extract_once ? launch_role::extract_once : decide_role();
    if (role == launch_role::extract_once)
        return run_extract_once_instance();
    if (role == launch_role::child)
        return run_child_instance();
    return static_cast<int>(run_parent_instance());
}
