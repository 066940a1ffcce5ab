// Authenticode signatures of PE files, read as a stream: whether a file
// carries one, whose it is, and whether the file is still what was signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/sha1.h"
#include "data/sha256.h"
#include "platform/file_reader.h"

namespace zorvex {

struct SignatureCheck {
    enum class State {
        not_an_image,     // not a PE image: nothing to say about a signature
        not_signed,       // no certificate table
        verified,         // the bytes are those signed, and the certificate's key made the signature
        does_not_verify,  // `reason` says how
        not_checked,      // signed with an algorithm this check does not know; `reason` says which
    };
    State state = State::not_an_image;
    std::string signer;  // the signing certificate's subject ("CN=..., O=..."), where found
    bool timestamped = false;
    std::string reason;
    // False for an image whose headers have no entry for a certificate table.
    bool room_for_signature = true;
};

// Fed a file's bytes in order, in pieces of any size. Unsigned images cost
// a look at their headers only; a signed one is hashed as it streams by, and
// only its certificate table (at most max_certificate_table bytes) is kept.
// SHA-1 and SHA-256 digests with RSA keys are checked, nearly every
// Authenticode signature there is; others are reported as not checked.
// Whether Windows trusts the certificate is not its business: it checks
// that the file is what the certificate's owner signed.
class AuthenticodeCheck {
public:
    static constexpr std::size_t max_certificate_table = 4 << 20;

    void feed(const unsigned char* data, std::size_t size);
    // False once the rest of the file cannot change the result.
    bool needs_more() const { return !parsed_ || signed_; }
    SignatureCheck finish();

private:
    bool parse_headers();
    void take(const unsigned char* data, std::size_t size);

    std::vector<unsigned char> head_;  // the first bytes, until the headers are read
    bool parsed_ = false, is_image_ = false, signed_ = false, room_for_signature_ = false;
    std::uint64_t position_ = 0;  // of the next byte taken
    std::uint64_t checksum_at_ = 0, directory_at_ = 0, table_at_ = 0, table_size_ = 0;
    std::uint64_t after_table_ = 0;  // bytes past the certificate table
    // Both, since the algorithm is only known from the table at the end.
    Sha1 image_sha1_;
    Sha256 image_sha256_;
    std::vector<unsigned char> table_;
};

// The check of a whole file. Throws InputError when it cannot be read.
SignatureCheck check_signature(FileReader& file);

}  // namespace zorvex
