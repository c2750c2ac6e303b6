// Messages that do not come from the top frame's bridge script: refused with a clear error before
// anything runs.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace bridge_test {
namespace {

using platform::WindowPage;

class Malformed : public BridgeTest {};

// Posts a message made by the expression straight to the channel, as a hostile page could, and
// answers the text of the refusal (or "answered" when it was not refused).
std::string post_from(WebKitWebView* view, const std::string& frame, const std::string& expression) {
  Json outcome = run_js(view, R"(
    const target = frame === 'top' ? window : document.getElementById(frame).contentWindow;
    try {
      await target.webkit.messageHandlers.korvenwyld.postMessage(target.eval(expression));
      return 'answered';
    } catch (error) {
      return typeof error.message === 'string' ? error.message : String(error);
    })",
                        {{"frame", frame}, {"expression", expression}});
  return outcome.is_string() ? outcome.get<std::string>() : outcome.dump();
}

TEST_F(Malformed, MessagesWithoutTheCallShapeOrKeyAreRefused) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  struct Case {
    const char* expression;
    const char* refusal;
  };
  const Case cases[] = {
      {"'echo'", "invalid bridge call: the message is not an object"},
      {"42", "invalid bridge call: the message is not an object"},
      {"null", "invalid bridge call: the message is not an object"},
      {"['echo', '{}']", "invalid bridge call: the message is not an object"},
      {"({cmd: 'echo', args: '{}'})", "invalid bridge call: the call key is missing or wrong"},
      {"({key: 'guess', cmd: 'echo', args: '{}'})", "invalid bridge call: the call key is missing or wrong"},
      {"({key: '__KORVENWYLD_CALL_KEY__', cmd: 'echo', args: '{}'})",
       "invalid bridge call: the call key is missing or wrong"},
  };
  for (const Case& c : cases) EXPECT_EQ(post_from(main.view, "top", c.expression), c.refusal) << c.expression;
  EXPECT_TRUE(handled_calls().empty());
}

TEST_F(Malformed, BadArgumentsThroughTheBridgeScriptAreRefused) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  Json outcome = run_js(main.view, R"(
    const invoke = window.__KORVENWYLD__.core.invoke;
    const refusal = async (args) => {
      try {
        await invoke('echo', args);
        return 'answered';
      } catch (error) {
        return error;
      }
    };
    const circular = {};
    circular.self = circular;
    return [await refusal('text'), await refusal([1, 2]), await refusal(circular),
            await refusal({ big: 'x'.repeat(5 * 1024 * 1024) })];)");
  ASSERT_TRUE(outcome.is_array()) << outcome.dump();
  EXPECT_EQ(outcome[0], "invalid bridge call: `args` must be JSON text of an object");
  EXPECT_EQ(outcome[1], "invalid bridge call: `args` must be JSON text of an object");
  EXPECT_TRUE(outcome[2].is_string() && outcome[2].get<std::string>().find("JSON") != std::string::npos)
      << outcome[2];
  EXPECT_EQ(outcome[3], "invalid bridge call: the call is larger than 4194304 bytes");
  EXPECT_TRUE(handled_calls().empty());
}

TEST_F(Malformed, AFrameInsideAnAdmittedPageCannotCall) {
  Page main = open("main-", WindowPage::packaged("frames.html"));
  ASSERT_TRUE(pump_until([&] {
    return run_js(main.view, R"(
      const inner = document.getElementById('inner').contentWindow;
      return inner.document.readyState === 'complete' && inner.location.pathname === '/inner.html';)") ==
           true;
  }));
  // The page scripts run in the top frame only.
  EXPECT_EQ(run_js(main.view, "return typeof document.getElementById('inner').contentWindow.__KORVENWYLD__;"),
            "undefined");
  EXPECT_EQ(run_js(main.view, "return typeof window.__KORVENWYLD__;"), "object");
  // Whatever the frame sends lacks the key.
  for (const char* expression : {"({cmd: 'echo', args: '{}'})", "({key: '', cmd: 'echo', args: '{}'})",
                                 "({key: 'guess', cmd: 'plugin:app|version', args: '{}'})"}) {
    EXPECT_EQ(post_from(main.view, "inner", expression),
              "invalid bridge call: the call key is missing or wrong")
        << expression;
  }
  EXPECT_TRUE(handled_calls().empty());
  // The top frame of the same page still calls.
  EXPECT_TRUE(invoke(main.view, "echo"));
}

}  // namespace
}  // namespace bridge_test
