// Pieces of the command channel: the key, argument reading, answers, paths and decoding.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <set>

#include "lib/command_call.h"
#include "lib/file_scope.h"
#include "lib/invoke_key.h"
#include "lib/path_rules.h"
#include "lib/utf8.h"
#include "lib/z85.h"
#include "test_support.h"

using namespace pliantora;

namespace {

TEST(Z85, MatchesTheReferenceVectorAndRoundTrips) {
  // Four bytes, read as one big-endian number, become five base-85 digits. The first four give
  // 2253378159, whose digits 43, 14, 21, 21, 24 spell "Hello".
  std::vector<std::uint8_t> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), hello);
  // The smallest and the largest four-byte groups, where a slip in padding or a 32-bit overflow
  // while decoding would show.
  std::vector<std::uint8_t> edge{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_decode(z85_encode(edge)), edge);
  // Four characters are no whole group of five. The next text has the right length, but a double
  // quote is outside the alphabet.
  EXPECT_FALSE(z85_decode("Hell").has_value());
  EXPECT_FALSE(z85_decode("Hell\"").has_value());
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto key = draw_invoke_key();
    ASSERT_TRUE(key.ok());
    // Sixteen bytes make four groups of four, and each group is written as five characters, hence
    // 20.
    ASSERT_EQ(key.value().size(), 20u);
    auto bytes = z85_decode(key.value());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 16u);
    seen.insert(key.value());
  }
  // With 16 random bytes per key a repeat in twenty draws is practically impossible, so a smaller
  // set would point to a fixed or badly seeded source.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(InvokeKey, OnlyTheExactKeyMatches) {
  std::string key = "0123456789abcdefghij";
  EXPECT_TRUE(invoke_key_matches(key, key));
  // Only the case of the last character differs, so a comparison that stops early or ignores case
  // would be caught.
  EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghiJ"));
  EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghi"));
  EXPECT_FALSE(invoke_key_matches(key, ""));
  // An empty expected key matches nothing, not even an empty offer, so a key that was not set
  // cannot let a call through.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

struct ArgCase {
  // Goes with the name generator given to the suite below. GoogleTest needs such names to be
  // unique and made of letters, digits and underscores.
  const char* label;
  std::string args;
  // Chooses the payload: true passes args as raw bytes, false as JSON text.
  bool bytes;
  std::string expected;  // value read, or the full error text
  bool ok;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as ArgCase. Without it a failing case would be printed as a dump of the object's
// bytes.
void PrintTo(const ArgCase& c, std::ostream* os) {
  *os << (c.bytes ? "bytes " : "arguments ") << pliantora::testing::printable(c.args) << " -> "
      << (c.ok ? "" : "error ") << pliantora::testing::printable(c.expected, 200);
}

class ArgReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgReading, GivesTheValueOrTheHostsText) {
  const auto& c = GetParam();
  ArgReader reader("bridge_ack", c.bytes ? CallPayload::bytes(c.args) : CallPayload::json(c.args));
  auto r = reader.string("status");
  // The message prints whichever text came back, so a case with the wrong outcome still shows what
  // the reader said.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value() : r.error());
  EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expected);
}

// The start shared by the error texts below. It repeats the command and key that the test body
// passes to the reader, so those names have to change together.
const std::string kPrefix = "invalid args `status` for command `bridge_ack`: ";

// Arguments that are not an object fail just as a missing key does. For a value of the wrong type,
// numbers and booleans are quoted in the text, while null, sequences and maps are named by kind
// only. Empty text is a valid string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgReading,
    ::testing::Values(
        ArgCase{"ExtraKeysAreIgnored", R"({"status":"done","extra":1})", false, "done", true},
        ArgCase{"EmptyText", R"({"status":""})", false, "", true},
        ArgCase{"MissingKey", R"({"id":"x"})", false, kPrefix + "command bridge_ack missing required key status",
                false},
        ArgCase{"KeyCaseMatters", R"({"Status":"x"})", false,
                kPrefix + "command bridge_ack missing required key status", false},
        ArgCase{"ArgumentsNotAnObject", "[1]", false, kPrefix + "command bridge_ack missing required key status",
                false},
        ArgCase{"BytesPayload", "raw", true,
                kPrefix + "command bridge_ack expected a value for key status but the IPC call used a bytes payload",
                false},
        ArgCase{"Null", R"({"status":null})", false, kPrefix + "invalid type: null, expected a string", false},
        ArgCase{"Integer", R"({"status":5})", false, kPrefix + "invalid type: integer `5`, expected a string", false},
        ArgCase{"NegativeInteger", R"({"status":-5})", false, kPrefix + "invalid type: integer `-5`, expected a string",
                false},
        ArgCase{"FloatingPoint", R"({"status":1.5})", false,
                kPrefix + "invalid type: floating point `1.5`, expected a string", false},
        ArgCase{"Boolean", R"({"status":true})", false, kPrefix + "invalid type: boolean `true`, expected a string",
                false},
        ArgCase{"Sequence", R"({"status":[]})", false, kPrefix + "invalid type: sequence, expected a string", false},
        ArgCase{"Map", R"({"status":{}})", false, kPrefix + "invalid type: map, expected a string", false}),
    pliantora::testing::ByLabel());

TEST(ArgReader, AnyValueAcceptsNullButNotAMissingKey) {
  // value() asks only that the key is present, so an explicit null comes back as a null value.
  // string() refuses the same null as a wrong type.
  ArgReader reader("bridge_send", CallPayload::json(R"({"data":null})"));
  auto v = reader.value("data");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v.value().is_null());
  ArgReader empty("bridge_send", CallPayload::json("{}"));
  EXPECT_EQ(empty.value("data").error(),
            "invalid args `data` for command `bridge_send`: command bridge_send missing required key data");
}

TEST(Answer, AnswersOnceAndNeverLeavesACallSilent) {
  std::vector<std::pair<bool, std::string>> sent;
  {
    Answer a([&](bool ok, const std::string& json) { sent.emplace_back(ok, json); });
    a.resolve(Json(nullptr));
    EXPECT_TRUE(a.answered());
  }
  {
    Answer b([&](bool ok, const std::string& json) { sent.emplace_back(ok, json); });
    b.reject("工程文件超过 20 MB");
  }
  // Both Answers have been destroyed by now. Had a destructor replied again after resolve or
  // reject, there would be more than two entries.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(true, std::string("null")));
  // The rejection text is encoded as JSON too, so it arrives with its quotes, just as the null
  // above arrives as the text "null".
  EXPECT_EQ(sent[1], std::make_pair(false, std::string("\"工程文件超过 20 MB\"")));
}

TEST(PageNumbers, AreConvertedOnlyWithinRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Fractions are cut off toward zero, and the cut value has to fit: 2147483647.9 gives INT_MAX,
  // while 2147483648.0 gives nothing. Converting a double outside int's range is undefined
  // behaviour in C++, so the range has to be checked before the cast; NaN and the infinities yield
  // nothing as well.
  const std::vector<std::pair<double, std::optional<int>>> cases = {{10.7, 10},
                                                                    {-10.7, -10},
                                                                    {0.0, 0},
                                                                    {2147483647.0, INT_MAX},
                                                                    {2147483647.9, INT_MAX},
                                                                    {-2147483648.0, INT_MIN},
                                                                    {-2147483648.9, INT_MIN},
                                                                    {2147483648.0, std::nullopt},
                                                                    {-2147483649.0, std::nullopt},
                                                                    {1e300, std::nullopt},
                                                                    {-1e300, std::nullopt},
                                                                    {nan, std::nullopt},
                                                                    {inf, std::nullopt},
                                                                    {-inf, std::nullopt}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(to_int(value), expected) << value;

  // 4294967295 is the largest value 32 unsigned bits can hold. One more, or -1, is an integer of
  // the wrong value, while 1.0 is already the wrong type, so the two faults get different texts.
  ArgReader reader("listen", CallPayload::json(R"({"a":4294967295,"b":4294967296,"c":-1,"d":1.0,"e":"1","f":1e300})"));
  EXPECT_EQ(reader.u32("a").value(), 4294967295u);
  EXPECT_EQ(reader.u32("b").error(),
            "invalid args `b` for command `listen`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(reader.u32("c").error(),
            "invalid args `c` for command `listen`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(reader.u32("d").error(),
            "invalid args `d` for command `listen`: invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(reader.f64("e").error(), "invalid args `e` for command `listen`: invalid type: string \"1\", expected f64");
  EXPECT_EQ(reader.f64("f").value(), 1e300);
}

TEST(PathRules, LastNameAndExtension) {
  struct Case {
    std::string path;
    // For ext, an empty optional means no extension, and an empty string means a name that ends in
    // a dot.
    std::optional<std::string> name, ext;
  };
  // A trailing slash or "/." is skipped when looking for the last name, while "..", the root and
  // the empty path have none. A leading dot alone starts no extension, and only the last dot
  // counts, as in b.v2.pliantora. Backslashes do not separate, so the whole Windows path is one
  // name.
  std::vector<Case> cases = {
      {"/a/box.pliantora", "box.pliantora", "pliantora"},
      {"/a/box.pliantora/", "box.pliantora", "pliantora"},
      {"/a/box.pliantora/.", "box.pliantora", "pliantora"},
      {"/a/.pliantora", ".pliantora", std::nullopt},
      {"/a/box.", "box.", ""},
      {"/a/box", "box", std::nullopt},
      {"/a/b.v2.pliantora", "b.v2.pliantora", "pliantora"},
      {"C:\\a\\box.pliantora", "C:\\a\\box.pliantora", "pliantora"},
      {"/a/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = last_name(c.path);
    // This has to be an ASSERT: the lines below dereference c.name on the strength of n having a
    // value.
    ASSERT_EQ(n.has_value(), c.name.has_value()) << c.path;
    // extension_of takes a last name, so a path without one has nothing further to check.
    if (!n) continue;
    EXPECT_EQ(std::string(n->name), *c.name) << c.path;
    auto e = extension_of(n->name);
    ASSERT_EQ(e.has_value(), c.ext.has_value()) << c.path;
    if (e) {
      EXPECT_EQ(std::string(*e), *c.ext) << c.path;
    }
  }
}

TEST(FileScope, AdmitsOnlyTheExactPickedPaths) {
  FileScope scope;
  scope.allow_read("/home/u/a.pliantora");
  // The list names extensions that may be added once to the picked path. This one grant covers
  // both box and box.pliantora, but not box.pliantora.pliantora.
  scope.allow_write("/home/u/out/box", {"pliantora"});
  // A grant for a relative path has no effect, as the check on the same text further down shows.
  scope.allow_write("relative.pliantora");

  EXPECT_TRUE(scope.can_read("/home/u/a.pliantora"));
  EXPECT_FALSE(scope.can_write("/home/u/a.pliantora"));  // opening grants reading only
  EXPECT_FALSE(scope.can_read("/home/u/a.pliantora.evil"));
  // Paths are compared as written. This spelling leads to the granted file but is refused, because
  // nothing resolves the "..".
  EXPECT_FALSE(scope.can_read("/home/u/../u/a.pliantora"));
  EXPECT_FALSE(scope.can_read("/home/u/"));

  EXPECT_TRUE(scope.can_write("/home/u/out/box"));
  EXPECT_TRUE(scope.can_write("/home/u/out/box.pliantora"));  // the page appends the extension
  EXPECT_FALSE(scope.can_write("/home/u/out/box.pliantora.pliantora"));
  // A grant covers the path itself and nothing beneath it.
  EXPECT_FALSE(scope.can_write("/home/u/out/box/x"));
  EXPECT_FALSE(scope.can_write("relative.pliantora"));
  // This only builds the error text from the path it is given; it takes no scope and makes no
  // decision.
  EXPECT_EQ(forbidden_path("/etc/passwd"), "forbidden path: /etc/passwd");
}

TEST(Utf8, LossyDecodingReplacesEachInvalidSubpartOnce) {
  EXPECT_EQ(utf8_lossy("plain 中文 😀"), "plain 中文 😀");
  // The literals are split because a hex escape takes in every hex digit that follows, and b is
  // one: "\xFFb" would be read as a single escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xE4\xB8x"), "\xEF\xBF\xBDx");
  // After 0xED a valid second byte lies between 0x80 and 0x9F, so 0xA0 breaks the sequence at
  // once. Each of the three bytes is then invalid alone and gets its own replacement.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
  // 0xC0 cannot start a valid sequence, which leaves 0xAF as a stray continuation byte: two
  // replacements.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  // Only the three-byte mark is removed. Text without one comes back unchanged.
  EXPECT_EQ(std::string(strip_bom("\xEF\xBB\xBFtext")), "text");
  EXPECT_EQ(std::string(strip_bom("text")), "text");
}

}  // namespace
