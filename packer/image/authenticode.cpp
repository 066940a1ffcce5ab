// The image digest leaves out the checksum, the certificate table's
// directory entry and the table itself; the table holds a PKCS #7
// SignedData whose content carries that digest, signed (through its
// attributes) by the key of the signer's certificate, which the table holds
// too. Each link is checked; an algorithm other than SHA-1 or SHA-256 with
// RSA is named as not checked rather than guessed at.
#include "image/authenticode.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "image/der_reader.h"
#include "image/rsa_signature.h"

namespace zorvex {
namespace {

using Oid = std::vector<unsigned char>;

// Reads a PE file as a stream and reports whether its Authenticode signature matches its bytes.
// feed collects bytes in head_ until parse_headers can place the checksum, the directory entry and
// the table; take then sorts bytes by their file offset, position_, into the two running digests
// or into table_. finish looks at the table's bounds first, then passes its first entry and the
// digests to check_signed_data. Bytes must come in file order from offset 0, and finish comes
// after the last of them. Malformed DER travels as a DerError and becomes a reason in finish.
constexpr std::size_t max_header_offset = 1 << 20;
constexpr std::uint16_t certificate_revision_2 = 0x0200, certificate_pkcs_signed_data = 0x0002;

// OIDs are kept as their content bytes alone, without a DER tag and length in front, the form in
// which is_rsa compares them with an element's content.
const Oid signed_data_oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Oid indirect_data_oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
const Oid sha1_oid = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Oid sha256_oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Oid message_digest_oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const Oid countersignature_oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
const Oid rfc3161_timestamp_oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
// rsaEncryption and its forms with a digest: 1.2.840.113549.1.1.{1,5,11,12,13}.
const Oid rsa_prefix = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};
// The DigestInfo of each digest, up to the digest itself.
const Oid sha1_digest_info_head = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// Each head fits one digest algorithm only; check_signed_data picks it by the signer's algorithm
// and appends that algorithm's digest.
const Oid sha256_digest_info_head = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Both digests are made while the file streams past, since the signature that tells which one is
// needed lies at the file's end.
struct ImageDigests {
    Sha1Digest sha1;
    Sha256Digest sha256;
};

// Gives a view of the caller's vector, not a copy, so the OID must outlive it; those passed here
// are constants or entries of static tables.
ByteView view(const Oid& oid) { return oid; }

// Little-endian, without a bounds check: the caller makes sure that at + 3 is inside. The top byte
// is widened first because as a promoted int a value of 0x80 or more would be shifted into the
// sign bit.
std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::uint64_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// This form of std::equal compares the lengths too, so a view that is only the beginning of the
// other is not the same.
bool same(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Accepts the prefix plus exactly one more byte. The digest that this last number may imply is not
// used; check_signed_data takes the digest from the signer's own digest algorithm.
bool is_rsa(const DerElement& algorithm_oid) {
    const ByteView content = algorithm_oid.content;
    if (algorithm_oid.tag != der_object || content.size() != rsa_prefix.size() + 1) return false;
    const unsigned char last = content.back();
    return same(content.first(rsa_prefix.size()), view(rsa_prefix)) &&
           (last == 1 || last == 5 || last == 11 || last == 12 || last == 13);
}

// The OID of an AlgorithmIdentifier (SEQUENCE { OID, parameters }).
DerElement algorithm_of(const DerElement& identifier) { return DerReader(identifier).next(der_object, "algorithm"); }

// Each number is stored seven bits to a byte, high bits first, with 0x80 set on all its bytes but
// the last: 0x86 0x48 gives 6 * 128 + 72 = 840.
std::string oid_text(const DerElement& oid) {
    std::string text;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < oid.content.size(); ++i) {
        value = value << 7 | (oid.content[i] & 0x7F);
        if (oid.content[i] & 0x80) continue;
        // The first number holds the first two parts.
        if (text.empty()) {
            // Below 80 the value is 40 times the first part plus the second, so 42 gives "1.2".
            // From 80 on the first part is 2 and the second may exceed 39, so 96 gives "2.16".
            text += std::to_string(value < 80 ? value / 40 : 2);
            value = value < 80 ? value % 40 : value - 80;
        }
        text += '.';
        text += std::to_string(value);
        value = 0;
    }
    return text;
}

// Serves the message about digests that are not checked, so SHA-1 and SHA-256 are absent from the
// table; an unlisted algorithm appears as its dotted number.
std::string digest_name(const DerElement& oid) {
    static const std::pair<Oid, const char*> names[] = {
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, "SHA-384"},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, "SHA-512"},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, "MD5"},
    };
    for (const auto& [known, name] : names) {
        if (is_oid(oid, view(known))) return name;
    }
    return oid_text(oid);
}

bool is_known_digest(const DerElement& algorithm) {
    return is_oid(algorithm, view(sha1_oid)) || is_oid(algorithm, view(sha256_oid));
}

// The digest of `bytes` by `algorithm`, SHA-1 or SHA-256.
std::vector<unsigned char> digest_of(const DerElement& algorithm, ByteView bytes) {
    if (is_oid(algorithm, view(sha1_oid))) {
        Sha1 hash;
        hash.update(bytes.data(), bytes.size());
        const Sha1Digest digest = hash.finish();
        return {digest.begin(), digest.end()};
    }
    // Whatever is not SHA-1 is hashed as SHA-256 here, so an algorithm must have passed
    // is_known_digest before it reaches this function.
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    const Sha256Digest digest = hash.finish();
    return {digest.begin(), digest.end()};
}

// A name attribute's value as UTF-8 (BMPString is UTF-16 big-endian, the
// 8-bit string kinds are taken as Latin-1 where not UTF-8).
std::string string_value(const DerElement& value) {
    constexpr std::uint8_t utf8_string = 0x0C, bmp_string = 0x1E;
    if (value.tag == bmp_string) {
        std::u16string units;
        // Takes whole pairs only; an odd last byte is left out instead of being read past the end.
        for (std::size_t i = 0; i + 1 < value.content.size(); i += 2) {
            units.push_back(static_cast<char16_t>(value.content[i] << 8 | value.content[i + 1]));
        }
        return utf16_to_utf8(units);
    }
    std::string text(value.content.begin(), value.content.end());
    if (value.tag == utf8_string || utf8_to_utf16(text)) return text;
    std::u16string latin1(text.begin(), text.end());
    // Where char is signed, byte 0xE9 was widened to 0xFFE9 by the copy above; the cast brings it
    // back to 0xE9, its Latin-1 code point.
    for (char16_t& unit : latin1) unit = static_cast<unsigned char>(unit);
    return utf16_to_utf8(latin1);
}

// "CN=..., O=..." as RFC 4514 writes a name: the last part first.
std::string name_text(const DerElement& name) {
    static const std::pair<Oid, const char*> labels[] = {
        {{0x55, 0x04, 0x03}, "CN"}, {{0x55, 0x04, 0x06}, "C"},  {{0x55, 0x04, 0x07}, "L"},
        {{0x55, 0x04, 0x08}, "ST"}, {{0x55, 0x04, 0x0A}, "O"}, {{0x55, 0x04, 0x0B}, "OU"},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, "E"},
    };
    std::vector<std::string> parts;
    for (DerReader sets(name); !sets.at_end();) {
        for (DerReader set(sets.next(der_set, "name part")); !set.at_end();) {
            DerReader pair(set.next(der_sequence, "name attribute"));
            const DerElement type = pair.next(der_object, "attribute type");
            // The dotted number stays as the label when the table below does not know the type, so
            // no part of the name is dropped.
            std::string label = oid_text(type);
            for (const auto& [oid, known] : labels) {
                if (is_oid(type, view(oid))) label = known;
            }
            parts.push_back(label + "=" + string_value(pair.next()));
        }
    }
    std::string text;
    // Parts stored as C, O, CN come out as "CN=..., O=..., C=...". The separator is added only
    // once text has something in it.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) text += (text.empty() ? "" : ", ") + *part;
    return text;
}

// The members are views into the signature's bytes and own nothing, so a Certificate must not
// outlive the table it was read from.
struct Certificate {
    DerElement subject;
    DerElement key_algorithm;
    ByteView key;  // the BIT STRING's bits
};

// The certificate of `certificates` (the SignedData's [0]) with this issuer and serial number.
std::optional<Certificate> find_certificate(const std::optional<DerElement>& certificates, const DerElement& issuer,
                                            const DerElement& serial) {
    if (!certificates) return std::nullopt;
    for (DerReader list(*certificates); !list.at_end();) {
        const DerElement certificate = list.next();
        if (certificate.tag != der_sequence) continue;  // another kind of certificate
        DerReader tbs(DerReader(certificate).next(der_sequence, "certificate body"));
        // The version may be absent in X.509, hence next_if. The reads that follow must keep the
        // order of the certificate's fields, including those whose values are not used, to arrive
        // at the subject and the key.
        tbs.next_if(der_context_0);  // version
        const DerElement serial_number = tbs.next(der_integer, "serial number");
        tbs.next(der_sequence, "certificate signature algorithm");
        const DerElement certificate_issuer = tbs.next(der_sequence, "issuer");
        tbs.next(der_sequence, "validity");
        const DerElement subject = tbs.next(der_sequence, "subject");
        // Issuer and serial number together identify the certificate. The issuer is compared as
        // encoded, tag and length included, so the same name in a different encoding does not
        // match.
        if (!same(serial_number.content, serial.content) || !same(certificate_issuer.whole, issuer.whole)) continue;
        DerReader key_info(tbs.next(der_sequence, "public key"));
        const DerElement algorithm = algorithm_of(key_info.next(der_sequence, "public key algorithm"));
        const DerElement bits = key_info.next(der_bit_string, "public key bits");
        // The first content byte of a BIT STRING counts the unused bits at its end. A key is a DER
        // structure of whole bytes, so the count must be 0, and the key starts after it.
        if (bits.content.empty() || bits.content[0] != 0) throw DerError("the public key is not whole bytes");
        return Certificate{subject, algorithm, bits.content.subspan(1)};
    }
    return std::nullopt;
}

// The value of the signed attribute `type` (the first of its SET).
std::optional<DerElement> attribute(const DerElement& attributes, const Oid& type) {
    for (DerReader list(attributes); !list.at_end();) {
        DerReader pair(list.next(der_sequence, "attribute"));
        if (!is_oid(pair.next(der_object, "attribute type"), view(type))) continue;
        return DerReader(pair.next(der_set, "attribute values")).next();
    }
    return std::nullopt;
}

// Checks the SignedData `blob` against the image's digest.
SignatureCheck check_signed_data(ByteView blob, const ImageDigests& image_digests) {
    SignatureCheck check;
    // Failure is the starting state: each early return below needs only a reason, and verified is
    // set in one place, after the last link has held.
    check.state = SignatureCheck::State::does_not_verify;
    DerReader content_info(DerReader(blob).next(der_sequence, "ContentInfo"));
    if (!is_oid(content_info.next(der_object, "content type"), view(signed_data_oid))) {
        throw DerError("it is not PKCS #7 signed data");
    }
    DerReader signed_data(DerReader(content_info.next(der_context_0, "signed data")).next(der_sequence, "SignedData"));
    signed_data.next(der_integer, "version");
    signed_data.next(der_set, "digest algorithms");
    DerReader content(signed_data.next(der_sequence, "signed content"));
    const std::optional<DerElement> certificates = signed_data.next_if(der_context_0);
    signed_data.next_if(der_context_1);  // revocation lists
    DerReader signer(DerReader(signed_data.next(der_set, "signer infos")).next(der_sequence, "signer info"));

    if (!is_oid(content.next(der_object, "content type"), view(indirect_data_oid))) {
        throw DerError("its content is not an Authenticode digest");
    }
    // Kept as an element besides being parsed, because its content bytes are hashed again below
    // for the message digest.
    const DerElement indirect = DerReader(content.next(der_context_0, "content")).next(der_sequence, "indirect data");
    DerReader indirect_parts(indirect);
    indirect_parts.next(der_sequence, "indirect data type");
    DerReader digest_info(indirect_parts.next(der_sequence, "digest info"));
    const DerElement image_algorithm = algorithm_of(digest_info.next(der_sequence, "digest algorithm"));
    const DerElement signed_image_digest = digest_info.next(der_octet_string, "digest");

    signer.next(der_integer, "signer version");
    DerReader issuer_and_serial(signer.next(der_sequence, "issuer and serial number"));
    const DerElement issuer = issuer_and_serial.next(der_sequence, "issuer");
    const DerElement serial = issuer_and_serial.next(der_integer, "serial number");
    const DerElement signer_algorithm = algorithm_of(signer.next(der_sequence, "signer digest algorithm"));
    const DerElement attributes = signer.next(der_context_0, "signed attributes");
    const DerElement signature_algorithm = algorithm_of(signer.next(der_sequence, "signature algorithm"));
    const DerElement signature = signer.next(der_octet_string, "signature");
    // These attributes lie outside what the signer signed. timestamped says only that a timestamp
    // or countersignature is present, not that it was checked.
    if (const auto unsigned_attributes = signer.next_if(der_context_1)) {
        for (DerReader list(*unsigned_attributes); !list.at_end();) {
            const DerElement type = DerReader(list.next(der_sequence, "attribute")).next(der_object, "attribute type");
            if (is_oid(type, view(countersignature_oid)) || is_oid(type, view(rfc3161_timestamp_oid))) {
                check.timestamped = true;
            }
        }
    }

    const std::optional<Certificate> certificate = find_certificate(certificates, issuer, serial);
    if (!certificate) {
        check.reason = "the signature holds no certificate of its signer";
        return check;
    }
    // Set before the algorithm tests, so that a result of not_checked or a failed link still tells
    // whose signature it is.
    check.signer = name_text(certificate->subject);
    // The image digest and the signer's digest are named separately and may differ, so both must
    // be known before either is used.
    for (const DerElement* algorithm : {&image_algorithm, &signer_algorithm}) {
        if (!is_known_digest(*algorithm)) {
            check.state = SignatureCheck::State::not_checked;
            check.reason = "its digest algorithm is " + digest_name(*algorithm) + "; only SHA-1 and SHA-256 are checked";
            return check;
        }
    }
    // Both the certificate's key and the signer info must name RSA, since the comparison at the
    // end builds an RSA-style DigestInfo.
    if (!is_rsa(certificate->key_algorithm) || !is_rsa(signature_algorithm)) {
        check.state = SignatureCheck::State::not_checked;
        check.reason = "its key is not an RSA key (" + oid_text(certificate->key_algorithm) + "); only RSA is checked";
        return check;
    }

    const bool image_sha1 = is_oid(image_algorithm, view(sha1_oid));
    const ByteView image_digest = image_sha1 ? ByteView(image_digests.sha1) : ByteView(image_digests.sha256);
    // First link: the digest computed from the file against the one in the signed content. A
    // digest of another length also counts as different.
    if (!same(signed_image_digest.content, image_digest)) {
        check.reason = std::string("its bytes are not those signed: their ") + (image_sha1 ? "SHA-1" : "SHA-256") +
                       " digest differs from the signed one";
        return check;
    }
    // Second link: the attributes must carry the digest of the indirect data, which in turn holds
    // the image digest. PKCS #7 hashes that content without its own tag and length, hence
    // indirect.content and not whole.
    const std::optional<DerElement> message_digest = attribute(attributes, message_digest_oid);
    if (!message_digest || message_digest->tag != der_octet_string ||
        !same(message_digest->content, digest_of(signer_algorithm, indirect.content))) {
        check.reason = "the signed attributes do not carry the digest of the signed content";
        return check;
    }
    // The attributes are signed as a SET, the tag they would have without [0].
    std::vector<unsigned char> signed_attributes(attributes.whole.begin(), attributes.whole.end());
    // Only the tag byte changes and the length bytes stay valid. Hashing the bytes as they are
    // stored, with [0], would give a digest that the signer never signed. The change is made in a
    // copy because whole is a view of the table.
    signed_attributes[0] = der_set;
    // Third link: the value the signature must yield under the certificate's key is this head
    // followed by the digest of the attributes. Head and digest have to come from the same
    // algorithm.
    std::vector<unsigned char> expected =
        is_oid(signer_algorithm, view(sha1_oid)) ? sha1_digest_info_head : sha256_digest_info_head;
    const std::vector<unsigned char> attributes_digest = digest_of(signer_algorithm, signed_attributes);
    expected.insert(expected.end(), attributes_digest.begin(), attributes_digest.end());
    DerReader key(DerReader(certificate->key).next(der_sequence, "RSA public key"));
    const DerElement modulus = key.next(der_integer, "modulus");
    const DerElement exponent = key.next(der_integer, "exponent");
    if (!rsa_signature_matches(modulus.content, exponent.content, signature.content, expected)) {
        check.reason = "the signature was not made by its certificate's key";
        return check;
    }
    check.state = SignatureCheck::State::verified;
    return check;
}

}  // namespace

// The headers give where the three left-out parts lie; a file that is not
// a PE image, or has no room for a certificate table, has no signature.
bool AuthenticodeCheck::parse_headers() {
    // False means that more bytes are needed to decide. True without is_image_ being set settles
    // that the file is not a PE image this code handles.
    if (head_.size() < 0x40) return false;
    if (head_[0] != 'M' || head_[1] != 'Z') return parsed_ = true;
    const std::uint64_t pe = u32_at(head_, 0x3C);
    if (pe > max_header_offset) return parsed_ = true;
    // Through the magic and, for either form, the certificate table's entry.
    constexpr std::uint64_t optional_at = 24;
    // 24 bytes are the 4-byte PE signature and the 20-byte file header; the 2 more are the magic
    // that tells PE32 (0x10B) from PE32+ (0x20B).
    if (head_.size() < pe + optional_at + 2) return false;
    if (!std::equal(head_.begin() + static_cast<std::ptrdiff_t>(pe), head_.begin() + static_cast<std::ptrdiff_t>(pe) + 4,
                    "PE\0\0")) {
        return parsed_ = true;
    }
    const std::uint64_t optional = pe + optional_at;
    const unsigned magic = head_[optional] | head_[optional + 1] << 8;
    if (magic != 0x10B && magic != 0x20B) return parsed_ = true;
    // The count of data directories sits 16 bytes later in PE32+ because of its wider fields. The
    // size test that follows covers the count and five entries of 8 bytes, the fifth being the
    // certificate table's.
    const std::uint64_t count_at = optional + (magic == 0x20B ? 108 : 92);
    if (head_.size() < count_at + 4 + 5 * 8) return false;
    const std::uint64_t optional_size = head_[pe + 20] | head_[pe + 21] << 8;
    is_image_ = true;
    parsed_ = true;
    checksum_at_ = optional + 64;
    // With pe = 128 and PE32+, optional is 152, the checksum lies at 216, the count at 260 and the
    // entry at 260 + 4 + 32 = 296.
    directory_at_ = count_at + 4 + 4 * 8;
    // The entry must lie inside the optional header the file declares.
    if (u32_at(head_, count_at) < 5 || directory_at_ + 8 > optional + optional_size) return true;
    room_for_signature_ = true;
    // Unlike the other directories, this one gives a file offset and not a virtual address, so it
    // can be compared with position_ directly.
    table_at_ = u32_at(head_, directory_at_);
    table_size_ = u32_at(head_, directory_at_ + 4);
    signed_ = table_size_ > 0;
    return true;
}

void AuthenticodeCheck::feed(const unsigned char* data, std::size_t size) {
    if (parsed_) return take(data, size);
    head_.insert(head_.end(), data, data + size);
    // Headers are decided well before this limit: pe is at most 2^20, and the furthest byte needed
    // lies 24 + 108 + 44 = 176 bytes past it. The limit thus bounds head_.
    if (!parse_headers() && head_.size() <= max_header_offset + 4096) return;
    parsed_ = true;
    std::vector<unsigned char> head;
    // The held bytes, the newest chunk included, go through take exactly once, and the swap leaves
    // head_ empty. From here on feed passes its data straight to take.
    head.swap(head_);
    take(head.data(), head.size());
}

// Each byte is hashed, left out, kept as part of the table or counted past it.
void AuthenticodeCheck::take(const unsigned char* data, std::size_t size) {
    // Without a table there is no digest to compare, so the bytes are counted but not hashed.
    if (!signed_) {
        position_ += size;
        return;
    }
    const std::uint64_t table_end = table_at_ + table_size_;
    while (size > 0) {
        const std::uint64_t at = position_;
        std::uint64_t until;  // the end of the part `at` lies in
        if (at >= table_end) {
            after_table_ += size;
            until = at + size;
        } else if (at >= table_at_) {
            until = table_end;
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(until - at, size));
            // A piece that would pass the cap is dropped, which leaves table_ incomplete; finish
            // then answers by table_size_ and does not parse it.
            if (table_.size() + count <= max_certificate_table) table_.insert(table_.end(), data, data + count);
        } else if (at >= checksum_at_ && at < checksum_at_ + 4) {
            until = checksum_at_ + 4;
        } else if (at >= directory_at_ && at < directory_at_ + 8) {
            until = directory_at_ + 8;
        } else {
            // Hashing runs to the nearest left-out part ahead. With the checksum at 216, the entry
            // at 296 and a table at 5000, the hashed runs are 0 to 215, 220 to 295 and 304 to
            // 4999.
            until = table_at_;
            for (const std::uint64_t boundary : {checksum_at_, directory_at_}) {
                if (boundary > at) until = std::min(until, boundary);
            }
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(until - at, size));
            image_sha1_.update(data, count);
            image_sha256_.update(data, count);
        }
        // Takes what this part and the chunk have in common. As position_ lasts between calls, a
        // chunk may end anywhere, even inside the checksum.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(until - at, size));
        data += count, size -= count, position_ += count;
    }
}

SignatureCheck AuthenticodeCheck::finish() {
    // The input ended before the headers were decided. The collected bytes still go through take,
    // so that position_ holds the full length for the tests below.
    if (!parsed_) {
        parse_headers();
        parsed_ = true;
        std::vector<unsigned char> head;
        head.swap(head_);
        take(head.data(), head.size());
    }
    SignatureCheck check;
    if (!is_image_) return check;
    check.state = SignatureCheck::State::not_signed;
    check.room_for_signature = room_for_signature_;
    if (!signed_) return check;
    check.state = SignatureCheck::State::does_not_verify;
    // The bounds are tested before the table is parsed, because the digests and table_ mean
    // something only if the table lies behind the headers, is complete and ends the file.
    if (table_at_ < directory_at_ + 8) {
        check.reason = "its certificate table overlaps its headers";
    } else if (position_ < table_at_ + table_size_) {
        check.reason = "the file ends inside its certificate table";
    } else if (after_table_ > 0) {
        // Bytes behind the table enter neither digest, so the signature would say nothing about
        // them.
        check.reason = std::to_string(after_table_) + " bytes follow its certificate table, which must end the file";
    } else if (table_size_ > max_certificate_table) {
        check.state = SignatureCheck::State::not_checked;
        check.reason = "its certificate table of " + std::to_string(table_size_) + " bytes is larger than the " +
                       std::to_string(max_certificate_table) + " checked";
    } else if (table_.size() < 8 || u32_at(table_, 0) < 8 || u32_at(table_, 0) > table_.size() ||
               (table_[4] | table_[5] << 8) != certificate_revision_2 ||
               (table_[6] | table_[7] << 8) != certificate_pkcs_signed_data) {
        check.reason = "its certificate table holds no Authenticode signature";
    } else {
        try {
            // The entry's length counts its own 8-byte header: a length of 1288 leaves a blob of
            // 1280 bytes. Only the first entry is read, and whatever follows it in the table is
            // ignored.
            const ByteView blob(table_.data() + 8, u32_at(table_, 0) - 8);
            return check_signed_data(blob, {image_sha1_.finish(), image_sha256_.finish()});
        } catch (const DerError& error) {
            // Here check still has the state does_not_verify from above, because the result under
            // construction in check_signed_data was lost with the exception.
            check.reason = std::string("its signature is malformed: ") + error.what();
        }
    }
    return check;
}

SignatureCheck check_signature(FileReader& file) {
    AuthenticodeCheck check;
    std::vector<unsigned char> buffer(1 << 20);
    // Feeds the file in order in pieces of at most 1 MiB and stops early once the check needs no
    // more. offset advances by what was really read, so a short read leaves no gap.
    for (std::uint64_t offset = 0; offset < file.size() && check.needs_more();) {
        const std::size_t got = file.read_some(offset, buffer.data(), buffer.size());
        check.feed(buffer.data(), got);
        offset += got;
    }
    return check.finish();
}

}  // namespace zorvex
