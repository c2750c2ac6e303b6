// Reading posted calls: what reaches the admission check and the handlers, and what is refused.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge_call.h"
#include "bridge_internal.h"

namespace {

using platform::Json;
using platform::linux_backend::bridge::kMaxCallBytes;
using platform::linux_backend::bridge::PostedCall;
using platform::linux_backend::bridge::read_args;
using platform::linux_backend::bridge::read_call;

// The two tokens have the same length, so a refusal of OTHER comes from its characters and not its
// size.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOtherToken[] = "fedcba9876543210fedcba9876543210";

class CallReading : public ::testing::Test {
 protected:
  // TOKEN and OTHER become globals of a fresh JavaScript context, so test scripts can build
  // messages from them.
  CallReading() : context_(jsc_context_new()) {
    for (auto [name, value] : {std::pair{"TOKEN", kToken}, std::pair{"OTHER", kOtherToken}}) {
      g_autoptr(JSCValue) text = jsc_value_new_string(context_, value);
      jsc_context_set_value(context_, name, text);
    }
  }
  // gtest runs TearDown before the destructor, so the values are released while their context
  // still exists.
  ~CallReading() override { g_object_unref(context_); }

  // A message built by script, as the bridge's world would post it.
  JSCValue* message(const std::string& script) {
    // The parentheses make an object literal such as {token: ...} parse as an expression instead
    // of a block.
    JSCValue* value = jsc_context_evaluate(context_, ("(" + script + ")").c_str(), -1);
    EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << script;
    values_.push_back(value);
    return value;
  }

  // The arguments of a call to "x" posted as this script's text.
  platform::Result<platform::linux_backend::bridge::CallArgs> args_of(const std::string& arguments) {
    // Each message is the token, the command, a line break, then a marker letter: 'a' for JSON
    // text, 'b' for Base64.
    auto call = read_call(message("TOKEN + 'x\\n' + " + arguments), kToken);
    if (!call) return call.error();
    return read_args(*call);
  }

  void TearDown() override {
    for (JSCValue* value : values_) g_object_unref(value);
  }

  JSCContext* context_;
  std::vector<JSCValue*> values_;
};

TEST_F(CallReading, AcceptsAWellFormedCallWithItsArgumentsInOrder) {
  JSCValue* posted = message(
      "TOKEN + 'set-presence\\na' + JSON.stringify({now: 'Write', id: 7, nested: {b: [1, null], a: 2}})");
  auto call = read_call(posted, kToken);
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->command(), "set-presence");
  auto args = read_args(*call);
  ASSERT_TRUE(args) << args.error().message;
  EXPECT_FALSE(args->raw_bytes);
  EXPECT_EQ(platform::to_compact(args->json), R"({"now":"Write","id":7,"nested":{"b":[1,null],"a":2}})");

  // The command name ends at the last line break; a name may hold one, the arguments never do.
  auto odd = read_call(message("TOKEN + 'odd\\nname\\na{\"s\":\"a\\\\nb\"}'"), kToken);
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(odd->command(), "odd\nname");
  EXPECT_EQ(read_args(*odd)->json, Json({{"s", "a\nb"}}));
}

TEST_F(CallReading, RefusesMessagesWithoutTheShapeOrTheDocumentsToken) {
  struct Case {
    const char* script;
    const char* reason;
  };
  // The cases check in order: a message that is not a string, then a token that is missing,
  // different, cut short or in another case, then a missing line break, then an empty name.
  const Case cases[] = {
      {"42", "the message is not text"},
      {"null", "the message is not text"},
      {"({token: TOKEN, cmd: 'set-presence', args: '{}'})", "the message is not text"},
      {"[TOKEN, 'set-presence', '{}']", "the message is not text"},
      {"new Uint8Array([1, 2])", "the message is not text"},
      {"''", "it does not come from the page now shown"},
      {"'set-presence\\na{}'", "it does not come from the page now shown"},
      {"OTHER + 'set-presence\\na{}'", "it does not come from the page now shown"},
      {"TOKEN.slice(1) + 'set-presence\\na{}'", "it does not come from the page now shown"},
      {"TOKEN.toUpperCase() + 'set-presence\\na{}'", "it does not come from the page now shown"},
      {"TOKEN", "`args` must be JSON text of an object"},
      {"TOKEN + 'set-presence'", "`args` must be JSON text of an object"},
      {"TOKEN + '\\na{}'", "`cmd` is empty"},
  };
  for (const Case& c : cases) {
    auto call = read_call(message(c.script), kToken);
    ASSERT_FALSE(call) << c.script;
    EXPECT_EQ(call.error().message, std::string("invalid bridge call: ") + c.reason) << c.script;
  }
}

TEST_F(CallReading, NoTokenMatchesWhenNoneWasMade) {
  // With an empty expected token, every message is refused, including one with no token and one
  // carrying the real token.
  for (const char* script : {"'set-presence\\na{}'", "TOKEN + 'set-presence\\na{}'"}) {
    auto call = read_call(message(script), "");
    ASSERT_FALSE(call) << script;
    EXPECT_EQ(call.error().message, "invalid bridge call: it does not come from the page now shown");
  }
}

TEST_F(CallReading, RefusesArgumentsThatAreNotAnObject) {
  // The refused forms include no marker ('{}'), an unknown marker ('x{}'), a marker with nothing
  // after it, valid JSON that is not an object, cut-off JSON and two objects in a row.
  for (const char* arguments : {"''", "'{}'", "'a'", "'a[1, 2]'", "'a\"text\"'", "'anull'", "'a{\"a\": '",
                                "'a{} {}'", "'aundefined'", "'x{}'"}) {
    auto read = args_of(arguments);
    ASSERT_FALSE(read) << arguments;
    EXPECT_EQ(read.error().message, "invalid bridge call: `args` must be JSON text of an object")
        << arguments;
  }
}

TEST_F(CallReading, ReadsBytesFromBase64) {
  struct Case {
    const char* bytes;
    std::optional<std::vector<uint8_t>> expected;  // nothing: refused
  };
  // Refusal covers missing padding, a character outside the Base64 alphabet and trailing
  // whitespace. An empty text gives zero bytes.
  const Case cases[] = {
      {"'AAH/'", std::vector<uint8_t>{0, 1, 255}},
      {"''", std::vector<uint8_t>{}},
      {"'AQ=='", std::vector<uint8_t>{1}},
      {"'AQ'", std::nullopt},
      {"'A*=='", std::nullopt},
      {"'AAH/ '", std::nullopt},
      {"'{}'", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = args_of(std::string("'b' + ") + c.bytes);
    ASSERT_EQ(bool(read), c.expected.has_value()) << c.bytes;
    if (!read) {
      EXPECT_EQ(read.error().message, "invalid bridge call: `bytes` must be Base64 text") << c.bytes;
      continue;
    }
    EXPECT_TRUE(read->raw_bytes) << c.bytes;
    ASSERT_TRUE(read->json.is_binary()) << c.bytes;
    EXPECT_EQ(std::vector<uint8_t>(read->json.get_binary()), *c.expected) << c.bytes;
  }
}

TEST_F(CallReading, RefusesCallsLargerThanTheLimit) {
  const std::string max = std::to_string(kMaxCallBytes);
  struct Case {
    std::string arguments;
    bool accepted;
  };
  // The command "x" takes one byte of the limit.
  const Case cases[] = {
      {"'a' + JSON.stringify({s: 'a'.repeat(" + max + " - 9)})", true},
      {"'a' + JSON.stringify({s: 'a'.repeat(" + max + " - 8)})", false},
      // 'YWFh' is three bytes.
      {"'b' + 'YWFh'.repeat((" + max + " - 1) / 3)", true},
      {"'b' + 'YWFh'.repeat((" + max + " + 2) / 3)", false},
  };
  for (const Case& c : cases) {
    auto read = args_of(c.arguments);
    EXPECT_EQ(bool(read), c.accepted) << c.arguments;
    // The message is checked only when a case that should be refused really is refused, so an
    // unexpected acceptance fails only on the line above.
    if (!c.accepted && !read) {
      EXPECT_EQ(read.error().message, "invalid bridge call: the call is larger than 4194304 bytes");
    }
  }
  // read_call itself refuses a command name longer than the limit, before any arguments are read.
  auto long_name = read_call(message("TOKEN + 'x'.repeat(" + max + " + 1) + '\\na{}'"), kToken);
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().message, "invalid bridge call: the call is larger than 4194304 bytes");
}

}  // namespace
