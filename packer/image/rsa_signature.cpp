// s^e mod n with Montgomery multiplication on 32-bit limbs, then the
// padded block compared whole with the one expected: no parsing of what the
// signature decrypts to, so no leniency in the padding.
#include "image/rsa_signature.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorvex {
namespace {

using Limbs = std::vector<std::uint32_t>;  // least significant first

Limbs from_big_endian(ByteView bytes, std::size_t limbs) {
    Limbs number(limbs, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t bit = 8 * (bytes.size() - 1 - i);
        if (bit / 32 < limbs) number[bit / 32] |= std::uint32_t{bytes[i]} << (bit % 32);
    }
    return number;
}

ByteView without_leading_zeros(ByteView bytes) {
    while (!bytes.empty() && bytes.front() == 0) bytes = bytes.subspan(1);
    return bytes;
}

bool at_least(const Limbs& a, const Limbs& b) {
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

void subtract(Limbs& a, const Limbs& b) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint64_t difference = std::uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<std::uint32_t>(difference);
        borrow = difference >> 63;
    }
}

class Montgomery {
public:
    explicit Montgomery(Limbs modulus) : n_(std::move(modulus)), k_(n_.size()) {
        // -n^-1 mod 2^32 by Newton's iteration: each step doubles the correct bits.
        std::uint32_t inverse = n_[0];
        for (int i = 0; i < 5; ++i) inverse *= 2 - n_[0] * inverse;
        n0_inverse_ = 0 - inverse;
        // R^2 mod n, R = 2^(32k), by doubling 1 as often.
        r_squared_.assign(k_, 0);
        r_squared_[0] = 1;
        for (std::size_t i = 0; i < 64 * k_; ++i) {
            const std::uint32_t carry = r_squared_[k_ - 1] >> 31;
            for (std::size_t j = k_; j-- > 1;) r_squared_[j] = r_squared_[j] << 1 | r_squared_[j - 1] >> 31;
            r_squared_[0] <<= 1;
            if (carry || at_least(r_squared_, n_)) subtract(r_squared_, n_);
        }
    }

    // a * b / R mod n, for a, b < n.
    Limbs multiply(const Limbs& a, const Limbs& b) const {
        std::vector<std::uint64_t> t(k_ + 2, 0);
        for (std::size_t i = 0; i < k_; ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < k_; ++j) {
                const std::uint64_t sum = t[j] + std::uint64_t{a[j]} * b[i] + carry;
                t[j] = sum & 0xFFFFFFFF;
                carry = sum >> 32;
            }
            std::uint64_t sum = t[k_] + carry;
            t[k_] = sum & 0xFFFFFFFF;
            t[k_ + 1] = sum >> 32;
            const std::uint32_t m = static_cast<std::uint32_t>(t[0]) * n0_inverse_;
            carry = (t[0] + std::uint64_t{m} * n_[0]) >> 32;
            for (std::size_t j = 1; j < k_; ++j) {
                sum = t[j] + std::uint64_t{m} * n_[j] + carry;
                t[j - 1] = sum & 0xFFFFFFFF;
                carry = sum >> 32;
            }
            sum = t[k_] + carry;
            t[k_ - 1] = sum & 0xFFFFFFFF;
            t[k_] = t[k_ + 1] + (sum >> 32);
            t[k_ + 1] = 0;
        }
        Limbs result(k_);
        for (std::size_t j = 0; j < k_; ++j) result[j] = static_cast<std::uint32_t>(t[j]);
        if (t[k_] || at_least(result, n_)) subtract(result, n_);
        return result;
    }

    // base^exponent mod n, base < n.
    Limbs power(const Limbs& base, ByteView exponent) const {
        Limbs one(k_, 0);
        one[0] = 1;
        const Limbs base_m = multiply(base, r_squared_);
        Limbs result = multiply(one, r_squared_);
        for (const unsigned char byte : exponent) {
            for (int bit = 7; bit >= 0; --bit) {
                result = multiply(result, result);
                if (byte >> bit & 1) result = multiply(result, base_m);
            }
        }
        return multiply(result, one);
    }

private:
    Limbs n_;
    std::size_t k_;
    std::uint32_t n0_inverse_ = 0;
    Limbs r_squared_;
};

}  // namespace

bool rsa_signature_matches(ByteView modulus, ByteView exponent, ByteView signature, ByteView digest_info) {
    modulus = without_leading_zeros(modulus);
    exponent = without_leading_zeros(exponent);
    const std::size_t size = modulus.size();
    if (size < 128 || size > 2048 || (modulus.back() & 1) == 0 || exponent.empty() || exponent.size() > size) return false;
    // The signature is exactly as long as the modulus, and below it.
    if (signature.size() != size) return false;
    const std::size_t limbs = (size + 3) / 4;
    const Limbs n = from_big_endian(modulus, limbs), s = from_big_endian(signature, limbs);
    if (at_least(s, n)) return false;
    const Limbs m = Montgomery(n).power(s, exponent);

    // 00 01 FF..FF 00 DigestInfo, with at least 8 bytes of FF.
    if (digest_info.size() + 11 > size) return false;
    std::vector<unsigned char> expected(size, 0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    expected[size - digest_info.size() - 1] = 0x00;
    std::copy(digest_info.begin(), digest_info.end(), expected.end() - static_cast<std::ptrdiff_t>(digest_info.size()));
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t bit = 8 * (size - 1 - i);
        if (static_cast<unsigned char>(m[bit / 32] >> (bit % 32)) != expected[i]) return false;
    }
    return true;
}

}  // namespace zorvex
