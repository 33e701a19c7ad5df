/*
 * Pins down the JSON reader by exact error texts and by writing values back. Each faulty text has
 * to be refused with one message that carries line and column. Accepted texts go through read_json
 * and mostly through write_json, so that key order, kinds of number and raw UTF-8 show in the
 * output.
 */
#include <gtest/gtest.h>

#include "lib/json.h"
#include "test_support.h"

using pliantora::Json;
using pliantora::read_json;

namespace {

struct BadInput {
  const char* label;
  std::string text;
  std::string error;
};

void PrintTo(const BadInput& c, std::ostream* os) {
  *os << pliantora::testing::printable(c.text) << " -> " << pliantora::testing::printable(c.error, 200);
}

class JsonReaderErrors : public ::testing::TestWithParam<BadInput> {};

TEST_P(JsonReaderErrors, DescribesTheFirstFaultWithItsPosition) {
  auto r = read_json(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error(), GetParam().error);
}

// Columns count bytes from 1 and name the byte at which the fault shows. In the text with trailing
// characters the object fills columns 1 to 22, a space follows, and x stands at 24. When the text
// ends too early, the column is that of the last byte read, hence 0 for an empty text. A lone
// surrogate is reported at its last hex digit: one quote and six characters of escape give 7.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonReaderErrors,
    ::testing::Values(
        BadInput{"EmptyText", "", "EOF while parsing a value at line 1 column 0"},
        BadInput{"UnclosedObject", "{", "EOF while parsing an object at line 1 column 1"},
        BadInput{"NotAValue", "x", "expected value at line 1 column 1"},
        BadInput{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        BadInput{"TrailingCharacters", R"({"format":"pliantora"} x)", "trailing characters at line 1 column 24"},
        BadInput{"TooDeep", std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        BadInput{"UnclosedList", "[1,2", "EOF while parsing a list at line 1 column 4"},
        BadInput{"MissingCommaInList", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        BadInput{"MissingColon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        BadInput{"MissingCommaInObject", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        BadInput{"KeyNotAString", "{1:2}", "key must be a string at line 1 column 2"},
        BadInput{"TrailingComma", "[1,]", "trailing comma at line 1 column 4"},
        BadInput{"UnclosedString", "\"abc", "EOF while parsing a string at line 1 column 4"},
        BadInput{"ControlCharacter", "\"a\x01\"",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        BadInput{"InvalidEscape", R"("\x")", "invalid escape at line 1 column 3"},
        BadInput{"LoneSurrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        BadInput{"TwoLeadingSurrogates", R"("\ud800\ud800")",
                 "lone leading surrogate in hex escape at line 1 column 13"},
        BadInput{"LeadingSurrogateAtTheEnd", R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        // Bytes that are not UTF-8 are not JSON; the position is the sequence's first byte.
        BadInput{"NotUtf8", "\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        BadInput{"TruncatedSequence", "\"\xE4\xB8\"", "invalid unicode code point at line 1 column 2"},
        BadInput{"EncodedSurrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        BadInput{"OverlongSlash", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        BadInput{"PastTheLastCodePoint", "\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
        BadInput{"NotUtf8InAKey", "{\"\xFF\":1}", "invalid unicode code point at line 1 column 3"},
        BadInput{"NotUtf8AtTheEnd", "\"\xE4", "invalid unicode code point at line 1 column 2"},
        BadInput{"LeadingZero", "01", "invalid number at line 1 column 2"},
        BadInput{"NumberOutOfRange", "1e400", "number out of range at line 1 column 5"},
        BadInput{"TruncatedLiteral", "tru", "EOF while parsing a value at line 1 column 3"},
        BadInput{"PositionOnALaterLine", "{\n  \"a\": 1,\n  \"b\": ]\n}", "expected value at line 3 column 8"},
        BadInput{"FormFeedIsNoWhiteSpace", "{} \f", "trailing characters at line 1 column 4"}),
    pliantora::testing::ByLabel());

// The limit is 127 open brackets or braces. The 128th is refused among the error cases, so both
// sides of the boundary are covered.
TEST(JsonReader, AcceptsNestingUpToTheLimit) {
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_json(deep).ok());
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(read_json(objects).ok());
}

TEST(JsonReader, KeepsKeyOrderAndTellsIntegersFromFloats) {
  // The number big is 2^64 - 1, the largest unsigned 64-bit integer. One more no longer fits and
  // becomes a float, written back in rounded form, while 1.0 remains a float although its value is
  // whole.
  auto r = read_json(R"( {"z":1,"a":1.0,"m":-5,"big":18446744073709551615,"huge":18446744073709551616} )");
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& v = r.value();
  EXPECT_EQ(pliantora::write_json(v),
            R"({"z":1,"a":1.0,"m":-5,"big":18446744073709551615,"huge":1.8446744073709552e+19})");
  EXPECT_TRUE(v["z"].is_number_unsigned());
  EXPECT_TRUE(v["a"].is_number_float());
  EXPECT_TRUE(v["m"].is_number_integer());
}

TEST(JsonReader, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  auto small = read_json(R"({"format":"x","b":2,"format":"pliantora"})");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(pliantora::write_json(small.value()), R"({"format":"pliantora","b":2})");

  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Adds a 41st member with a key that is already there: the object keeps 40 entries and k3 takes
  // the later value.
  many += "\"k3\":\"again\"}";
  auto big = read_json(many);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.value().size(), 40u);
  EXPECT_EQ(big.value()["k3"], "again");
  EXPECT_EQ(big.value().begin().key(), "k0");
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  auto r = read_json(R"("a\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00")");
  ASSERT_TRUE(r.ok()) << r.error();
  // The pair d83d de00 combines to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8.
  EXPECT_EQ(r.value().get<std::string>(), "a\"\\/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // After a leading surrogate a second escape has to follow. The first one fills columns 2 to 7,
  // so the x at 8 is reported.
  EXPECT_EQ(read_json(R"("\ud83dx")").error(), "unexpected end of hex escape at line 1 column 8");
}

TEST(JsonReader, TakesWellFormedUtf8AsItIs) {
  const std::string text = "\"盒 \xF0\x9F\x93\xA6 \xC3\xA9 \xEF\xBF\xBD end\"";
  auto r = read_json(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(pliantora::write_json(r.value()), text);
}

TEST(JsonReader, WriterIsCompactUtf8) {
  // Blanks between tokens are dropped and the name stays as raw UTF-8, but the control character
  // is escaped again, as JSON does not allow it bare in a string.
  auto r = read_json("{ \"名\" : [ true , null , \"a\\u0001\" ] }");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pliantora::write_json(r.value()), "{\"名\":[true,null,\"a\\u0001\"]}");
}

}  // namespace
