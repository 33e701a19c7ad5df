// Semantic versions and URL serialisation, as the release check and the validation use them.
#include <gtest/gtest.h>

#include "updates/semver.h"
#include "updates/url.h"

using namespace pliantora::updates;

namespace {

TEST(SemVer, ParsesAndPrintsCanonically) {
  // The first number may reach 18446744073709551615, the unsigned 64-bit maximum, while a numeric
  // pre-release part may be longer still. Leading zeros survive in build metadata, as in +007.
  for (std::string text : {"0.9.14", "0.9.15-beta.1", "1.0.0-beta.2+7", "1.0.0+007", "1.0.0-x-y.0a",
                           "18446744073709551615.0.0", "1.0.0-99999999999999999999999"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->text(), text);
  }
  // One above the 64-bit maximum is refused rather than wrapped. Leading zeros are refused in the
  // three core numbers and in numeric pre-release parts, and surrounding spaces are not trimmed.
  for (std::string text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
                           "1.0.0+a_b", " 1.0.0", "1.0.0 ", "v1.0.0", "V1.0.0", "18446744073709551616.0.0", "1.-1.0"})
    EXPECT_FALSE(parse_semver(text)) << text;
  // Every leading lowercase v goes, but an uppercase V stays, and parse_semver refuses it.
  EXPECT_EQ(strip_v("vv0.9.15"), "0.9.15");
  EXPECT_EQ(strip_v("V0.9.15"), "V0.9.15");
}

TEST(SemVer, OrderWithBuildMetadataLast) {
  // Both results are dereferenced unchecked, so pass only texts that parse.
  auto cmp = [](const std::string& a, const std::string& b) {
    return compare_versions(*parse_semver(a), *parse_semver(b));
  };
  const std::string running = "0.9.14";
  // Newer than the running program?
  std::vector<std::pair<std::string, bool>> newer = {
      {"0.9.14", false},  {"0.9.14-beta", false}, {"0.9.13", false},     {"0.9.15-beta.1", true},
      {"0.9.14+2", true}, {"0.10.0", true},       {"1.0.0-alpha", true}, {"0.9.9", false},
  };
  // A positive result means newer. 0.10.0 beats 0.9.14 because parts compare as numbers, and
  // 0.9.14+2 beats 0.9.14 because build metadata breaks the tie here, though Semantic Versioning
  // itself ignores it for precedence.
  for (const auto& [v, expected] : newer) EXPECT_EQ(cmp(v, running) > 0, expected) << v;

  // Each is below the next (Semantic Versioning's own example, then build metadata).
  std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.0+1",       "1.0.0+01",         "1.0.0+2",    "1.0.0+2.a",    "1.0.0+a",       "1.0.1-0"};
  // Neighbours are compared both ways round, so the sign must flip with the arguments. In build
  // metadata, +1 comes before +01, since equal values fall back to the leading zeros, and +01
  // before +2, since 1 is less than 2.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(cmp(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(cmp(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(cmp("1.0.0-99999999999999999999999", "1.0.0-99999999999999999999999"), 0);
  // The longer run of nines exceeds 64 bits and must still rank as the larger number.
  EXPECT_LT(cmp("1.0.0-9999999999999999999", "1.0.0-99999999999999999999999"), 0);
}

TEST(Url, SerialisesAsTheUrlStandard) {
  // Some results take several steps. In /a/./b/../c/%2e/%2E%2e/d the encoded dots count as dots,
  // so b and c are both removed, leaving /a/d. Port 0443 is read as 443, the https default, and
  // dropped. In 0x7f.1 the last part fills the remaining three bytes, giving 127.0.0.1. Of two
  // equally long zero runs in an IPv6 address, the first is shortened.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"https://localhost:8443/rel/a", "https://localhost:8443/rel/a"},
      {"HTTPS://LocalHost/Rel/A", "https://localhost/Rel/A"},
      {"https://localhost:443/x", "https://localhost/x"},
      {"http://h:80/x", "http://h/x"},
      {"https://h:0443/x", "https://h/x"},
      {"https://h:8443/x", "https://h:8443/x"},
      {"https://h/a/./b/../c/%2e/%2E%2e/d", "https://h/a/d"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h", "https://h/"},
      {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
      {"https://h/?a'b", "https://h/?a%27b"},
      {"https://h\\a\\b", "https://h/a/b"},
      {"https:///h/x", "https://h/x"},
      {"  https://h/x\t\n ", "https://h/x"},
      {"https://u:p@h/x", "https://u:p@h/x"},
      {"https://h/v1.0.0-beta.2+7/x", "https://h/v1.0.0-beta.2+7/x"},
      {"https://h/é", "https://h/%C3%A9"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[0:0::1]:8443/", "https://[::1]:8443/"},
      {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://münchen.example/", "https://xn--mnchen-3ya.example/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"foo://h/a/../b", "foo://h/b"},
      {"file:///C:/x", "file:///C:/x"},
  };
  for (const auto& [in, out] : cases) {
    auto u = parse_url(in);
    // Stops the test before href() is read from a failed result.
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->href(), out) << in;
  }
  // Without a base URL, relative texts fail. Port 99999 is above 65535, and 256 does not fit the
  // last IPv4 byte.
  for (std::string bad : {"", "relative/path", "/abs", "1http://h", "https://", "https://h:99999/", "https://h:x/",
                          "https://a b/", "https://[::1/", "https://1.2.3.256/", "https://h%/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

}  // namespace
