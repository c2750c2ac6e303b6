// The web-host pattern: what it parses, and which addresses it matches.
#include <gtest/gtest.h>

#include "platform/acl.h"

namespace {

using platform::UrlPattern;

TEST(UrlPattern, ParsesOriginsFollowedByAnyPath) {
  struct Case {
    const char* source;
    const char* scheme;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"https://app.korvenwyld.com/*", "https", "app.korvenwyld.com", 443},
      {"https://app.korvenwyld.com", "https", "app.korvenwyld.com", 443},
      {"https://app.korvenwyld.com/", "https", "app.korvenwyld.com", 443},
      {"HTTPS://App.Korvenwyld.COM/*", "https", "app.korvenwyld.com", 443},
      {"http://127.0.0.1:47813/*", "http", "127.0.0.1", 47813},
      {"https://app.korvenwyld.com:443/*", "https", "app.korvenwyld.com", 443},
      {"http://localhost/*", "http", "localhost", 80},
  };
  for (const Case& c : cases) {
    auto pattern = UrlPattern::parse(c.source);
    ASSERT_TRUE(pattern.ok()) << c.source << ": " << pattern.error().message;
    EXPECT_EQ(pattern->source, c.source);
    EXPECT_EQ(pattern->scheme, c.scheme);
    EXPECT_EQ(pattern->host, c.host);
    EXPECT_EQ(pattern->port, c.port);
  }
}

TEST(UrlPattern, RefusesWhatItCannotMatchExactly) {
  for (const char* source :
       {"", "app.korvenwyld.com/*", "//app.korvenwyld.com/*", "ftp://app.korvenwyld.com/*", "https:///*",
        "https://user@app.korvenwyld.com/*", "https://app.korvenwyld.com/app/*",
        "https://app.korvenwyld.com/*?x", "https://*.korvenwyld.com/*", "https://app.korvenwyld.com:99999/*",
        "https://app.korvenwyld.com:44x/*", "https://[::1]/*", "https://app korvenwyld.com/*"}) {
    auto pattern = UrlPattern::parse(source);
    ASSERT_FALSE(pattern.ok()) << source;
    EXPECT_NE(pattern.error().message.find(source), std::string::npos) << pattern.error().message;
  }
}

struct MatchCase {
  std::string url;
  bool matches;
};

void expect_matches(const char* source, const std::vector<MatchCase>& cases) {
  auto pattern = UrlPattern::parse(source);
  ASSERT_TRUE(pattern.ok());
  for (const MatchCase& c : cases) EXPECT_EQ(pattern->matches(c.url), c.matches) << source << " ~ " << c.url;
}

TEST(UrlPattern, MatchesTheHttpsWebHostWithAnyPathQueryAndFragment) {
  expect_matches("https://app.korvenwyld.com/*",
                 {
                     {"https://app.korvenwyld.com", true},
                     {"https://app.korvenwyld.com/", true},
                     {"https://app.korvenwyld.com/desktop-auth", true},
                     {"https://app.korvenwyld.com/capture?source=desktop&initialText=%E2%80%94", true},
                     {"https://app.korvenwyld.com/a/b/../c?x=1#frag", true},
                     {"https://app.korvenwyld.com?q", true},
                     {"https://app.korvenwyld.com#top", true},
                     {"https://app.korvenwyld.com/caf\xc3\xa9", true},
                     {"https://app.korvenwyld.com:443/", true},   // the default port written out
                     {"https://app.korvenwyld.com:0443/", true},  // ports are numbers
                     {"https://app.korvenwyld.com:/", true},      // an empty port is no port
                     {"HTTPS://APP.KORVENWYLD.COM/", true},       // scheme and host are case-insensitive
                     {"https://app.korvenwyld.com/?next=https://evil.example/", true},
                     // What follows the host cannot change the origin, so it is not read.
                     {"https://app.korvenwyld.com/\n", true},
                     {"https://app.korvenwyld.com/a b?c\x01#d e", true},
                     {"https://app.korvenwyld.com/" + std::string(30000, 'x'), true},
                     // Another scheme, port or host.
                     {"http://app.korvenwyld.com/", false},
                     {"wss://app.korvenwyld.com/", false},
                     {"https://app.korvenwyld.com:8443/", false},
                     {"https://app.korvenwyld.com:80/", false},
                     {"https://app.korvenwyld.com:65536/", false},
                     {"https://app.korvenwyld.com:-1/", false},
                     {"https://app.korvenwyld.com:443:443/", false},
                     {"https://korvenwyld.com/", false},
                     {"https://app.korvenwyld.co/", false},
                     {"https://app.korvenwyld.com.evil.example/", false},
                     {"https://evilapp.korvenwyld.com/", false},
                     {"https://www.app.korvenwyld.com/", false},
                     {"https://app.korvenwyld.com./", false},
                     {"https://app%2ekorvenwyld.com/", false},
                     {"https://[::1]/", false},
                     // User parts, in either direction.
                     {"https://app.korvenwyld.com@evil.example/", false},
                     {"https://app.korvenwyld.com:443@evil.example/", false},
                     {"https://user@app.korvenwyld.com/", false},
                     {"https://user:secret@app.korvenwyld.com/", false},
                     {"https://@app.korvenwyld.com/", false},
                     // Malformed or unusual forms.
                     {"https:app.korvenwyld.com/", false},
                     {"https:/app.korvenwyld.com/", false},
                     {"https:///app.korvenwyld.com/", false},
                     {"https://app.korvenwyld.com\\@evil.example/", false},
                     {"https://app.korvenwyld.com\\path", false},
                     {" https://app.korvenwyld.com/", false},
                     {"https://app.korvenwyld.com\t.evil.example/", false},
                     {std::string("https://app.korvenwyld.com\0.evil.example/", 41), false},
                     {"//app.korvenwyld.com/", false},
                     {"app.korvenwyld.com", false},
                     {"https://", false},
                     {"https:", false},
                     {":", false},
                     {"", false},
                 });
}

TEST(UrlPattern, APortInTheOriginMustBeMatchedExactly) {
  expect_matches("http://127.0.0.1:47813/*", {
                                                 {"http://127.0.0.1:47813/", true},
                                                 {"http://127.0.0.1:047813/capture?x#y", true},
                                                 {"http://127.0.0.1/", false},
                                                 {"http://127.0.0.1:80/", false},
                                                 {"http://127.0.0.1:47814/", false},
                                                 {"http://127.0.0.1:4781/", false},
                                                 {"https://127.0.0.1:47813/", false},
                                                 {"http://localhost:47813/", false},
                                                 {"http://127.0.0.1.evil.example:47813/", false},
                                                 {"http://127.0.0.1:47813@evil.example/", false},
                                             });
  expect_matches("https://app.korvenwyld.com:8443/*", {
                                                          {"https://app.korvenwyld.com:8443/x", true},
                                                          {"https://app.korvenwyld.com/x", false},
                                                          {"https://app.korvenwyld.com:443/x", false},
                                                      });
}

TEST(UrlPattern, AnUnparsedPatternMatchesNothing) { EXPECT_FALSE(UrlPattern{}.matches("https://x/")); }

}  // namespace
