// The data text of a send: the outer check, the canonical form and the size limit.
#include <gtest/gtest.h>

#include "bridge/send_data.h"
#include "lib/json.h"

using namespace pliantora;

namespace {

// Texts go through the program's own reader, so the checks see the same kinds of number that it
// tells apart, such as 1 and 1.0. The inputs have to be valid JSON, since the result is unwrapped
// unchecked.
Json parse(const std::string& text) { return read_json(text).value(); }

TEST(SendData, TellsTheInteger1FromEveryOtherProtocol) {
  // 1.0 and 1e0 equal 1 in value but are read as floating point, so they are refused. What paths
  // contains is not checked here: [1,{"x":null}] passes. The last case is a string that holds a
  // valid object, and it is not parsed a second time.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"protocol":1,"paths":[]})", true},
      {R"({"paths":[1,{"x":null}],"protocol":1})", true},
      {R"({"protocol":1.0,"paths":[]})", false},
      {R"({"protocol":1e0,"paths":[]})", false},
      {R"({"protocol":"1","paths":[]})", false},
      {R"({"protocol":true,"paths":[]})", false},
      {R"({"protocol":2,"paths":[]})", false},
      {R"({"protocol":-1,"paths":[]})", false},
      {R"({"paths":[]})", false},
      {R"({"protocol":1,"paths":{}})", false},
      {R"({"protocol":1,"paths":null})", false},
      {R"({"protocol":1})", false},
      {"null", false},
      {"[1,[]]", false},
      {R"("{\"protocol\":1,\"paths\":[]}")", false},
  };
  for (const auto& [text, ok] : cases) {
    auto r = bridge::send_data_text(parse(text));
    EXPECT_EQ(bool(r), ok) << text;
    if (!ok) {
      EXPECT_EQ(r.error(), "发送数据格式无效") << text;
    }
  }
}

TEST(SendData, WritesKeysInByteOrderAndNumbersAsTheyWere) {
  // Byte order puts B (0x42) before a (0x61), and ~ (0x7E) before é, whose first UTF-8 byte is
  // 0xC3. Numbers keep their value and kind, not their spelling: 1e300 becomes 1e+300, 12.0 keeps
  // its fraction, and the largest unsigned and smallest signed 64-bit integers are not rounded
  // through a double. NUL is escaped, while U+2028 is written as its raw bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocol":1,"paths":[],"b":0,"a":0,"B":0,"aa":0,"é":0,"~":0})",
       R"({"B":0,"a":0,"aa":0,"b":0,"paths":[],"protocol":1,"~":0,"é":0})"},
      {R"({"protocol":1,"paths":[{"role":"cut","nodes":[{"point":[0.1,-2.5e-7]}],"name":"L/CUT/0","closed":true}]})",
       R"({"paths":[{"closed":true,"name":"L/CUT/0","nodes":[{"point":[0.1,-2.5e-07]}],"role":"cut"}],"protocol":1})"},
      {R"({"protocol":1,"paths":[18446744073709551615,-9223372036854775808,1e300,12.0,0]})",
       R"({"paths":[18446744073709551615,-9223372036854775808,1e+300,12.0,0],"protocol":1})"},
      {R"({"protocol":1,"paths":["tab\tnul\u0000 \u2028 \"q\" \\ 纸"]})",
       "{\"paths\":[\"tab\\tnul\\u0000 \xE2\x80\xA8 \\\"q\\\" \\\\ 纸\"],\"protocol\":1}"},
  };
  for (const auto& [in, out] : cases) {
    auto r = bridge::send_data_text(parse(in));
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(r.value(), out);
    // Whatever the form, it reads back to the same value.
    EXPECT_EQ(nlohmann::json::parse(r.value()), nlohmann::json::parse(in));
  }
}

TEST(SendData, MeasuresTheLimitOnTheTextItWrites) {
  const std::string head = R"({"paths":[],"protocol":1,"x":")";
  // The 2 stands for the closing quote and brace, so the text is exactly n bytes long and already
  // in canonical form.
  auto of_size = [&](std::size_t n) { return head + std::string(n - head.size() - 2, 'a') + "\"}"; };
  // White space the page sent does not count: only the written text does.
  std::string spaced =
      "{ \"x\" : \"" + std::string(20'000'000 - head.size() - 2, 'a') + "\" , \"protocol\" : 1, \"paths\" : [] }";
  auto at_limit = bridge::send_data_text(parse(spaced));
  ASSERT_TRUE(at_limit);
  // Exactly 20,000,000 bytes still pass, although the spaced input was longer. The limit is
  // decimal, not 20 times 1,048,576, and one byte more is refused below.
  EXPECT_EQ(at_limit.value(), of_size(20'000'000));
  auto over = bridge::send_data_text(parse(of_size(20'000'001)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "发送数据超过20MB");
}

}  // namespace
