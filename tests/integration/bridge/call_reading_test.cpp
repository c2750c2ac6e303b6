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
using platform::linux_backend::bridge::read_args;
using platform::linux_backend::bridge::read_command;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class CallReading : public ::testing::Test {
 protected:
  CallReading() : context_(jsc_context_new()) {
    g_autoptr(JSCValue) key = jsc_value_new_string(context_, kKey);
    jsc_context_set_value(context_, "KEY", key);
  }
  ~CallReading() override { g_object_unref(context_); }

  // A message built by script, as a page would post it.
  JSCValue* message(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, ("(" + script + ")").c_str(), -1);
    EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << script;
    values_.push_back(value);
    return value;
  }

  void TearDown() override {
    for (JSCValue* value : values_) g_object_unref(value);
  }

  JSCContext* context_;
  std::vector<JSCValue*> values_;
};

TEST_F(CallReading, AcceptsAWellFormedCallWithItsArgumentsInOrder) {
  JSCValue* call = message(
      "{key: KEY, cmd: 'set-presence', args: JSON.stringify({now: 'Write', id: 7, nested: {b: [1, null], a: "
      "2}})}");
  auto command = read_command(call, kKey);
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(*command, "set-presence");
  auto args = read_args(call, *command);
  ASSERT_TRUE(args) << args.error().message;
  EXPECT_FALSE(args->raw_bytes);
  EXPECT_EQ(platform::to_compact(args->json), R"({"now":"Write","id":7,"nested":{"b":[1,null],"a":2}})");
}

TEST_F(CallReading, RefusesMessagesWithoutTheRightShapeOrKey) {
  struct Case {
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {"'set-presence'", "the message is not an object"},
      {"42", "the message is not an object"},
      {"null", "the message is not an object"},
      {"[KEY, 'set-presence', '{}']", "the message is not an object"},
      {"new Uint8Array([1, 2])", "the message is not an object"},
      {"{cmd: 'set-presence', args: '{}'}", "the call key is missing or wrong"},
      {"{key: 'nope', cmd: 'set-presence', args: '{}'}", "the call key is missing or wrong"},
      {"{key: KEY.slice(1), cmd: 'set-presence', args: '{}'}", "the call key is missing or wrong"},
      {"{key: KEY + '0', cmd: 'set-presence', args: '{}'}", "the call key is missing or wrong"},
      {"{key: 12345, cmd: 'set-presence', args: '{}'}", "the call key is missing or wrong"},
      {"{key: KEY, args: '{}'}", "`cmd` must be a string"},
      {"{key: KEY, cmd: 5, args: '{}'}", "`cmd` must be a string"},
      {"{key: KEY, cmd: '', args: '{}'}", "`cmd` is empty"},
  };
  for (const Case& c : cases) {
    auto command = read_command(message(c.script), kKey);
    ASSERT_FALSE(command) << c.script;
    EXPECT_EQ(command.error().message, std::string("invalid bridge call: ") + c.reason) << c.script;
  }
}

TEST_F(CallReading, NoKeyMatchesWhenNoneWasMade) {
  auto command = read_command(message("{key: '', cmd: 'set-presence', args: '{}'}"), "");
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().message, "invalid bridge call: the call key is missing or wrong");
}

TEST_F(CallReading, RefusesArgumentsThatAreNotAnObject) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"undefined", "`args` must be JSON text of an object"},
      {"{}", "`args` must be JSON text of an object"},
      {"'[1, 2]'", "`args` must be JSON text of an object"},
      {"'\"text\"'", "`args` must be JSON text of an object"},
      {"'null'", "`args` must be JSON text of an object"},
      {"'{\"a\": '", "`args` must be JSON text of an object"},
      {"'{} {}'", "`args` must be JSON text of an object"},
      {"3", "`args` must be JSON text of an object"},
  };
  for (const Case& c : cases) {
    auto read = read_args(message(std::string("{key: KEY, cmd: 'x', args: ") + c.args + "}"), "x");
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error().message, std::string("invalid bridge call: ") + c.reason) << c.args;
  }
}

TEST_F(CallReading, ReadsBytesFromBase64) {
  struct Case {
    const char* bytes;
    std::optional<std::vector<uint8_t>> expected;  // nothing: refused
  };
  const Case cases[] = {
      {"'AAH/'", std::vector<uint8_t>{0, 1, 255}},
      {"''", std::vector<uint8_t>{}},
      {"'AQ=='", std::vector<uint8_t>{1}},
      {"'AQ'", std::nullopt},
      {"'A*=='", std::nullopt},
      {"'AAH/ '", std::nullopt},
      {"42", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    // Bytes count even when arguments are also there.
    auto read =
        read_args(message(std::string("{key: KEY, cmd: 'x', args: '{}', bytes: ") + c.bytes + "}"), "x");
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
    std::string message;
    bool accepted;
  };
  // The command "x" takes one byte of the limit.
  const Case cases[] = {
      {"{key: KEY, cmd: 'x', args: JSON.stringify({s: 'a'.repeat(" + max + " - 9)})}", true},
      {"{key: KEY, cmd: 'x', args: JSON.stringify({s: 'a'.repeat(" + max + " - 8)})}", false},
      // 'YWFh' is three bytes.
      {"{key: KEY, cmd: 'x', bytes: 'YWFh'.repeat((" + max + " - 1) / 3)}", true},
      {"{key: KEY, cmd: 'x', bytes: 'YWFh'.repeat((" + max + " + 2) / 3)}", false},
  };
  for (const Case& c : cases) {
    auto read = read_args(message(c.message), "x");
    EXPECT_EQ(bool(read), c.accepted) << c.message;
    if (!c.accepted && !read) {
      EXPECT_EQ(read.error().message, "invalid bridge call: the call is larger than 4194304 bytes");
    }
  }
  auto long_name = read_command(message("{key: KEY, cmd: 'x'.repeat(" + max + " + 1), args: '{}'}"), kKey);
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().message, "invalid bridge call: the call is larger than 4194304 bytes");
}

}  // namespace
