// The release manifest, the Windows x64 validation, the installer's parameters and the one version.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/generated_context.h"
#include "updates/manifest.h"
#include "updates/update_client.h"
#include "updates/validate.h"

using namespace pliantora;
using namespace pliantora::updates;

namespace {

const std::string kBase = "https://localhost:8443/rel";
// 64 hex digits, the length of a SHA-256 in hex. The digest cases below cut or extend this text,
// so its length must stay.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A text that does not parse fails the test but still returns a default Json, because ASSERT
// macros cannot be used in a function that returns a value.
Json parse(const std::string& text) {
  auto doc = read_json(text);
  EXPECT_TRUE(doc) << text;
  return doc ? doc.value() : Json();
}

// A release record as the check makes it, with the given manifest entry and chosen URL.
AvailableRelease release_with(const std::string& version, const std::string& url, const std::string& entry_json,
                              const std::string& signature = "c2ln") {
  AvailableRelease r;
  r.version = version;
  // The result is unwrapped without a check, so `url` has to be one that parse_url accepts.
  r.installer_url = parse_url(url).value();
  r.signature = signature;
  // The version and the entry are spliced in as text. That lets a case pass an entry that is no
  // object, such as "[]", but the version must need no JSON escaping.
  r.raw_manifest = parse(R"({"version":")" + version + R"(","platforms":{"windows-x86_64":)" + entry_json + "}}");
  // The endpoint has the shape release_base cuts down to a base, here kBase, which is also what
  // `expected` builds on. A case with another base must replace the endpoint too.
  r.updater_config.endpoints = {kBase + "/releases/latest/download/latest.json"};
  return r;
}

std::string expected(const std::string& v) { return expected_installer_url(kBase, v); }

// Both arguments are raw JSON, so a string brings its own quotes: 4096 is a number and "\"4096\""
// a text. The url and signature are fillers that differ from the record's own, and the accepted
// cases show that this does not matter.
std::string entry(const std::string& size, const std::string& sha) {
  return R"({"url":"https://x/y","signature":"s","size":)" + size + R"(,"sha256":)" + sha + "}";
}

TEST(ReleaseManifest, DecodingRules) {
  struct Case {
    std::string json, error;
  };
  // A valid `platforms` member without the outer braces. A case supplies the opening brace and any
  // member before it, then closes the object after it.
  const std::string p = R"("platforms":{"windows-x86_64":{"url":"https://h/a","signature":"s"}})";
  // `name` stands in for `version`: two texts are a duplicate even when equal, while a null `name`
  // counts as absent. Dates are checked against the calendar, so 29 February passes in 2024 and
  // fails in 2025. A faulty entry for another platform refuses the whole manifest, even beside a
  // good Windows entry.
  std::vector<Case> cases = {
      {R"({"version":"0.9.15",)" + p + "}", ""},
      {R"({"name":"vv0.9.15",)" + p + "}", ""},
      {R"({"version":"0.9.15","name":null,)" + p + "}", ""},
      {R"({"version":"0.9.15","notes":null,"pub_date":"2025-01-31T08:00:00Z",)" + p + "}", ""},
      {R"({"version":"0.9.15","pub_date":"2024-02-29T23:59:59.5+08:00",)" + p + "}", ""},
      {R"({"version":"0.9.15","url":"https://h/x","signature":"s"})", ""},
      {"[]", "invalid type: sequence, expected a release manifest"},
      {R"({"version":"0.9.15","name":"0.9.15",)" + p + "}", "duplicate field `version`"},
      {"{" + p + "}", "missing field `version`"},
      {R"({"version":5,)" + p + "}", "`version`: invalid type: integer `5`, expected a string"},
      {R"({"version":"V0.9.15",)" + p + "}", "`version`: \"V0.9.15\" is not a semantic version"},
      {R"({"version":"0.9.15","notes":1,)" + p + "}", "`notes`: invalid type: integer `1`, expected a string"},
      {R"({"version":"0.9.15","pub_date":"2025-02-29T08:00:00Z",)" + p + "}",
       "`pub_date`: \"2025-02-29T08:00:00Z\" is not an RFC 3339 date-time"},
      {R"({"version":"0.9.15","platforms":[]})", "`platforms`: invalid type: sequence, expected a map"},
      {R"({"version":"0.9.15","platforms":{"windows-x86_64":{"url":"https://h/a","signature":"s"},"linux-x86_64":{"url":"https://h/b"}}})",
       "platforms.linux-x86_64: missing field `signature`"},
      {R"({"version":"0.9.15","platforms":{"darwin-aarch64":3}})",
       "platforms.darwin-aarch64: invalid type: integer `3`, expected a platform entry"},
      {R"({"version":"0.9.15","platforms":{"windows-x86_64":{"url":"a/b","signature":"s"}}})",
       "platforms.windows-x86_64: `url`: invalid URL \"a/b\": relative URL without a base"},
      {R"({"version":"0.9.15","url":"https://h/x"})", "missing field `signature`"},
  };
  for (const auto& c : cases) {
    auto m = decode_manifest(parse(c.json));
    // An empty text stands for success, so one comparison covers both the verdict and its exact
    // reason.
    EXPECT_EQ(m ? "" : m.error(), c.error) << c.json;
  }
  // The table only shows that this form is accepted; here the decoded value must have lost both
  // leading letters.
  auto m = decode_manifest(parse(R"({"name":"vv0.9.15",)" + p + "}"));
  EXPECT_EQ(m->version.text(), "0.9.15");
}

TEST(WindowsRelease, ValidationTable) {
  const std::string v = "0.9.15";
  const std::string sha = "\"" + kDigest + "\"";
  struct Case {
    std::string name;
    AvailableRelease release;
    bool ok;
  };
  // Sizes from 1 to 500000000 pass, both ends included, and only as JSON integers: 1.0 and 1e3 are
  // refused although they are whole. In the URL, the case of scheme and host and a "." segment
  // make no difference, but the case of the path does. "sha not hex" keeps 64 characters, so only
  // the "g" is wrong. "sha non-ASCII" has 62 digits plus a letter of two UTF-8 bytes, so its byte
  // count is 64 and a length check alone would let it through.
  std::vector<Case> cases = {
      {"expected", release_with(v, expected(v), entry("4096", sha)), true},
      {"size 1", release_with(v, expected(v), entry("1", sha)), true},
      {"size 500000000", release_with(v, expected(v), entry("500000000", sha)), true},
      {"pre-release and build", release_with("1.0.0-beta.2+7", expected("1.0.0-beta.2+7"), entry("4096", sha)), true},
      {"scheme and host case",
       release_with(v, "HTTPS://LOCALHOST:8443/rel/releases/download/v0.9.15/Pliantora-v0.9.15-Windows-x64-setup.exe",
                    entry("4096", sha)),
       true},
      {"dot segment",
       release_with(v, "https://localhost:8443/rel/releases/download/v0.9.15/./Pliantora-v0.9.15-Windows-x64-setup.exe",
                    entry("4096", sha)),
       true},
      {"path case",
       release_with(v, kBase + "/releases/download/v0.9.15/pliantora-v0.9.15-Windows-x64-setup.exe",
                    entry("4096", sha)),
       false},
      {"query", release_with(v, expected(v) + "?x=1", entry("4096", sha)), false},
      {"fragment", release_with(v, expected(v) + "#x", entry("4096", sha)), false},
      {"other version in URL", release_with(v, expected("0.9.16"), entry("4096", sha)), false},
      {"empty signature", release_with(v, expected(v), entry("4096", sha), ""), false},
      {"size 0", release_with(v, expected(v), entry("0", sha)), false},
      {"size 500000001", release_with(v, expected(v), entry("500000001", sha)), false},
      {"size -1", release_with(v, expected(v), entry("-1", sha)), false},
      {"size 1.0", release_with(v, expected(v), entry("1.0", sha)), false},
      {"size 1e3", release_with(v, expected(v), entry("1e3", sha)), false},
      {"size text", release_with(v, expected(v), entry("\"4096\"", sha)), false},
      {"size null", release_with(v, expected(v), entry("null", sha)), false},
      {"sha 63", release_with(v, expected(v), entry("4096", "\"" + kDigest.substr(1) + "\"")), false},
      {"sha 65", release_with(v, expected(v), entry("4096", "\"" + kDigest + "0\"")), false},
      {"sha not hex", release_with(v, expected(v), entry("4096", "\"" + kDigest.substr(1) + "g\"")), false},
      {"sha non-ASCII", release_with(v, expected(v), entry("4096", "\"" + kDigest.substr(2) + "é\"")), false},
      {"sha number", release_with(v, expected(v), entry("4096", "1")), false},
      {"entry is not an object", release_with(v, expected(v), "[]"), false},
  };
  for (const auto& c : cases) {
    auto got = validate_windows_release(c.release);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (!got) {
      // Refusals share this one text whatever the cause, so the case name is what tells them apart
      // in the output.
      EXPECT_EQ(got.error(), "更新清单与 Windows x64 安装包不匹配") << c.name;
    }
  }

  // A digest with upper-case letters is accepted and comes back in lower case.
  auto upper = validate_windows_release(release_with(
      v, expected(v), entry("4096", "\"0123456789ABCDEF0123456789abcdefABCDEF0123456789abcdef0123456789\"")));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->sha256, "0123456789abcdef0123456789abcdefabcdef0123456789abcdef0123456789");
  EXPECT_EQ(upper->size, 4096u);
  EXPECT_EQ(upper->version, v);

  // 443 is the default port of https, so a URL that spells it out must match an endpoint that
  // leaves it out.
  AvailableRelease default_port =
      release_with(v, "https://localhost:443/rel/releases/download/v0.9.15/Pliantora-v0.9.15-Windows-x64-setup.exe",
                   entry("4096", sha));
  default_port.updater_config.endpoints = {"https://localhost/rel/releases/latest/download/latest.json"};
  EXPECT_TRUE(validate_windows_release(default_port));

  // Size and digest come from "windows-x86_64" alone; an nsis-only listing is not enough.
  AvailableRelease nsis_only = release_with(v, expected(v), entry("4096", sha));
  // This replaces the whole `platforms` object. The URL and signature of the record still match,
  // so the refusal comes from the missing key.
  nsis_only.raw_manifest["platforms"] = {{"windows-x86_64-nsis", parse(entry("4096", sha))}};
  EXPECT_FALSE(validate_windows_release(nsis_only));

  // The "+" of build metadata stays as it is, in the tag folder and in the file name.
  EXPECT_EQ(expected("1.0.0-beta.2+7"),
            kBase + "/releases/download/v1.0.0-beta.2+7/Pliantora-v1.0.0-beta.2+7-Windows-x64-setup.exe");
  EXPECT_EQ(release_base("https://h/rel/releases/latest/download/latest.json"), "https://h/rel");
  // Without the /releases/latest/download/ part there is no base to derive.
  EXPECT_FALSE(release_base("https://h/rel/latest.json"));
}

TEST(InstallerParameters, QuotingTable) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {R"(C:\My Files\a b.txt)", R"("C:\My Files\a b.txt")"},
      {R"(D:\dir x\)", R"("D:\dir x\\")"},
      {"a/b", "\"a/b\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\b)", R"(a\b)"},
      {R"(say "hi")", R"("say \"hi\"")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_installer_argument(in), out) << in;

  // The first argument is the program itself and is left out, so nothing follows /ARGS here.
  EXPECT_EQ(installer_parameters("passive", {"/opt/pliantora"}, true), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(installer_parameters("passive", {"prog", "abc", R"(D:\dir x\)"}, true),
            R"(/P /UPDATE /R /ARGS abc "D:\dir x\\")");
}

TEST(ProgramVersion, OneVersionForPageAndDesktop) {
  // The page shows the package record's version; the desktop half must judge releases against it.
  std::ifstream in(std::string(PLIANTORA_SOURCE_DIR) + "/package.json");
  std::stringstream s;
  s << in.rdbuf();
  auto package = read_json(s.str());
  // A package.json that cannot be read gives an empty text, which stops the test here before the
  // result is dereferenced.
  ASSERT_TRUE(package);
  auto context = build_generated_context(EmbeddedAssets{});
  EXPECT_EQ(context.version, (*package)["version"].get<std::string>());
  EXPECT_EQ(context.package.version, context.version);
  EXPECT_TRUE(parse_semver(context.version));
}

}  // namespace
