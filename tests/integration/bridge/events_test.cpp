// Events to pages: listening, delivery to every listening page, stopping, and listeners that go with
// their page.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge.h"
#include "bridge_fixture.h"
#include "bridge_internal.h"

namespace bridge_test {
namespace {

using platform::WindowPage;
namespace bridge = platform::linux_backend::bridge;

// Adds nothing to BridgeTest; events are sent with bridge::emit, a window's emit, or the page's
// plugin:event commands.
class Events : public BridgeTest {};

// Starts recording the events of that name in window.received; answers the listen outcome.
Json listen(WebKitWebView* view, const std::string& event) {
  // The event name is passed as the named script argument name. The stop function that listen
  // resolves to is kept in window.stops under the event name, and a rejected listen returns the
  // rejection itself, so tests compare its text.
  return run_js(view, R"(
    window.received = window.received || [];
    window.stops = window.stops || {};
    try {
      window.stops[name] = await window.__KORVENWYLD__.event.listen(name, (message) => received.push(message));
      return 'listening';
    } catch (error) {
      return error;
    })",
                {{"name", event}});
}

// Gives an empty array for a page that never called listen, since window.received is set up only
// there.
Json received(WebKitWebView* view) { return run_js(view, "return window.received || [];"); }

// Counts the listeners the program keeps for the view, not the page's own handlers; the two can
// differ, as TheWebHostMayListenButNotStop shows.
size_t native_listeners(WebKitWebView* view) { return bridge::view_state(view)->listeners.size(); }

TEST_F(Events, AnEmittedEventReachesEveryListeningPageWithItsPayload) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  Page pill = open("pill-", WindowPage::packaged("index.html"));
  // This page listens to another name and must receive nothing from the emit below.
  Page quiet = open("main-", WindowPage::packaged("index.html"));
  ASSERT_EQ(listen(main.view, "presence-changed"), "listening");
  ASSERT_EQ(listen(pill.view, "presence-changed"), "listening");
  ASSERT_EQ(listen(quiet.view, "something-else"), "listening");

  // Texts that would break a payload pasted into code.
  const Json payload = {
      {"id", 7}, {"now", "a \"quoted\" </script> \\ ' \u2028 ${x} — task"}, {"stop_at", nullptr}};
  ASSERT_TRUE(bridge::emit(app(), "presence-changed", payload));
  // Each delivered message is an object with the event name and the payload, and each listening
  // page gets exactly one.
  const Json expected = Json::array({{{"event", "presence-changed"}, {"payload", payload}}});
  EXPECT_TRUE(pump_until([&] { return received(main.view) == expected && received(pill.view) == expected; }))
      << received(main.view) << received(pill.view);
  EXPECT_EQ(received(quiet.view), Json::array());
}

TEST_F(Events, EventsSentThroughAWindowReachPagesInOtherWindows) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  Page pill = open("pill-", WindowPage::packaged("index.html"));
  ASSERT_EQ(listen(pill.view, "presence-done"), "listening");
  // Emitting through the main window still reaches the pill page, so an emit is not limited to the
  // sender's window.
  ASSERT_TRUE(main.window.emit("presence-done", {{"id", 3}}));
  EXPECT_TRUE(pump_until([&] { return received(pill.view).size() == 1; }));
  EXPECT_EQ(received(pill.view)[0]["payload"], Json({{"id", 3}}));
}

TEST_F(Events, PagesEmitToAllOrToOneWindow) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  Page first = open("pill-", WindowPage::packaged("index.html"));
  Page second = open("pill-", WindowPage::packaged("index.html"));
  // All three pages listen to "note"; which of them receive each emit tells the two commands
  // apart.
  for (const Page& page : {main, first, second}) ASSERT_EQ(listen(page.view, "note"), "listening");

  // An emit to all also reaches the page that sent it.
  ASSERT_TRUE(invoke(main.view, "plugin:event|emit", {{"event", "note"}, {"payload", "to all"}}));
  EXPECT_TRUE(pump_until([&] {
    return received(main.view).size() == 1 && received(first.view).size() == 1 &&
           received(second.view).size() == 1;
  }));
  // emit_to takes its target either as a bare label or as an object of kind Window with a label;
  // the second call has no payload, which arrives as null.
  ASSERT_TRUE(invoke(main.view, "plugin:event|emit_to",
                     {{"target", first.window.label()}, {"event", "note"}, {"payload", "to one"}}));
  ASSERT_TRUE(
      invoke(main.view, "plugin:event|emit_to",
             {{"target", {{"kind", "Window"}, {"label", second.window.label()}}}, {"event", "note"}}));
  EXPECT_TRUE(
      pump_until([&] { return received(first.view).size() == 2 && received(second.view).size() == 2; }));
  EXPECT_EQ(received(first.view)[1]["payload"], "to one");
  EXPECT_EQ(received(second.view)[1]["payload"], nullptr);
  // main heard only the broadcast, not the two targeted emits.
  EXPECT_EQ(received(main.view).size(), 1u);
}

TEST_F(Events, UnlistenStopsDelivery) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  ASSERT_EQ(listen(main.view, "tick"), "listening");
  ASSERT_EQ(listen(main.view, "tock"), "listening");
  EXPECT_EQ(native_listeners(main.view), 2u);
  // Calling the stop function sends the unlisten, and the program drops that one listener from 2
  // to 1.
  EXPECT_EQ(run_js(main.view, "await window.stops.tick(); return 'stopped';"), "stopped");
  EXPECT_EQ(native_listeners(main.view), 1u);

  // Both events are emitted; only tock may arrive, so one message with event "tock" proves tick
  // was stopped.
  ASSERT_TRUE(bridge::emit(app(), "tick", 1));
  ASSERT_TRUE(bridge::emit(app(), "tock", 2));
  EXPECT_TRUE(pump_until([&] { return received(main.view).size() == 1; }));
  EXPECT_EQ(received(main.view)[0]["event"], "tock");
}

TEST_F(Events, ListenersGoWithTheirPage) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  ASSERT_EQ(listen(main.view, "tick"), "listening");
  ASSERT_EQ(native_listeners(main.view), 1u);

  // Navigating to another packaged page drops every listener of the page that was shown.
  const std::string other = bridge::packaged_url("other.html");
  ASSERT_TRUE(main.window.navigate(other));
  ASSERT_TRUE(wait_loaded(main.view, other));
  EXPECT_EQ(native_listeners(main.view), 0u);
  // The new page's first handler has the same id as the old page's one, for another event.
  ASSERT_EQ(listen(main.view, "tock"), "listening");
  // tick was the old page's event and tock the new page's; only tock is delivered, so the old
  // page's listener was not carried over.
  ASSERT_TRUE(bridge::emit(app(), "tick", 1));
  ASSERT_TRUE(bridge::emit(app(), "tock", 2));
  EXPECT_TRUE(pump_until([&] { return received(main.view).size() == 1; }));
  EXPECT_EQ(received(main.view)[0]["event"], "tock");

  WebKitWebView* view = main.view;
  // The extra reference keeps the view alive after its window closes, so its listener count can
  // still be read; it is released at the end.
  g_object_ref(view);
  ASSERT_TRUE(main.window.close());
  EXPECT_TRUE(pump_until([&] { return !app().window(main.window.label()); }));
  EXPECT_EQ(native_listeners(view), 0u);
  g_object_unref(view);
}

// What the view did with the navigations it was asked for, and the downloads it began, which are
// cancelled so that nothing is saved.
struct Navigations {
  // Each signal gets this object as user data; the unary plus turns each capture-less lambda into
  // the plain function pointer that G_CALLBACK needs.
  explicit Navigations(WebKitWebView* view) : view(view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Navigations* self) {
                       self->events.push_back(event);
                     }),
                     this);
    // Downloads are cancelled as soon as they start and only counted.
    g_signal_connect(webkit_web_view_get_context(view), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, Navigations* self) {
                       webkit_download_cancel(download);
                       ++self->downloads;
                     }),
                     this);
  }
  // The object lives only for one loop iteration, so its handlers are disconnected here to keep
  // the signals from writing into a destroyed object.
  ~Navigations() {
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(view), this);
  }
  // A navigation began and is over, whether or not it committed.
  bool settled() const {
    // Exactly one load began and the view is no longer loading, whether or not that load reached
    // commit.
    return std::count(events.begin(), events.end(), WEBKIT_LOAD_STARTED) == 1 &&
           !webkit_web_view_is_loading(view);
  }
  WebKitWebView* view;
  std::vector<WebKitLoadEvent> events;
  int downloads = 0;
};

TEST_F(Events, ListenersStayWhileNoNewPageCommits) {
  Page web = open("main-", WindowPage::remote(web_host_url("/page")));
  ASSERT_EQ(listen(web.view, "tick"), "listening");
  struct Case {
    const char* what;
    const char* navigate;
    bool download;
  };
  // Two navigations that begin but never commit a new document: one to a URL answered without
  // content, and a link click that turns into a download.
  const Case cases[] = {
      {"an answer without content", "location.href = '/nothing';", false},
      {"a download link",
       "const link = document.createElement('a'); link.href = '/download'; document.body.append(link); "
       "link.click();",
       true},
  };
  // Each iteration emits one more tick, so after the n-th case the page must have received n
  // messages.
  int sent = 0;
  for (const Case& c : cases) {
    Navigations navigations(web.view);
    run_js(web.view, c.navigate);
    // The download begins once the answer's headers are in, which may come after the load ended.
    ASSERT_TRUE(pump_until([&] {
      return navigations.settled() && navigations.downloads == (c.download ? 1 : 0);
    })) << c.what;
    // No commit was seen, so the page shown is still the same document and its single listener
    // must remain and still hear the emit.
    EXPECT_EQ(std::count(navigations.events.begin(), navigations.events.end(), WEBKIT_LOAD_COMMITTED), 0)
        << c.what;
    EXPECT_EQ(native_listeners(web.view), 1u) << c.what;
    ASSERT_TRUE(bridge::emit(app(), "tick", ++sent));
    EXPECT_TRUE(pump_until([&] { return received(web.view).size() == size_t(sent); })) << c.what;
  }
  // After both cases the view still shows the original page.
  EXPECT_EQ(webkit_web_view_get_uri(web.view), web_host_url("/page"));
}

// A page kept for going back is the same document when it comes back: its listeners listen again.
TEST_F(Events, APageThatComesBackFromHistoryListensAgain) {
  Page web = open("main-", WindowPage::remote(web_host_url("/first")));
  ASSERT_EQ(listen(web.view, "tick"), "listening");
  // A mark that survives only if the same document comes back; a reload would lose it.
  run_js(web.view, "window.kept = true;");
  const std::string second = web_host_url("/second");
  ASSERT_TRUE(web.window.navigate(second));
  ASSERT_TRUE(wait_loaded(web.view, second));
  // Leaving the page drops its listener on the program's side, even though the document is kept
  // for going back.
  EXPECT_EQ(native_listeners(web.view), 0u);

  webkit_web_view_go_back(web.view);
  ASSERT_TRUE(wait_loaded(web.view, web_host_url("/first")));
  ASSERT_EQ(run_js(web.view, "return window.kept === true;"), true) << "the page was loaded again, not kept";
  // The returning page registers its listener again, which happens after the load, hence the wait.
  EXPECT_TRUE(pump_until([&] { return native_listeners(web.view) == 1; }));
  ASSERT_TRUE(bridge::emit(app(), "tick", "again"));
  EXPECT_TRUE(pump_until([&] {
    return received(web.view) == Json::array({{{"event", "tick"}, {"payload", "again"}}});
  })) << received(web.view);
}

// Pages from the web host are admitted for listen but not for unlisten; pages from the other
// origin are admitted for neither.
TEST_F(Events, TheWebHostMayListenButNotStop) {
  Page web = open("main-", WindowPage::remote(web_host_url("/page")));
  ASSERT_EQ(listen(web.view, "presence-done"), "listening");
  ASSERT_EQ(listen(web.view, "marker"), "listening");
  // The stop is refused with the ACL text, so the program still keeps both listeners.
  EXPECT_EQ(
      run_js(web.view,
             "try { await window.stops['presence-done'](); return 'stopped'; } catch (e) { return e; }"),
      "Command plugin:event|unlisten not allowed by ACL");
  EXPECT_EQ(native_listeners(web.view), 2u);
  // The page's own handler is gone all the same: the marker sent after the event comes alone.
  ASSERT_TRUE(bridge::emit(app(), "presence-done", {{"id", 1}}));
  ASSERT_TRUE(bridge::emit(app(), "marker", nullptr));
  EXPECT_TRUE(pump_until([&] { return received(web.view).size() == 1; }));
  EXPECT_EQ(received(web.view)[0]["event"], "marker");

  // A page of another origin is refused at listen and leaves no listener behind.
  Page elsewhere = open("main-", WindowPage::remote(elsewhere_url("/page")));
  EXPECT_EQ(listen(elsewhere.view, "presence-done"), "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(native_listeners(elsewhere.view), 0u);
}

// A page that may not stop listening could otherwise keep the program holding whatever it sent:
// each of 400 listeners named with 3 MB took the program's memory from 160 MB to 1.4 GB.
TEST_F(Events, APageListensWithinBounds) {
  Page web = open("main-", WindowPage::remote(web_host_url("/page")));
  // A name of exactly kMaxEventNameBytes bytes is admitted; one byte more is refused with the
  // limit in the text.
  const std::string longest(bridge::kMaxEventNameBytes, 'n');
  EXPECT_EQ(listen(web.view, longest + "n"),
            "invalid argument `event` for command \"plugin:event|listen\": the event name is longer than " +
                std::to_string(bridge::kMaxEventNameBytes) + " bytes");
  EXPECT_EQ(native_listeners(web.view), 0u);
  ASSERT_EQ(listen(web.view, longest), "listening");

  // Listening again with a handler the program knows adds nothing and is always admitted.
  EXPECT_EQ(run_js(web.view, R"(
    const listen = (event, handler) => window.__KORVENWYLD__.core.invoke('plugin:event|listen', {event, handler});
    const calls = [];
    for (let i = 1; i < +limit; i++) calls.push(listen('tick', i));
    await Promise.all(calls);
    await listen('tick', 1);
    try {
      await listen('tick', +limit);
      return 'listening';
    } catch (error) {
      return error;
    })",
                   {{"limit", bridge::kMaxListenersPerPage}}),
            "the page listens with " + std::to_string(bridge::kMaxListenersPerPage) + " handlers already");
  // The count stays at the limit after the refused call.
  EXPECT_EQ(native_listeners(web.view), bridge::kMaxListenersPerPage);

  // The listeners it has still hear their events, and the next page starts afresh.
  ASSERT_TRUE(bridge::emit(app(), longest, "heard"));
  EXPECT_TRUE(pump_until([&] { return received(web.view).size() == 1; }));
  // After navigating away the count starts again from zero, so a listen is admitted once more.
  ASSERT_TRUE(web.window.navigate(web_host_url("/next")));
  ASSERT_TRUE(wait_loaded(web.view, web_host_url("/next")));
  EXPECT_EQ(listen(web.view, "tick"), "listening");
}

}  // namespace
}  // namespace bridge_test
