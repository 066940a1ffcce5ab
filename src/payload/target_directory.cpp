// The parent's target directory: created by the parent itself, for the
// current user alone, under a name that did not exist before.
#include "paths/paths.h"
#include "payload/payload.h"
#include "resources/build_constants.h"

#include <cstdlib>

// A name found taken is given up for one with a fresh time. The system clock
// moves in steps of about 15.6 ms, so the pause makes the next time differ.
constexpr int target_name_attempts = 8;
constexpr DWORD fresh_time_pause_ms = 16;

static union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
} token_user;
static union {
    ACL acl;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
} current_user_acl;
static SECURITY_DESCRIPTOR current_user_descriptor;

// One entry, inherited by everything created below: full access for the
// user the process runs as, none for anyone else. Protected, so that nothing
// of TEMP's own entries (which may let every user in) is inherited.
bool current_user_only(SECURITY_ATTRIBUTES& attributes)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    bool known = GetTokenInformation(token, TokenUser, &token_user, sizeof token_user, &size);
    CloseHandle(token);
    constexpr DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!known || !InitializeAcl(&current_user_acl.acl, sizeof current_user_acl, ACL_REVISION)
        || !AddAccessAllowedAceEx(&current_user_acl.acl, ACL_REVISION, inherited, FILE_ALL_ACCESS,
                                  token_user.user.User.Sid)
        || !InitializeSecurityDescriptor(&current_user_descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&current_user_descriptor, TRUE, &current_user_acl.acl, FALSE)
        || !SetSecurityDescriptorControl(&current_user_descriptor, SE_DACL_PROTECTED,
                                         SE_DACL_PROTECTED))
        return false;
    attributes = {sizeof attributes, &current_user_descriptor, FALSE};
    return true;
}

[[noreturn]] static void report_not_created(DWORD error)
{
    report_system_error(message_write_failed, error);
    exit(2);
}

// A directory that exists already may have been made in advance by someone
// who guessed the name (process ids are small and reused, times coarse) and
// may hold their DLLs: it is neither used nor, later, deleted.
void create_target_directory()
{
    SECURITY_ATTRIBUTES attributes;
    if (!current_user_only(attributes))
        report_not_created(GetLastError());
    wchar_t long_form[long_path_capacity];
    for (int attempt = 1;; ++attempt) {
        create_parent_directories(target_directory);
        long_path_form(long_form, target_directory);
        if (CreateDirectoryW(long_form, &attributes)) {
            unpacking_started = true;
            return;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS || attempt == target_name_attempts)
            report_not_created(error);
        env_set_narrow(start_variable, nullptr);
        Sleep(fresh_time_pause_ms);
        if (!expand_spec(target_directory, target_spec))
            report_spec_error(target_spec);
    }
}
