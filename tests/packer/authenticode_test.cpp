// The packer's own check of Authenticode signatures, against images signed
// by osslsigncode (an independent signer) and then changed where a signature
// must notice it, or where it must not.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/authenticode.h"
#include "pe_builder.h"
#include "test_support.h"

namespace zorvex::testing {
namespace {

using State = SignatureCheck::State;

// Feeds the bytes as a stream, the last piece being whatever is left: 10 bytes in pieces of 4 go
// in as 4, 4 and 2. Feeding ends early once the check wants no more. The piece size must not be
// zero, or the loop would never advance.
SignatureCheck check_in_pieces(const std::string& bytes, std::size_t piece) {
    AuthenticodeCheck check;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size() && check.needs_more(); at += piece) {
        check.feed(data + at, std::min(piece, bytes.size() - at));
    }
    // Reached for empty input too, where nothing was fed, so finish() must give a state by itself.
    return check.finish();
}

// Reads a little-endian number. The casts to unsigned char keep bytes from 0x80 up from being
// sign-extended, and the top byte is widened to 32 bits unsigned so that its shift cannot overflow
// an int. The caller must make sure that four bytes exist at the offset.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
           static_cast<unsigned char>(bytes[at + 2]) << 16 | std::uint32_t{static_cast<unsigned char>(bytes[at + 3])} << 24;
}

// Keys, certificates and the unsigned image are made once and shared by the tests, as generating
// RSA keys is slow. Tests only read them and write their signed copies under new names.
class Authenticode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new ScratchFolder;
        const ScratchFolder& k = *keys_;
        // Makes a self-signed certificate and its key as NAME-cert.pem and NAME-key.pem, the names
        // signed_image looks for. The key is left unencrypted so that signing needs no password. A
        // failed assertion leaves only this lambda, not the whole setup.
        const auto make_pair = [&](const std::string& name, const std::string& key_type, const std::string& subject) {
            const RunResult made = run_program({"openssl", "req", "-x509", "-newkey", key_type, "-pkeyopt",
                                                key_type == "ec" ? "ec_paramgen_curve:P-256" : "rsa_keygen_pubexp:65537",
                                                "-days", "2", "-subj", subject, "-noenc", "-keyout",
                                                k / (name + "-key.pem"), "-out", k / (name + "-cert.pem")});
            ASSERT_EQ(made.exit_status, 0) << made.err;
        };
        // The subject is given from country to common name; the check is expected to report it in
        // the reverse order, starting with CN.
        make_pair("rsa", "rsa:2048", "/C=DE/O=Test Org/CN=Test Signer");
        make_pair("big", "rsa:4096", "/CN=Big Key");
        make_pair("ec", "ec", "/CN=Curve Signer");
        write_file(k / "image.dll", build_pe({}));
    }
    static void TearDownTestSuite() { delete keys_; }

    // image.dll signed with the pair `name`, with osslsigncode's `options`.
    static std::string signed_image(const std::string& name, const std::vector<std::string>& options = {}) {
        const ScratchFolder& k = *keys_;
        // The running number gives each call its own output file, so one test can sign several
        // times without a clash.
        const fs::path out = k / ("signed-" + std::to_string(signed_count_++) + ".dll");
        std::vector<std::string> command = {"osslsigncode", "sign", "-certs", k / (name + "-cert.pem"), "-key",
                                            k / (name + "-key.pem"), "-in", k / "image.dll", "-out", out};
        command.insert(command.end(), options.begin(), options.end());
        const RunResult signing = run_program(command);
        // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(signing.exit_status, 0) << signing.out << signing.err;
        return read_file(out);
    }

    static inline ScratchFolder* keys_ = nullptr;
    static inline int signed_count_ = 0;
};

TEST_F(Authenticode, VerifiesASignatureInPiecesOfAnySize) {
    const std::string bytes = signed_image("rsa");
    // One byte at a time splits every header field and signature structure across calls, while the
    // last size hands over the file at once. The result must not depend on where the cuts fall.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}, bytes.size()}) {
        const SignatureCheck check = check_in_pieces(bytes, piece);
        EXPECT_EQ(check.state, State::verified) << piece << ": " << check.reason;
        EXPECT_EQ(check.signer, "CN=Test Signer, O=Test Org, C=DE");
        EXPECT_FALSE(check.timestamped);
    }
    EXPECT_EQ(check_in_pieces(signed_image("big"), 1000).state, State::verified) << "a 4096-bit key";
    const std::string sha1 = signed_image("rsa", {"-h", "sha1"});
    EXPECT_EQ(check_in_pieces(sha1, 500).state, State::verified) << "SHA-1";
    std::string changed = sha1;
    // Flips one bit of the signed file. The expected reason names SHA-1, which shows that the
    // digest was computed with the algorithm the signature states.
    changed[0x300] = static_cast<char>(changed[0x300] ^ 1);
    EXPECT_NE(check_in_pieces(changed, 500).reason.find("their SHA-1 digest differs"), std::string::npos);
}

TEST_F(Authenticode, UnsignedImagesAndOtherFiles) {
    const std::string image = read_file(*keys_ / "image.dll");
    const SignatureCheck unsigned_image = check_in_pieces(image, 100);
    EXPECT_EQ(unsigned_image.state, State::not_signed);
    EXPECT_TRUE(unsigned_image.room_for_signature);
    // Starts like an image, but its 19 bytes end before offset 0x3C, where the position of the PE
    // header would stand.
    EXPECT_EQ(check_in_pieces("MZ but nothing more", 4).state, State::not_an_image);
    EXPECT_EQ(check_in_pieces(std::string(5000, 'x'), 4096).state, State::not_an_image);
    EXPECT_EQ(check_in_pieces("", 1).state, State::not_an_image);
}

// Every change to what was signed is found, each with its reason; the
// checksum, which the signature leaves out, may change.
TEST_F(Authenticode, NoticesEveryChangeToWhatWasSigned) {
    const std::string good = signed_image("rsa");
    // The field at 0x3C gives the offset of the PE signature. The optional header starts 24 bytes
    // after it, past the 4-byte signature and the 20-byte file header. In a 64-bit image its data
    // directories start at 112, and the certificate table is the fifth, so 112 + 4 * 8 = 144 holds
    // its place and 148 its size. Unlike other directories, its place is a file offset, not a
    // memory address.
    const std::size_t pe = u32(good, 0x3C);
    const std::size_t table_at = u32(good, pe + 24 + 144), table_size = u32(good, pe + 24 + 148);
    // The table must end the file, as rows below rely on it: cutting 10 bytes then lands inside
    // the table, and appended bytes come right after it.
    ASSERT_EQ(table_at + table_size, good.size());
    const std::string blob = good.substr(table_at);
    struct Case {
        const char* label;
        std::string bytes;
        State state;
        std::string reason;
    };
    // Returns a copy with one bit flipped, leaving the good file intact for the next row.
    const auto changed = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        return bytes;
    };
    // The RSA signature is the OCTET STRING of 256 bytes that ends the signer info.
    const std::size_t signature_at = good.rfind(std::string("\x04\x82\x01\x00", 4));
    // Without a match, the offset used below would wrap around. The four bytes found are the tag
    // 04, the length marker 82 and the length 0x0100, so adding 100 lands on byte 96 of the
    // signature itself.
    ASSERT_NE(signature_at, std::string::npos);
    // A digest or key type the check does not handle gives not_checked, kept apart from
    // does_not_verify, which says the signature is wrong. The row filled with 0x11 keeps the
    // table's size, so the header still describes the file correctly and only the table's content
    // is at fault.
    const Case cases[] = {
        {"the checksum changed", changed(pe + 24 + 64), State::verified, ""},
        {"the last byte before the table changed", changed(table_at - 1), State::does_not_verify, "its bytes are not those signed"},
        {"a byte of the headers changed", changed(pe + 8), State::does_not_verify, "its bytes are not those signed"},
        {"the signature changed", changed(signature_at + 100), State::does_not_verify,
         "the signature was not made by its certificate's key"},
        {"cut inside the certificate table", good.substr(0, good.size() - 10), State::does_not_verify,
         "the file ends inside its certificate table"},
        {"bytes appended", good + "appended", State::does_not_verify, "8 bytes follow its certificate table"},
        {"the table is no signature", good.substr(0, table_at) + std::string(table_size, '\x11'),
         State::does_not_verify, "its certificate table holds no Authenticode signature"},
        {"SHA-512", signed_image("rsa", {"-h", "sha512"}), State::not_checked, "its digest algorithm is SHA-512"},
        {"an elliptic-curve key", signed_image("ec"), State::not_checked, "its key is not an RSA key"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const SignatureCheck check = check_in_pieces(test.bytes, 333);
        EXPECT_EQ(check.state, test.state) << check.reason;
        // The checksum row's empty reason is found in any text, so for that row only the state is
        // tested.
        EXPECT_NE(check.reason.find(test.reason), std::string::npos) << check.reason;
    }
}

}  // namespace
}  // namespace zorvex::testing
