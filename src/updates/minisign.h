// minisign signatures checked with libsodium, and the SHA-256 digest of an installer.
//
// The configured key is the Base64 of a public-key file (a comment line and a line holding the
// Base64 of "Ed", an 8-byte key id and the Ed25519 key). A release's "signature" is the Base64 of
// a signature file: a comment line, the Base64 of the algorithm ("Ed" over the bytes themselves,
// "ED" over their BLAKE2b-512 digest), the key id and the signature, the trusted comment, and the
// Base64 of the global signature over the signature and the trusted comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pliantora::updates {

/// Verifies `signature_b64` over `bytes` with `pubkey_b64`; the global signature is checked before
/// the trusted comment is read, then the trusted comment's "version:" piece, if any, must name
/// `release_version`. Errors are our texts.
Status verify_minisign(std::string_view bytes, std::string_view pubkey_b64, std::string_view signature_b64,
                       std::string_view release_version);

/// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// Strict Base64 (standard alphabet, padding required, nothing else allowed).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace pliantora::updates
