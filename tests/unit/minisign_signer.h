// A small minisign signer for tests (libsodium), able to make the broken variants the verifier
// must refuse. Key files and signatures come out as the configuration and manifests hold them:
// Base64 of the whole file text.
#pragma once

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace pliantora::testing {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

struct SignOptions {
  std::string algorithm = "ED";  ///< "ED" prehashed, "Ed" legacy, anything else for broken files
  std::string trusted_comment = "timestamp:1700000000\tfile:installer.exe\tversion:0.9.15";
  /// Trusted comment written into the file after signing (tampering), when not empty.
  std::string replaced_comment;
  bool wrong_prehash_mode = false;  ///< sign the raw bytes but label the signature "ED", or the reverse
};

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  /// Base64 of the public-key file, 152 characters.
  std::string pubkey() const {
    std::string raw = "Ed" + bytes(id_) + bytes(pk_);
    return b64("untrusted comment: minisign public key 0000000000000000\n" + b64(raw) + "\n");
  }

  /// Base64 of the signature file over `data`.
  std::string sign(std::string_view data, const SignOptions& o = {}) const {
    bool prehash = (o.algorithm == "ED") != o.wrong_prehash_mode;
    std::string message(data);
    if (prehash) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> h{};
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message = bytes(h);
    }
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk_.data());
    std::string global_msg = bytes(sig) + o.trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk_.data());
    std::string comment = o.replaced_comment.empty() ? o.trusted_comment : o.replaced_comment;
    return b64(signature_file(o.algorithm + bytes(id_) + bytes(sig), comment, bytes(global)));
  }

  static std::string signature_file(std::string_view sig_line_raw, std::string_view comment, std::string_view global) {
    return "untrusted comment: signature from minisign secret key\n" + b64(sig_line_raw) +
           "\ntrusted comment: " + std::string(comment) + "\n" + b64(global) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace pliantora::testing
