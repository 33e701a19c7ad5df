/*
 * Checks the built-in settings of the application and the handling of its embedded files. The
 * settings tests build a context from an empty asset table and compare its window, policy and
 * updater values with fixed expectations. The asset tests fill a table with Brotli-packed entries,
 * then follow request paths through lookup and unpacking, and a page through its policy and the
 * meta tag put in its head.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "config/generated_context.h"

using namespace pliantora;

namespace {

TEST(GeneratedContext, CarriesIdentityWindowAndPackage) {
  EmbeddedAssets none{};
  auto c = build_generated_context(none);
  EXPECT_EQ(c.product_name, "Pliantora");
  EXPECT_EQ(c.version, "0.9.14");
  EXPECT_EQ(c.identifier, "com.pliantora.studio");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Pliantora · 纸结构工作台");
  // The size counts UTF-8 bytes: 9 for the name, 2 spaces, 2 for the middle dot and 6 characters
  // of 3 bytes each make 31.
  EXPECT_EQ(w.title.size(), 31u);
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1440, 960));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1000, 720));
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.background.r, 245);
  EXPECT_EQ(w.background.g, 246);
  EXPECT_EQ(w.background.b, 248);
  EXPECT_EQ(w.background.a, 255);
  EXPECT_TRUE(w.resizable && w.maximizable && w.drag_drop_enabled && w.visible);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.incognito || w.always_on_top);
  EXPECT_EQ(c.package.authors, "Tarvex");
  EXPECT_EQ(c.package.description, "Pliantora paper structure design studio");
  EXPECT_EQ(c.package.internal_name, "pliantora");
}

TEST(GeneratedContext, PolicyHasSixDirectivesInOrder) {
  EmbeddedAssets none{};
  auto c = build_generated_context(none);
  std::vector<std::string> names;
  std::size_t at = 0;
  // Splits the policy at each separator and keeps the text before the first space. The first
  // separator is found at 18, so the next part starts at 20 with img-src; the last part has no
  // separator, takes the rest and ends the loop.
  while (true) {
    auto end = c.csp.find("; ", at);
    auto part = c.csp.substr(at, end == std::string::npos ? std::string::npos : end - at);
    names.push_back(part.substr(0, part.find(' ')));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "style-src", "script-src", "worker-src",
                                             "connect-src"}));
  EXPECT_EQ(c.csp,
            "default-src 'self'; img-src 'self' pliantora://app blob: data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; worker-src 'self' blob:; connect-src pliantora://app 'self'");
  EXPECT_EQ(c.csp.find('\n'), std::string::npos);
}

TEST(GeneratedContext, UpdaterSettingsHaveTheirForm) {
  EmbeddedAssets none{};
  auto c = build_generated_context(none);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest.json"));
  EXPECT_EQ(c.updater.install_mode, "passive");
  // A key file of 113 bytes, that is a comment line of 55, a key line of 56 and two line ends,
  // becomes 38 Base64 groups of 4 characters.
  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  ASSERT_EQ(sodium_init() >= 0, true);
  std::string file(152, '\0');
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), c.updater.pubkey.data(),
                              c.updater.pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(len);
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  std::string key_line = file.substr(nl + 1);
  // Tag, key id and public key take 2 + 8 + 32 = 42 bytes, or 56 Base64 characters without
  // padding. The comparison holds just when the line has exactly these and one line end.
  EXPECT_EQ(key_line, key_line.substr(0, 56) + "\n");
  EXPECT_TRUE(key_line.starts_with("RW"));  // "Ed" algorithm tag

  EXPECT_TRUE(check_updater_config(c.updater).ok());
  EXPECT_FALSE(check_updater_config({{"http://example.test/latest.json"}, c.updater.pubkey}).ok());
  EXPECT_FALSE(check_updater_config({c.updater.endpoints, ""}).ok());
}

// A small asset table built like the generated one.
struct FakePage {
  std::vector<std::string> packed;
  std::vector<EmbeddedAsset> files;
  std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  std::vector<std::string_view> index_inline{"'sha256-III='"};
  std::vector<InlineScriptHashes> inline_hashes;
  EmbeddedAssets assets;

  explicit FakePage(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The table entries point at the packed bytes, and short strings keep their characters inside
    // the object. Reserving up front keeps the vectors from reallocating, which would move the
    // strings and leave those pointers dangling.
    packed.reserve(entries.size());
    keys.reserve(entries.size());
    for (const auto& [key, body] : entries) {
      std::size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(size);
      packed.push_back(out);
      keys.push_back(key);
      files.push_back({keys.back(), "text/plain", reinterpret_cast<const unsigned char*>(packed.back().data()),
                       packed.back().size(), body.size()});
    }
    inline_hashes.push_back({"index.html", index_inline});
    assets = {files, hashes, inline_hashes};
  }
  std::vector<std::string> keys;
};

TEST(EmbeddedAssets, LookupFallsBackToThePage) {
  FakePage page(std::vector<std::pair<std::string, std::string>>{
      {"about.html", "about"}, {"assets/a.js", "js"}, {"docs/index.html", "docs"}, {"index.html", "<html>"}});
  auto key_of = [&](std::string_view path) { return std::string(find_asset(page.assets, path)->key); };
  EXPECT_EQ(key_of("/"), "index.html");
  EXPECT_EQ(key_of(""), "index.html");
  EXPECT_EQ(key_of("/assets/a.js"), "assets/a.js");
  // A path without an exact match is also looked up with .html or /index.html added. With a
  // trailing slash this finds nothing, so /docs/ gets the main page, as do a missing file and a
  // name in the wrong case.
  EXPECT_EQ(key_of("/about"), "about.html");
  EXPECT_EQ(key_of("/docs"), "docs/index.html");
  EXPECT_EQ(key_of("/docs/"), "index.html");
  EXPECT_EQ(key_of("/assets/missing.js"), "index.html");
  EXPECT_EQ(key_of("/ASSETS/a.js"), "index.html");
  auto body = decode_asset(*find_asset(page.assets, "/assets/a.js"));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value(), "js");
}

TEST(EmbeddedAssets, DamagedDataIsReportedNotServed) {
  static const unsigned char junk[] = {0xFF, 0x00, 0x13};
  // The last two numbers are the packed and the unpacked size: 3 bytes that claim to unpack to 10.
  EmbeddedAsset bad{"x.js", "text/javascript", junk, sizeof junk, 10};
  EXPECT_FALSE(decode_asset(bad).ok());
}

TEST(EmbeddedAssets, HtmlGetsThePolicyWithScriptHashesAsFirstHeadChild) {
  FakePage page(std::vector<std::pair<std::string, std::string>>{{"index.html", "<html>"}});
  auto ctx = build_generated_context(page.assets);
  std::string policy = policy_for_html(ctx, "index.html");
  // The hashes from the common list come first, then those of the page's own inline scripts, which
  // another page must not be granted.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-III=';"), std::string::npos);
  EXPECT_EQ(policy_for_html(ctx, "other.html").find("III"), std::string::npos);

  std::string html = "<!doctype html>\n<html lang=\"zh-CN\">\n  <HEAD>\n    <meta charset=\"UTF-8\" />";
  std::string out = with_policy_meta(html, "default-src 'self'");
  // The tag goes directly behind the opening head tag, because a policy given in a meta tag does
  // not cover what stands before it. The match ignores case. In the second call, header must not
  // pass for head, and the tag's attributes are skipped.
  EXPECT_EQ(out,
            "<!doctype html>\n<html lang=\"zh-CN\">\n  <HEAD><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"default-src 'self'\">\n    <meta charset=\"UTF-8\" />");
  EXPECT_EQ(with_policy_meta("<header></header><head id=x>", "p"),
            "<header></header><head id=x><meta http-equiv=\"Content-Security-Policy\" content=\"p\">");
}

}  // namespace
