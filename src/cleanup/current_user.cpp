// The user this process runs as: the security that gives it alone access to
// what the launcher makes, and the check that something is its own.
#include "cleanup/cleanup.h"

namespace {

union token_user_buffer {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

token_user_buffer token_user;
union {
    ACL acl;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
} current_user_acl;
SECURITY_DESCRIPTOR current_user_descriptor;

// The token's user, read once; null when the token cannot be read.
PSID current_user_sid()
{
    static bool known = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        DWORD size = 0;
        bool read = GetTokenInformation(token, TokenUser, &token_user, sizeof token_user, &size);
        CloseHandle(token);
        return read;
    }();
    return known ? token_user.user.User.Sid : nullptr;
}

}  // namespace

// One entry, inherited by everything created below: full access for the
// user the process runs as, none for anyone else. Protected, so that nothing
// of TEMP's own entries (which may let every user in) is inherited. The user
// is the owner too: an elevated process would otherwise give its objects to
// the Administrators group, and a later sweep could not tell them as its own.
bool current_user_only(SECURITY_ATTRIBUTES& attributes)
{
    PSID user = current_user_sid();
    constexpr DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (user == nullptr
        || !InitializeAcl(&current_user_acl.acl, sizeof current_user_acl, ACL_REVISION)
        || !AddAccessAllowedAceEx(&current_user_acl.acl, ACL_REVISION, inherited, FILE_ALL_ACCESS,
                                  user)
        || !InitializeSecurityDescriptor(&current_user_descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorOwner(&current_user_descriptor, user, FALSE)
        || !SetSecurityDescriptorDacl(&current_user_descriptor, TRUE, &current_user_acl.acl, FALSE)
        || !SetSecurityDescriptorControl(&current_user_descriptor, SE_DACL_PROTECTED,
                                         SE_DACL_PROTECTED))
        return false;
    attributes = {sizeof attributes, &current_user_descriptor, FALSE};
    return true;
}

bool owned_by_current_user(HANDLE handle)
{
    PSID user = current_user_sid();
    alignas(SECURITY_DESCRIPTOR) unsigned char descriptor[1024];
    DWORD needed = 0;
    if (user == nullptr
        || !GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, descriptor,
                                    sizeof descriptor, &needed))
        return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr
           && EqualSid(owner, user);
}
