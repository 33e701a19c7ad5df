// Installer signatures (minisign over libsodium) and the SHA-256 text.
#include <gtest/gtest.h>

#include "minisign_signer.h"
#include "updates/minisign.h"

using namespace pliantora;
using namespace pliantora::testing;
using updates::verify_minisign;

namespace {

// Checks verify_minisign against fixed output of the minisign tool and against signatures that
// TestKey makes with one chosen deviation each. The tables compare error texts, where an empty one
// means accepted, so a refusal for the wrong reason also fails. These bytes must not change: the
// fixed signatures below were made over them and cannot be made again.
const std::string kInstaller = "MZ Pliantora test installer\n";

// Made once with the minisign tool itself (its secret key was thrown away): the two formats it writes.
const std::string kToolPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTAyNTlDMTNDNUZERTY0MQpSV1JCNXYzRkU1d2xVT0c4emJCMXZobGEzYjdO"
    "Zlh2blM5M1FYbGpXU2M0UmFPcFVycUpNUHY5Kwo=";
// In this format the signature covers a BLAKE2b digest of the file; in the legacy one it covers
// the file's bytes themselves.
const std::string kToolPrehashed =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVSQjV2M0ZFNXdsVUZlQ0FZdC9mU0dCMHpBYS90"
    "NmRDeG5YN0M5d3N2TmlyK0lRVDNCdE40NXdRZWF6ejhyOWxWVHRZdkM4NS84UVBhU3hLQjBHWmsyTFdrSnRBTjRNUkE0PQp0cnVzdGVkIGNvbW1l"
    "bnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6aW5zdC5leGUJdmVyc2lvbjowLjkuMTUKRVl0VGc5NllhSVhFalBtOEdDMCt2UUZ3VzV4dSth"
    "RFNtR09jNGludDFvTnA0eWVYMW9qZVZxZkxqYjVKZ1FYb0RDWS9XWHorMEcwQ3ZLVmxYaXAyQkE9PQo=";
const std::string kToolLegacy =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldSQjV2M0ZFNXdsVUtyWFcvc1RWZUpPYndwR1RO"
    "ZGlrbFBMNkdmb0ptWGtIb2dRZzdaSFdzdFlJVkpEMEJtZ3NxWWZzSkFUVU9vSUhSTHdybW9GbDNuL2VHQU1rR0lpcEF3PQp0cnVzdGVkIGNvbW1l"
    "bnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6aW5zdC5leGUKZ1JFNTFXdHAzVnlLRzBGNWd3UGNXSGlLVkYvVmxJNTQwZ3pBMUw3YTNlaGcz"
    "UzJ0T2MvSEEvbW5jeWhTYnZWTCt3S1hLdVUwOVhHWlE3WHU2WS9RRGc9PQo=";

TEST(InstallerSignature, AcceptsBothFormatsOfTheMinisignTool) {
  EXPECT_EQ(kToolPubkey.size(), 152u);
  EXPECT_TRUE(verify_minisign(kInstaller, kToolPubkey, kToolPrehashed, "0.9.15"));
  EXPECT_TRUE(verify_minisign(kInstaller, kToolPubkey, kToolLegacy, "0.9.15"));
  EXPECT_FALSE(verify_minisign(kInstaller + "x", kToolPubkey, kToolPrehashed, "0.9.15"));
  EXPECT_FALSE(verify_minisign(kInstaller + "x", kToolPubkey, kToolLegacy, "0.9.15"));
  // Its trusted comment names version:0.9.15.
  EXPECT_FALSE(verify_minisign(kInstaller, kToolPubkey, kToolPrehashed, "0.9.16"));
}

TEST(InstallerSignature, VariantsOfOneKey) {
  // Two separate keys: `key` signs and verifies throughout the table, and `other` serves only the
  // foreign signature at the end.
  TestKey key, other;
  const std::string v = "0.9.15";
  auto with_comment = [](std::string c) {
    SignOptions o;
    o.trusted_comment = std::move(c);
    return o;
  };
  struct Case {
    std::string name;
    std::string pubkey, signature, bytes, version;
    std::string error;  // empty: accepted
  };
  SignOptions legacy;
  legacy.algorithm = "Ed";
  SignOptions flipped_to_raw;  // labelled legacy but made over the digest
  flipped_to_raw.algorithm = "Ed";
  flipped_to_raw.wrong_prehash_mode = true;
  // The reverse mix: the default label says prehashed, but the signature is made over the raw
  // bytes. The label decides what is verified, so neither mix may pass.
  SignOptions flipped_to_hash;
  flipped_to_hash.wrong_prehash_mode = true;
  SignOptions unknown_alg;
  unknown_alg.algorithm = "EC";
  // Signed for 0.9.16, then relabelled with the very version the test asks for. The installer's
  // own signature still holds and the version now agrees, so only the second signature, which
  // covers the trusted comment, can expose the edit.
  SignOptions tampered = with_comment("timestamp:1\tversion:0.9.16");
  tampered.replaced_comment = "timestamp:1\tversion:0.9.15";
  // The same edit with no version in the comment, which shows that the comment is verified even
  // when it has no say about the version.
  SignOptions tampered_no_version = with_comment("timestamp:1\tfile:a");
  tampered_no_version.replaced_comment = "timestamp:1\tfile:b";

  const std::string mismatch = "the installer's signature does not match its contents";
  // The trusted comment is split at tabs, and its first version piece decides; with none, any
  // version is accepted. A leading "v" is ignored on both sides, so v0.9.15 fits 0.9.15 and a
  // release named vv0.9.15 fits too. Build metadata counts here, although semantic versioning
  // ignores it for precedence: 0.9.15+2 is not 0.9.15. Names that are no semantic version must be
  // equal as text.
  std::vector<Case> cases = {
      {"prehashed", key.pubkey(), key.sign(kInstaller), kInstaller, v, ""},
      {"legacy", key.pubkey(), key.sign(kInstaller, legacy), kInstaller, v, ""},
      {"other bytes", key.pubkey(), key.sign(kInstaller), kInstaller + "!", v, mismatch},
      {"empty bytes signed", key.pubkey(), key.sign(""), "", v, ""},
      {"raw signature labelled prehashed", key.pubkey(), key.sign(kInstaller, flipped_to_hash), kInstaller, v,
       mismatch},
      {"prehashed signature labelled raw", key.pubkey(), key.sign(kInstaller, flipped_to_raw), kInstaller, v, mismatch},
      {"unknown algorithm", key.pubkey(), key.sign(kInstaller, unknown_alg), kInstaller, v,
       "the installer's signature uses an unsupported algorithm"},
      {"comment edited after signing", key.pubkey(), key.sign(kInstaller, tampered), kInstaller, v,
       "the trusted comment of the installer's signature failed verification"},
      {"comment without version edited", key.pubkey(), key.sign(kInstaller, tampered_no_version), kInstaller, v,
       "the trusted comment of the installer's signature failed verification"},
      {"no version piece", key.pubkey(), key.sign(kInstaller, with_comment("timestamp:1\tfile:a")), kInstaller, v, ""},
      {"version piece with v", key.pubkey(), key.sign(kInstaller, with_comment("version:v0.9.15")), kInstaller, v, ""},
      {"release with vv", key.pubkey(), key.sign(kInstaller, with_comment("version:0.9.15")), kInstaller, "vv0.9.15",
       ""},
      {"other version", key.pubkey(), key.sign(kInstaller, with_comment("file:a\tversion:0.9.16")), kInstaller, v,
       "the installer was signed for version 0.9.16, not for version 0.9.15"},
      {"first version piece decides", key.pubkey(),
       key.sign(kInstaller, with_comment("version:0.9.15\tversion:0.9.16")), kInstaller, v, ""},
      {"build metadata counts", key.pubkey(), key.sign(kInstaller, with_comment("version:0.9.15+2")), kInstaller, v,
       "the installer was signed for version 0.9.15+2, not for version 0.9.15"},
      {"not semver: exact text", key.pubkey(), key.sign(kInstaller, with_comment("version:nightly")), kInstaller,
       "nightly", ""},
      {"not semver: differs", key.pubkey(), key.sign(kInstaller, with_comment("version:nightly")), kInstaller, v,
       "the installer was signed for version nightly, not for version 0.9.15"},
  };
  for (const auto& c : cases) {
    auto got = verify_minisign(c.bytes, c.pubkey, c.signature, c.version);
    EXPECT_EQ(got ? "" : got.error(), c.error) << c.name;
  }

  // The key ids are compared as well, so a foreign signature gets its own message and not the
  // mismatch text. Only the start is checked, since the id that follows depends on the key.
  auto foreign = verify_minisign(kInstaller, key.pubkey(), other.sign(kInstaller), v);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().starts_with("the installer was signed with another key (key id ")) << foreign.error();
}

TEST(InstallerSignature, MalformedFilesAreRefused) {
  TestKey key;
  std::string good_sig = key.sign(kInstaller);
  // A signature is Base64 twice over: this outer layer wraps the whole four-line text, and the
  // signature lines inside are Base64 again.
  auto sig_text = *updates::decode_base64(good_sig);
  // Text after the last line break is dropped, so "a\nb" gives only "a". The count of four below
  // therefore also needs the signed text to end in a line break.
  auto lines_of = [&](const std::string& text) {
    std::vector<std::string> l;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
      l.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return l;
  };
  auto lines = lines_of(sig_text);
  ASSERT_EQ(lines.size(), 4u);
  // Builds the text again with one line left out or the signature line exchanged. A `drop_line` of
  // -1 leaves out none, and an empty `replace_line1` keeps the original, so rebuilt(3, "") gives
  // the first three lines unchanged.
  auto rebuilt = [&](int drop_line, const std::string& replace_line1) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      if (i == drop_line) continue;
      out += (i == 1 && !replace_line1.empty() ? replace_line1 : lines[static_cast<std::size_t>(i)]) + "\n";
    }
    return b64(out);
  };
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The cases below try
  // 73 and 75.
  auto raw_sig = *updates::decode_base64(lines[1]);
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";

  const std::string not_a_sig = "the installer's signature is not a minisign signature";
  struct Case {
    std::string name, signature, error;
  };
  // Line endings may be CRLF and the last one may be missing. Only damage to the outer layer is
  // reported as bad Base64; a broken inner line counts as a malformed signature. The empty text
  // does too, since it decodes without error to nothing.
  std::vector<Case> cases = {
      {"CRLF lines", b64(crlf), ""},
      {"no final line break", b64(sig_text.substr(0, sig_text.size() - 1)), ""},
      {"outer Base64 broken", good_sig.substr(1), "the installer's signature is not valid Base64"},
      {"empty", "", not_a_sig},
      {"three lines", rebuilt(3, ""), not_a_sig},
      {"signature line one byte short", rebuilt(-1, b64(raw_sig.substr(0, 73))), not_a_sig},
      {"signature line one byte long", rebuilt(-1, b64(raw_sig + "x")), not_a_sig},
      {"not Base64 inside", rebuilt(-1, "%%%%"), not_a_sig},
      {"comment prefix missing", b64("x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"), not_a_sig},
  };
  for (const auto& c : cases) {
    auto got = verify_minisign(kInstaller, key.pubkey(), c.signature, "0.9.15");
    EXPECT_EQ(got ? "" : got.error(), c.error) << c.name;
  }

  // The signature is good in both checks, so the error has to come from the key. The second key
  // decodes, but its AAAA line holds only three bytes, too few for a public key.
  EXPECT_EQ(verify_minisign(kInstaller, "not base64!", good_sig, "0.9.15").error(),
            "the update public key is not valid Base64");
  EXPECT_EQ(verify_minisign(kInstaller, b64("untrusted comment: x\nAAAA\n"), good_sig, "0.9.15").error(),
            "the update public key is not a minisign public key");
}

// validate_windows_release returns its digest in lower case as well, so the two texts can be
// compared directly.
TEST(InstallerDigest, LowerCaseHex) {
  EXPECT_EQ(updates::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(updates::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
