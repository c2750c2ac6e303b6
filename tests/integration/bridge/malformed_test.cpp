// Messages and arguments that are not a call of the bridge's own form: refused with a clear error
// before anything runs.
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "bridge_internal.h"
#include "bridge_world.h"

namespace bridge_test {
namespace {

using platform::WindowPage;
namespace bridge = platform::linux_backend::bridge;

class Malformed : public BridgeTest {};

// Posts a message made by the expression (with `token`, the page's own) from the bridge's world, the
// only place that can post at all, and answers the text of the refusal (or "answered").
std::string post_from_world(WebKitWebView* view, const std::string& expression) {
  Json outcome =
      run_js(view, R"(
    try {
      await window.webkit.messageHandlers.korvenwyld.postMessage(eval(expression));
      return 'answered';
    } catch (error) {
      return error.message;
    })",
             {{"expression", expression}, {"token", bridge::view_state(view)->token}}, bridge::kWorld);
  return outcome.is_string() ? outcome.get<std::string>() : outcome.dump();
}

TEST_F(Malformed, MessagesWithoutTheCallShapeOrTheTokenAreRefused) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  struct Case {
    const char* expression;
    const char* refusal;
  };
  const Case cases[] = {
      {"42", "the message is not text"},
      {"null", "the message is not text"},
      {"({token, cmd: 'echo', args: '{}'})", "the message is not text"},
      {"'echo\\na{}'", "it does not come from the page now shown"},
      {"'0'.repeat(32) + 'echo\\na{}'", "it does not come from the page now shown"},
      {"token + 'echo'", "`args` must be JSON text of an object"},
      {"token + 'echo\\nq{}'", "`args` must be JSON text of an object"},
      {"token + 'echo\\na[]'", "`args` must be JSON text of an object"},
      {"token + '\\na{}'", "`cmd` is empty"},
      {"token + 'echo\\nb!!'", "`bytes` must be Base64 text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post_from_world(main.view, c.expression), std::string("invalid bridge call: ") + c.refusal)
        << c.expression;
  }
  EXPECT_TRUE(handled_calls().empty());
  // The page itself has no way to post: the handler is not in its world.
  EXPECT_EQ(run_js(main.view, "return typeof (window.webkit && window.webkit.messageHandlers.korvenwyld);"),
            "undefined");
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

TEST_F(Malformed, AFrameInsideAnAdmittedPageHasNoBridgeOfItsOwn) {
  Page main = open("main-", WindowPage::packaged("frames.html"));
  ASSERT_TRUE(pump_until([&] {
    return run_js(main.view, R"(
      const inner = document.getElementById('inner').contentWindow;
      return inner.document.readyState === 'complete' && inner.location.pathname === '/inner.html';)") ==
           true;
  }));
  // The page scripts run in the top frame only, and no frame can post to the program.
  EXPECT_EQ(run_js(main.view, R"(
    const inner = document.getElementById('inner').contentWindow;
    return [typeof inner.__KORVENWYLD__, typeof (inner.webkit && inner.webkit.messageHandlers.korvenwyld)];)"),
            Json::array({"undefined", "undefined"}));
  EXPECT_EQ(run_js(main.view, "return typeof window.__KORVENWYLD__;"), "object");
  EXPECT_TRUE(invoke(main.view, "echo"));
}

}  // namespace
}  // namespace bridge_test
