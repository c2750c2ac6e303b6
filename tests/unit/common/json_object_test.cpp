// Reading the JSON text of a call's arguments: exactly one object, keys in the order written, a
// repeated key in its first place with its last value, as nlohmann's own reader gives.
#include "json_object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using platform::Json;
using platform::parse_json_object;

// The object nlohmann's own reader makes of text, or nothing when it is not one.
std::optional<Json> reference(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string many_keys(int count, int repeat_every) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    const int key = repeat_every > 0 && i % repeat_every == repeat_every - 1 ? i / 2 : i;
    text += (i ? ",\"k" : "\"k") + std::to_string(key) + "\":" + std::to_string(i);
  }
  return text + "}";
}

TEST(JsonObject, ReadsWhatTheReferenceReaderReads) {
  const std::string texts[] = {
      "{}",
      " {\"now\": \"Write\", \"id\": 7, \"nested\": {\"b\": [1, null, {\"z\": true}], \"a\": 2.5}} ",
      R"({"s": "\u00e9\ud83d\ude00\n", "big": 18446744073709551615, "neg": -9223372036854775808})",
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"a": {"x": 1}, "a": [2], "b": {"c": 1, "c": {"d": 1, "d": 2}}})",
      R"({"": 1, "": 2})",
      R"({"deep": [[[[[[[[[[{"k": [{}]}]]]]]]]]]]})",
      many_keys(20, 0),
      many_keys(20, 3),
      many_keys(5000, 7),
  };
  for (const std::string& text : texts) {
    std::optional<Json> read = parse_json_object(text);
    ASSERT_TRUE(read) << text.substr(0, 200);
    EXPECT_EQ(*read, *reference(text)) << text.substr(0, 200);
    EXPECT_EQ(read->dump(), reference(text)->dump()) << text.substr(0, 200);
  }
  EXPECT_EQ(parse_json_object(R"({"a": 1, "b": 2, "a": 3})")->dump(), R"({"a":3,"b":2})");
}

TEST(JsonObject, RefusesAnythingButOneObject) {
  const std::string texts[] = {
      "",
      "[]",
      "[{}]",
      "1",
      "\"{}\"",
      "null",
      "{",
      "{} {}",
      "{}x",
      "{\"a\":}",
      "{\"a\" 1}",
      "{a: 1}",
      "{\"a\": 1,}",
      "{\"a\": [1, 2}",
      "{\"a\": \"\xff\"}",
      "{\"a\": NaN}",
      "{\"a\": 01}",
      "{\"a\": 1} // note",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_json_object(text)) << text;
    EXPECT_FALSE(reference(text)) << text;
  }
}

// A page's JSON writer sends a string that holds half of a surrogate pair (a title cut in the middle
// of an emoji) as a lone escape; the call is read with U+FFFD in its place rather than refused.
TEST(JsonObject, ReadsALoneSurrogateEscapeAsTheReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"now": "Fix \ud83d"})", "Fix \xEF\xBF\xBD"},
      {R"({"now": "\uDE00 and \ud83d\ude00"})", "\xEF\xBF\xBD and \xF0\x9F\x98\x80"},
      {R"({"now": "\ud83d\ud83d\ude00\ud800"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {R"({"now": "\ud83d\n\udc00"})", "\xEF\xBF\xBD\n\xEF\xBF\xBD"},
      // An escaped backslash followed by text is no escape.
      {R"({"now": "\\ud83d"})", "\\ud83d"},
  };
  for (const auto& [text, now] : cases) {
    std::optional<Json> read = parse_json_object(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ((*read)["now"], now) << text;
  }
  EXPECT_EQ(parse_json_object(R"({"\ud800": 1})")->dump(), "{\"\xEF\xBF\xBD\":1}");
  EXPECT_FALSE(parse_json_object(R"({"now": "\ud83d\u12"})"));
  EXPECT_FALSE(parse_json_object(R"({"now": \ud83d})"));
}

TEST(JsonObject, DeepNestingCostsNoStack) {
  const int depth = 200'000;
  const std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  std::optional<Json> read = parse_json_object(text);
  ASSERT_TRUE(read);
  EXPECT_TRUE((*read)["a"].is_array());
}

}  // namespace
