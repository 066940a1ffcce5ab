// The security the parent asks for when it creates the target directory.
// Wine (8.0) keeps no descriptor of its own for a directory: one made with
// this reads back with Wine's default two entries, so only the request can be
// shown here.
#include "cleanup/cleanup.h"

#include <gtest/gtest.h>

namespace {

// The user this process runs as, as the launcher asks for it.
std::vector<unsigned char> token_user_sid()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char buffer[512];
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    auto* bytes = static_cast<unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

// The one entry of a protected DACL: full access for the token user, inherited by
// files and directories below.
void expect_current_user_only(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "TEMP's own entries would be inherited";
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(acl, nullptr) << "a null DACL lets everyone in";
    ASSERT_EQ(acl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    auto* sid = reinterpret_cast<unsigned char*>(&allowed->SidStart);
    std::vector<unsigned char> user = token_user_sid();
    EXPECT_EQ(std::vector<unsigned char>(sid, sid + GetLengthSid(sid)), user);
}

TEST(TargetDirectorySecurity, RequestsAccessForTheCurrentUserAlone)
{
    SECURITY_ATTRIBUTES attributes = {};
    ASSERT_TRUE(current_user_only(attributes));
    EXPECT_EQ(attributes.nLength, sizeof attributes);
    EXPECT_FALSE(attributes.bInheritHandle);
    ASSERT_NE(attributes.lpSecurityDescriptor, nullptr);
    expect_current_user_only(attributes.lpSecurityDescriptor);
}

}  // namespace
