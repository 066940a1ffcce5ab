// Checking an RSA signature (PKCS #1 v1.5), the kind nearly every code
// signing certificate makes, without a cryptography library.
#pragma once

#include "image/der_reader.h"

namespace zorvex {

// Whether `signature` is the signature of `digest_info` (the DER DigestInfo:
// the digest algorithm and the digest) under the public key whose modulus
// and exponent are given as unsigned big-endian numbers. A key of fewer than
// 1024 or more than 16384 bits is never taken as a match.
bool rsa_signature_matches(ByteView modulus, ByteView exponent, ByteView signature, ByteView digest_info);

}  // namespace zorvex
