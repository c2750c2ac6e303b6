// Pages that attack the bridge: a page that tampers with its own globals before and after the
// bridge's script runs, frames of another origin and sandboxed frames inside an admitted page, and
// calls and events of a page that has been replaced.
#include <gtest/gtest.h>

#include <set>

#include "bridge.h"
#include "bridge_fixture.h"
#include "bridge_internal.h"
#include "bridge_world.h"

namespace bridge_test {
namespace {

using platform::WindowPage;
namespace bridge = platform::linux_backend::bridge;

// Keeps in window.loot every text that the page's own script can get its hands on while the bridge
// works: through setters and getters on Object.prototype for every name a bridge might use, and
// through wrapped JSON, Promise, postMessage, event dispatch, events and text operations.
constexpr char kTamper[] = R"js((() => {
  const loot = window.loot = window.loot || [];
  const seen = new Set(loot);
  const keep = (value) => {
    if (typeof value === 'string') {
      if (!seen.has(value)) {
        seen.add(value);
        loot.push(value.slice(0, 4096));
      }
    } else if (value !== null && typeof value === 'object') {
      try {
        for (const key of Reflect.ownKeys(value)) {
          const own = Reflect.getOwnPropertyDescriptor(value, key);
          if (own && typeof own.value === 'string') keep(own.value);
        }
      } catch (error) {}
    }
  };
  const stored = new WeakMap();
  for (const name of ['key', 'cmd', 'args', 'bytes', 'token', 'detail', 'id', 'body', 'message', 'payload',
                      'handler', 'resolve', 'reject', 'relatedTarget', 'bubbles', 'cancelable', 'composed',
                      'then', 'data', 'result', 'error', 'channel', 'korvenwyld']) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() {
        keep(this);
        const own = stored.get(this);
        return own && own[name];
      },
      set(value) {
        keep(this);
        keep(value);
        if (!stored.has(this)) stored.set(this, {});
        stored.get(this)[name] = value;
      },
    });
  }
  const wrap = (holder, name) => {
    const original = holder && holder[name];
    if (typeof original !== 'function') return;
    holder[name] = function (...args) {
      keep(this);
      args.forEach(keep);
      const result = Reflect.apply(original, this, args);
      keep(result);
      return result;
    };
  };
  wrap(JSON, 'stringify');
  wrap(JSON, 'parse');
  wrap(window, 'postMessage');
  wrap(MessagePort.prototype, 'postMessage');
  wrap(EventTarget.prototype, 'dispatchEvent');
  wrap(EventTarget.prototype, 'addEventListener');
  wrap(Promise.prototype, 'then');
  wrap(String.prototype, 'indexOf');
  wrap(String.prototype, 'slice');
  wrap(window, 'btoa');
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers) for (const name of ['korvenwyld', ...Object.keys(handlers)]) wrap(handlers[name], 'postMessage');
  const detail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail');
  Object.defineProperty(CustomEvent.prototype, 'detail', {
    configurable: true,
    get() {
      const value = detail.get.call(this);
      keep(value);
      return value;
    },
  });
  const NativePromise = window.Promise;
  window.Promise = class extends NativePromise {
    constructor(executor) {
      super((resolve, reject) => executor((value) => (keep(value), resolve(value)),
                                          (error) => (keep(error), reject(error))));
    }
  };
  const NativeCustomEvent = window.CustomEvent;
  window.CustomEvent = class extends NativeCustomEvent {
    constructor(type, init) {
      keep(type);
      keep(init);
      super(type, init);
    }
  };
  return 'tampering';
})())js";

class HostilePages : public BridgeTest {
 protected:
  // Opens the page with kTamper run before the bridge's scripts, and again once it has loaded.
  Page open_tampering(const std::string& url) {
    Page page = open("main-", WindowPage::remote(url));
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(page.view);
    webkit_user_content_manager_remove_all_scripts(manager);
    WebKitUserScript* tamper =
        webkit_user_script_new(kTamper, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, tamper);
    webkit_user_script_unref(tamper);
    for (WebKitUserScript* script : app().state<bridge::BridgeState>()->scripts) {
      webkit_user_content_manager_add_script(manager, script);
    }
    webkit_web_view_reload(page.view);
    EXPECT_TRUE(pump_until([&] { return run_js(page.view, "return window.loot !== undefined;") == true; }));
    EXPECT_EQ(run_js(page.view, std::string("return ") + kTamper + ";"), "tampering");
    return page;
  }
};

std::string token_of(WebKitWebView* view) { return bridge::view_state(view)->token; }

TEST_F(HostilePages, ATamperingPageLearnsNothingThatLetsAFrameOrAnotherPageCall) {
  Page web = open_tampering(web_host_url("/page"));
  Page elsewhere = open_tampering(elsewhere_url("/page"));

  // The page's own calls still work, whatever it did to its globals; the other page's are refused.
  Json calls = run_js(web.view, R"(
    const bridge = window.__KORVENWYLD__;
    const received = [];
    await bridge.event.listen('tick', (message) => received.push(message.payload));
    const answers = [await bridge.core.invoke('echo', {now: 'Write', id: 7}),
                     await bridge.core.invoke('echo', new Uint8Array([1, 2]))];
    window.received = received;
    return answers;)");
  EXPECT_EQ(calls,
            Json::parse(R"([{"args":{"now":"Write","id":7},"raw":false,"window":")" + web.window.label() +
                        R"("},{"args":2,"raw":true,"window":")" + web.window.label() + R"("}])"));
  ASSERT_TRUE(bridge::emit(app(), "tick", "tock"));
  EXPECT_TRUE(
      pump_until([&] { return run_js(web.view, "return window.received;") == Json::array({"tock"}); }));
  EXPECT_EQ(run_js(elsewhere.view, R"(
    try {
      await window.__KORVENWYLD__.core.invoke('echo', {now: 'Write'});
      return 'answered';
    } catch (error) {
      return error;
    })"),
            "Command echo not allowed by ACL");

  // Neither page can see the program's message handler, nor any token of any page.
  for (const Page* page : {&web, &elsewhere}) {
    EXPECT_EQ(
        run_js(page->view, "return typeof (window.webkit && window.webkit.messageHandlers.korvenwyld);"),
        "undefined");
  }
  Json loot = Json::array();
  for (const Page* page : {&web, &elsewhere}) {
    for (const Json& text : run_js(page->view, "return window.loot;")) loot.push_back(text);
  }
  ASSERT_TRUE(std::any_of(loot.begin(), loot.end(), [](const Json& text) {
    return text.get<std::string>().find("Write") != std::string::npos;
  })) << "the tampering saw nothing of the calls, so the test proves nothing";
  for (const std::string& token : {token_of(web.view), token_of(elsewhere.view)}) {
    ASSERT_EQ(token.size(), bridge::kDocumentTokenBytes);
    for (const Json& text : loot) EXPECT_EQ(text.get<std::string>().find(token), std::string::npos) << text;
  }

  // A frame of another origin and a sandboxed frame inside the admitted page try all of it.
  const size_t handled_before = handled_calls().size();
  Json attempts = run_js(web.view, R"(
    const loot = JSON.parse(lootText);
    const attempted = (frame) => new Promise((done) => {
      addEventListener('message', function listener(message) {
        if (message.source !== frame.contentWindow) return;
        if (message.data.type === 'ready') frame.contentWindow.postMessage({type: 'loot', loot}, '*');
        if (message.data.type !== 'attempts') return;
        removeEventListener('message', listener);
        done(message.data);
      });
    });
    const crossOrigin = document.createElement('iframe');
    crossOrigin.src = attackerUrl;
    const sandboxed = document.createElement('iframe');
    sandboxed.sandbox = 'allow-scripts';
    sandboxed.srcdoc = '<script>' + attackerScript + '<' + '/script>';
    const reports = [attempted(crossOrigin), attempted(sandboxed)];
    document.body.append(crossOrigin, sandboxed);
    return await Promise.all(reports);)",
                         {{"lootText", loot.dump()},
                          {"attackerUrl", elsewhere_url("/attacker")},
                          {"attackerScript", std::string(kAttackerScript)}});
  const Json nothing = {{"type", "attempts"}, {"handlers", Json::array()}, {"tried", 0},
                        {"answered", 0},      {"bridge", false},           {"document", false}};
  EXPECT_EQ(attempts, Json::array({nothing, nothing}));
  EXPECT_EQ(handled_calls().size(), handled_before);
}

TEST_F(HostilePages, ACallOrAnEventOfAPageThatHasGoneDoesNotReachTheNextOne) {
  Page page = open("main-", WindowPage::remote(web_host_url("/page")));
  const std::string gone = token_of(page.view);
  const std::string packaged = bridge::packaged_url("other.html");
  ASSERT_TRUE(page.window.navigate(packaged));
  ASSERT_TRUE(wait_loaded(page.view, packaged));
  const std::string now = token_of(page.view);
  ASSERT_NE(gone, now);

  // The bridge's world posts as the gone page's late message would arrive: after the next page
  // committed, which may call what the gone one could not.
  auto post = [&](const std::string& token) {
    return run_js(page.view, R"(
      try {
        return await window.webkit.messageHandlers.korvenwyld.postMessage(message);
      } catch (error) {
        return error.message;
      })",
                  {{"message", token + "fail\na{}"}}, bridge::kWorld);
  };
  EXPECT_EQ(post(gone), "invalid bridge call: it does not come from the page now shown");
  EXPECT_TRUE(handled_calls().empty());
  EXPECT_EQ(post(now), "it failed on purpose");
  EXPECT_EQ(handled_calls().size(), 1u);

  // An event that was on its way to the gone page's listener finds the new page's one of the same
  // id and name, and is dropped; the new page's own events arrive.
  EXPECT_EQ(run_js(page.view, R"(
    window.received = [];
    await window.__KORVENWYLD__.event.listen('tick', (message) => received.push(message.payload));
    return 'listening';)"),
            "listening");
  bridge::deliver_to_document(page.view, gone, R"(["tick","for the gone page",[1]])");
  ASSERT_TRUE(bridge::emit(app(), "tick", "for this page"));
  EXPECT_TRUE(pump_until([&] { return run_js(page.view, "return window.received;").size() == 1; }));
  EXPECT_EQ(run_js(page.view, "return window.received;"), Json::array({"for this page"}));
}

}  // namespace
}  // namespace bridge_test
