// Where a page comes from, decided from the web view: packaged pages served from the program, the web
// host, and any other address.
#include <gtest/gtest.h>

#include "bridge.h"
#include "bridge_fixture.h"

namespace bridge_test {
namespace {

using platform::WindowPage;
namespace bridge = platform::linux_backend::bridge;

class Origins : public BridgeTest {};

TEST_F(Origins, OnlyThePackagedPagesArePackaged) {
  struct Case {
    const char* url;
    bool packaged;
  };
  const Case cases[] = {
      {"korvenwyld://localhost/index.html", true},
      {"korvenwyld://localhost/other.html?x=1#top", true},
      {"korvenwyld://localhost/logo.png", true},
      {"korvenwyld://localhost/", false},
      {"korvenwyld://localhost/missing.html", false},
      {"korvenwyld://localhost/index.html/", false},
      {"korvenwyld://localhost//index.html", false},
      {"korvenwyld://localhost/INDEX.HTML", false},
      {"korvenwyld://LOCALHOST/index.html", false},
      {"korvenwyld://localhost.evil.example/index.html", false},
      {"korvenwyld://user@localhost/index.html", false},
      {"korvenwyld://localhost:8080/index.html", false},
      {"korvenwyld:index.html", false},
      {"https://localhost/index.html", false},
      {"file:///index.html", false},
      {"", false},
      {"korvenwyld://localhost/%zz", false},
  };
  const platform::PackagedPages& pages = app().context().packaged_pages;
  for (const Case& c : cases) EXPECT_EQ(bridge::is_packaged_url(pages, c.url), c.packaged) << c.url;
  EXPECT_EQ(bridge::packaged_url("index.html"), "korvenwyld://localhost/index.html");
  EXPECT_TRUE(bridge::is_packaged_url(pages, bridge::packaged_url("other.html")));
}

TEST_F(Origins, PackagedPagesAreServedDecompressedAsASecureContext) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  Json page = run_js(main.view, R"(
    const logo = document.getElementById('logo');
    if (!logo.complete) await new Promise((done) => { logo.onload = logo.onerror = done; });
    const loads = (src) => new Promise((done) => {
      const image = new Image();
      image.onload = () => done(true);
      image.onerror = () => done(false);
      image.src = src;
    });
    let disk;
    try {
      await fetch('file:///etc/hostname');
      disk = 'read';
    } catch (error) {
      disk = 'refused';
    }
    return {
      text: document.getElementById('text').textContent,
      charset: document.characterSet,
      secure: window.isSecureContext,
      logo: logo.naturalWidth,
      missing: await loads('missing.png'),
      fileImage: await loads('file:///usr/share/pixmaps/debian-logo.png'),
      disk,
    };)");
  EXPECT_EQ(page, Json({{"text", "Packaged — ok"},
                        {"charset", "UTF-8"},
                        {"secure", true},
                        {"logo", 1},
                        {"missing", false},
                        {"fileImage", false},
                        {"disk", "refused"}}));
}

// A page of another origin sends the view to a packaged address that has no page: what commits
// there is a plain not-found, which runs no script of its own and counts as no packaged page.
TEST_F(Origins, AMissingPackagedPageIsAPlainNotFoundAndNotPackaged) {
  Page page = open("main-", WindowPage::remote(elsewhere_url("/page")));
  const std::string missing = bridge::packaged_url("missing.html");
  run_js(page.view, "location.href = address;", {{"address", missing}});
  ASSERT_TRUE(wait_loaded(page.view, missing));
  EXPECT_FALSE(bridge::page_origin(page.view).packaged);
  EXPECT_EQ(
      run_js(page.view, "return [document.contentType, document.scripts.length, document.body.innerText];"),
      Json::array({"text/plain", 0, "Not Found"}));
  // "fail" is granted to packaged pages in this window.
  EXPECT_EQ(invoke(page.view, "fail").error().message, "Command fail not allowed by ACL");
  EXPECT_TRUE(handled_calls().empty());
}

TEST_F(Origins, TheWebHostIsRemoteAndOtherAddressesAreAdmittedToNothing) {
  Page web = open("main-", WindowPage::remote(web_host_url("/page?tab=1#today")));
  Page elsewhere = open("main-", WindowPage::remote(elsewhere_url("/page")));
  // The page scripts run on remote pages too; their presence grants nothing.
  EXPECT_EQ(run_js(web.view, "return typeof window.__KORVENWYLD__.dialog.message;"), "function");

  auto echo = invoke(web.view, "echo");
  ASSERT_TRUE(echo) << echo.error().message;
  EXPECT_EQ((*echo)["window"], web.window.label());
  struct Case {
    WebKitWebView* view;
    std::string command;
  };
  const Case refused[] = {
      {web.view, "plugin:app|version"},  // packaged pages only
      {web.view, "late"},
      {web.view, "plugin:dialog|message"},
      {elsewhere.view, "echo"},
      {elsewhere.view, "plugin:event|listen"},
  };
  for (const Case& c : refused) {
    auto answer = invoke(c.view, c.command);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error().message, "Command " + c.command + " not allowed by ACL");
  }
  EXPECT_EQ(handled_calls().size(), 1u);
}

TEST_F(Origins, TheOriginFollowsThePageTheViewShows) {
  Page page = open("main-", WindowPage::packaged("index.html"));
  // "fail" is granted to packaged pages only, "echo" to the web host as well.
  EXPECT_EQ(invoke(page.view, "fail").error().message, "it failed on purpose");

  const std::string web = web_host_url("/page");
  ASSERT_TRUE(page.window.navigate(web));
  ASSERT_TRUE(wait_loaded(page.view, web));
  EXPECT_EQ(invoke(page.view, "fail").error().message, "Command fail not allowed by ACL");
  EXPECT_TRUE(invoke(page.view, "echo"));

  const std::string packaged = bridge::packaged_url("other.html");
  ASSERT_TRUE(page.window.navigate(packaged));
  ASSERT_TRUE(wait_loaded(page.view, packaged));
  EXPECT_EQ(invoke(page.view, "fail").error().message, "it failed on purpose");

  // Going back may restore the web host's page from the page cache; it is the web host all the same.
  webkit_web_view_go_back(page.view);
  ASSERT_TRUE(wait_loaded(page.view, web));
  EXPECT_EQ(invoke(page.view, "fail").error().message, "Command fail not allowed by ACL");
  EXPECT_TRUE(invoke(page.view, "echo"));
}

// The connection page leaves for the web application and shows its own offline view, with a way to
// try again, when it is still there 30 s later. WebKit's error page took its place instead, and
// left the user before a bare "Could not connect" until the program was started again.
TEST_F(Origins, APackagedPageThatCannotLeaveStays) {
  Page page = open("main-", WindowPage::packaged("index.html"));
  int finished = 0;
  g_signal_connect(page.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                     if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                   }),
                   &finished);
  run_js(page.view, "window.stayed = true; location.href = url; return null;",
         {{"url", unreachable_url("/")}});
  ASSERT_TRUE(pump_until([&] { return finished > 0 && !webkit_web_view_is_loading(page.view); }));
  g_signal_handlers_disconnect_by_data(page.view, &finished);

  EXPECT_EQ(webkit_web_view_get_uri(page.view), bridge::packaged_url("index.html"));
  EXPECT_EQ(run_js(page.view, "return window.stayed === true;"), true);
  EXPECT_EQ(invoke(page.view, "fail").error().message, "it failed on purpose");
}

}  // namespace
}  // namespace bridge_test
