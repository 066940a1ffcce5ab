// SHA-256 against the test vectors of FIPS 180-4's examples, in memory and
// from a file read in pieces.
#include <gtest/gtest.h>

#include "data/sha256.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

struct Vector {
    std::string message;
    const char* digest;
};

TEST(Sha256, GivesTheStandardsDigests) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& vector : vectors) {
        EXPECT_EQ(hex(sha256(vector.message), 32), vector.digest) << vector.message.size() << " bytes";
    }
}

TEST(Sha256, OfAFileLongerThanOneReadIsTheDigestOfItsBytes) {
    ScratchFolder scratch;
    std::string content(3 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(scratch / "data", content);
    EXPECT_EQ(sha256_of_file(scratch / "data"), sha256(content));
    EXPECT_EQ(hex(sha256(content), 8).size(), 16u);
}

}  // namespace
}  // namespace zorvex::testing
