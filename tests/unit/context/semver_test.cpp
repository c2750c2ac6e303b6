/*
 * Checks SemVer::parse and SemVer's comparison operators against the semantic-versioning rules.
 * Valid strings parse into three unsigned 64-bit numbers plus pre-release and build strings, and
 * any other string is refused. Ordering follows precedence and ignores build metadata. The helper
 * v parses with a non-fatal expectation and returns a default SemVer on failure, so a test keeps
 * running.
 */
#include <gtest/gtest.h>

#include "platform/context.h"

namespace {

using platform::SemVer;

SemVer v(const char* text) {
  auto version = SemVer::parse(text);
  EXPECT_TRUE(version.ok()) << text << ": " << (version.ok() ? "" : version.error().message);
  return version.ok() ? *version : SemVer{};
}

TEST(SemVer, ParsesCoreWithOptionalPreReleaseAndBuild) {
  struct Case {
    const char* text;
    uint64_t major, minor, patch;
    const char* pre_release;
    const char* build;
  };
  const Case cases[] = {
      {"0.1.13", 0, 1, 13, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y--z", 1, 0, 0, "x-y--z", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD"},
      {"1.0.0+001", 1, 0, 0, "", "001"},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SemVer version = v(c.text);
    EXPECT_EQ(version.major, c.major) << c.text;
    EXPECT_EQ(version.minor, c.minor) << c.text;
    EXPECT_EQ(version.patch, c.patch) << c.text;
    EXPECT_EQ(version.pre_release, c.pre_release) << c.text;
    EXPECT_EQ(version.build, c.build) << c.text;
  }
}

TEST(SemVer, RefusesAnythingElse) {
  // Refused: too few or too many core parts, a v prefix, surrounding spaces, leading zeros in
  // numeric parts, signs, empty parts or identifiers, an empty pre-release or build, a numeric
  // pre-release identifier with a leading zero, characters other than ASCII letters, digits and
  // hyphens, a second '+', overflow, and a trailing newline.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "-1.2.3",
                           "1.-2.3",
                           "1..3",
                           "1.2.",
                           ".1.2",
                           "a.b.c",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-+b",
                           "1.2.3-a..b",
                           "1.2.3-01",
                           "1.2.3-a_b",
                           "1.2.3+b..c",
                           "1.2.3+b+c",
                           "1.2.3-\xc3\xa9",
                           "18446744073709551616.0.0",
                           "1.2.3\n"}) {
    auto version = SemVer::parse(text);
    EXPECT_FALSE(version.ok()) << text;
  }
  // The explicit length of 6 makes the embedded NUL part of the input; a plain C string would end
  // before it.
  EXPECT_FALSE(SemVer::parse(std::string_view("1.2.3\0", 6)).ok());
}

TEST(SemVer, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {
      "0.1.9",      "0.1.13",       "0.1.14",        "0.2.0",         "1.0.0-0",
      "1.0.0-2",    "1.0.0-10",     "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
      "1.0.1-a",    "1.0.1",        "2.0.0",         "10.0.0"};
  // Every pair is compared, not just neighbours; e.g. 1.0.0-10 follows 1.0.0-2 because numeric
  // identifiers compare as numbers, 1.0.0-alpha follows 1.0.0-10 because numeric identifiers sort
  // before alphanumeric ones, and 1.0.0-rc.1 precedes 1.0.0 because a pre-release comes before its
  // release.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    for (size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_LT(v(ascending[i]), v(ascending[j])) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(v(ascending[j]), v(ascending[i])) << ascending[j] << " > " << ascending[i];
      EXPECT_NE(v(ascending[i]), v(ascending[j]));
    }
  }
}

TEST(SemVer, IgnoresBuildMetadata) {
  // Build metadata counts in neither equality nor order, yet 1.0.0-rc.1+zzz still precedes
  // 1.0.0+aaa because of its pre-release.
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0-rc.1+a"), v("1.0.0-rc.1"));
  EXPECT_FALSE(v("1.0.0+zzz") < v("1.0.0+aaa"));
  EXPECT_FALSE(v("1.0.0+aaa") < v("1.0.0+zzz"));
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa"));
}

}  // namespace
