// Opening addresses with the desktop's handler: four schemes only, the address as one argument.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_fixture.h"
#include "platform/services.h"

namespace bridge_test {
namespace {

using platform::WindowPage;

// Each test starts without a handler record, and opened() reads and removes the one record an
// open_url call leaves.
class Opener : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // Removes any record an earlier test left, so opened() reports only an open made by this test.
    std::filesystem::remove(url_handler_record());
  }

  // What the handler was started with: its argument count and first argument.
  std::string opened() {
    // Answers "nothing" when no record appears within pump_until's limit.
    if (!pump_until([] { return std::filesystem::exists(url_handler_record()); })) return "nothing";
    std::ifstream in(url_handler_record());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removing the record lets each open in a loop be judged on its own record, not on the one
    // before.
    std::filesystem::remove(url_handler_record());
    return content;
  }
};

TEST_F(Opener, OpensTheFourSchemesWithTheAddressAsOneArgument) {
  // The expected "1\n" + url shows the handler got exactly one argument, the address unchanged,
  // even with ;, $(...), backticks and | in it; an uppercase scheme counts as https.
  for (const char* url :
       {"https://example.com/search?q=a;b&c=$(touch%20x)'`id`'|x#top", "http://127.0.0.1:9/",
        "HTTPS://EXAMPLE.COM/", "mailto:someone@example.com?subject=Hi%20there", "tel:+1-555-0100"}) {
    ASSERT_TRUE(platform::opener::open_url(app(), url)) << url;
    EXPECT_EQ(opened(), std::string("1\n") + url);
  }
}

TEST_F(Opener, RefusesOtherAddresses) {
  // Includes a scheme with no host, a space in the host, a newline and the empty string.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/",
                          "data:text/html,x", "x-scheme-handler:https", "https:", "https:///path",
                          "http://exa mple.com/", "https://example.com/\nsecond", "not an address", ""}) {
    EXPECT_FALSE(platform::opener::open_url(app(), url)) << url;
  }
}

TEST_F(Opener, PackagedPagesOpenThroughTheBridge) {
  Page main = open("main-", WindowPage::packaged("index.html"));
  ASSERT_TRUE(invoke(main.view, "plugin:opener|open_url", {{"url", "https://example.com/help"}}));
  EXPECT_EQ(opened(), "1\nhttps://example.com/help");

  struct Case {
    Json args;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"url", "file:///etc/passwd"}},
       "opening file:///etc/passwd is not allowed: only http, https, mailto and tel addresses"},
      {{{"url", "https://example.com/"}, {"with", "firefox"}},
       "opening with a chosen application is not supported on this platform"},
      {Json::object(),
       "invalid argument `url` for command \"plugin:opener|open_url\": expected a string, found nothing (the "
       "argument is required)"},
  };
  for (const Case& c : cases) {
    auto answer = invoke(main.view, "plugin:opener|open_url", c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error().message, c.refusal);
  }
  // The same packaged page in a window labelled with the pill- prefix is refused by the ACL, so
  // the grant depends on the window as well as the page.
  Page pill = open("pill-", WindowPage::packaged("index.html"));
  EXPECT_EQ(invoke(pill.view, "plugin:opener|open_url", {{"url", "https://example.com/"}}).error().message,
            "Command plugin:opener|open_url not allowed by ACL");
}

}  // namespace
}  // namespace bridge_test
