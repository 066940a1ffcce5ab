// SHA-256 and SHA-1 against the test vectors of FIPS 180-4's examples, given
// at once and in pieces of every size around a block's.
#include <gtest/gtest.h>

#include <algorithm>

#include "data/sha1.h"
#include "data/sha256.h"

namespace zorvex::testing {
namespace {

// Two table tests compare the hex text of computed digests with published values, SHA-256 through
// the one-call function and SHA-1 through an object that is updated once and then finished. The
// third test has no table: it takes the one-call SHA-256 as its reference and checks that feeding
// the same bytes in pieces agrees with it. It therefore shows consistency, and leans on the first
// test for correctness.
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

TEST(Sha1, GivesTheStandardsDigests) {
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Vector& vector : vectors) {
        Sha1 hash;
        hash.update(reinterpret_cast<const unsigned char*>(vector.message.data()), vector.message.size());
        EXPECT_EQ(hex(hash.finish(), 20), vector.digest) << vector.message.size() << " bytes";
    }
}

TEST(Sha256, InPiecesIsTheDigestOfTheWhole) {
    std::string content(100000, '\0');
    // The bytes repeat every 256, but i / 4096 shifts them by one in each 4096-byte stretch: byte
    // 0 is 0 and byte 4096 is 1. Pieces that were repeated or swapped would thus change the
    // digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    // With 55 bytes in a block, the 0x80 byte and the 8-byte length just fill its 64. The last
    // size leaves a final piece of one byte, which std::min cuts to fit.
    for (const std::size_t piece : {1, 55, 63, 64, 65, 4096, 99999}) {
        Sha256 hash;
        for (std::size_t at = 0; at < content.size(); at += piece) hash.update(bytes + at, std::min(piece, content.size() - at));
        EXPECT_EQ(hash.finish(), sha256(content)) << "pieces of " << piece << " bytes";
    }
    // The second argument of hex counts bytes, not digits: 8 of the 32 give 16 characters.
    EXPECT_EQ(hex(sha256(content), 8).size(), 16u);
}

}  // namespace
}  // namespace zorvex::testing
