/*
 * Checks the text helpers. These are cleaning a presence task (controls become spaces, invisible
 * format characters are dropped, Unicode white space is trimmed, the result is cut to a character
 * count), the flagged character-count truncation, and the strict 24-hour to 12-hour stop-time
 * formatter.
 */
#include "main/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvenwyld {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Concatenates piece the given number of times; a non-positive count gives an empty string.
string repeat(const string& piece, int times) {
  string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct SanitizeCase {
  const char* name;
  optional<string> input;
  size_t limit;
  optional<string> expected;
};

class SanitizeTest : public testing::TestWithParam<SanitizeCase> {};

// Each row is reported under its own name through the generator passed to
// INSTANTIATE_TEST_SUITE_P.
TEST_P(SanitizeTest, CleansTrimsAndCuts) {
  EXPECT_EQ(sanitize_presence_task(GetParam().input, GetParam().limit), GetParam().expected);
}

// The rows show the order of work: replace and drop, then trim, then cut. "no_trim_after_cut"
// keeps the space at position 60 because trimming is not repeated after the cut. An empty or
// all-invisible result becomes absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTest,
    testing::Values(
        SanitizeCase{"absent", nullopt, 60, nullopt}, SanitizeCase{"empty", "", 60, nullopt},
        SanitizeCase{"plain", "Write report", 60, "Write report"},
        SanitizeCase{"tab_becomes_space", "Write\treport", 60, "Write report"},
        SanitizeCase{"trailing_line_break_trimmed", "Write report\n", 60, "Write report"},
        SanitizeCase{"controls_become_spaces_runs_kept",
                     "a\x01\x1f\x7f"
                     "b",
                     60, "a   b"},
        SanitizeCase{"c1_control_becomes_space", "a\u0085b", 60, "a b"},
        SanitizeCase{"only_invisibles_and_spaces", "\u200B \u200E\u202A\u2066 \uFEFF ", 60, nullopt},
        SanitizeCase{"every_dropped_range",
                     "a\u061C\u180E\u200B\u200F\u202A\u202E\u2060\u206F\uFEFF\uFFF9\uFFFBb", 60, "ab"},
        SanitizeCase{"neighbours_of_dropped_ranges_stay", "\u200A\u2010\u2029\u202F\u205F\u2070\uFFFC", 60,
                     "\u2010\u2029\u202F\u205F\u2070\uFFFC"},
        SanitizeCase{"zero_width_joiner_dropped", "\U0001F469\u200D\U0001F4BB", 60, "\U0001F469\U0001F4BB"},
        SanitizeCase{"variation_selector_stays", "\u2764\uFE0F", 60, "\u2764\uFE0F"},
        SanitizeCase{"line_separator_inside_stays", "a\u2028b", 60, "a\u2028b"},
        SanitizeCase{"line_separator_at_ends_trimmed", "\u2028a\u2028", 60, "a"},
        SanitizeCase{"unicode_white_space_trimmed", "\u00A0\u1680\u2000\u3000a\u205F\u202F", 60, "a"},
        SanitizeCase{"sixty_one_letters_cut", repeat("x", 61), 60, repeat("x", 60)},
        SanitizeCase{"no_trim_after_cut", repeat("a", 59) + " " + repeat("b", 10), 60, repeat("a", 59) + " "},
        SanitizeCase{"sixty_non_latin_kept_whole", repeat("\u0436", 60), 60, repeat("\u0436", 60)},
        SanitizeCase{"cut_counts_characters", repeat("\U0001F600", 30), 24, repeat("\U0001F600", 24)},
        SanitizeCase{"invalid_utf8_becomes_replacement",
                     "a\xff"
                     "b\xe2\x82",
                     60, "a\uFFFDb\uFFFD"}),
    [](const auto& info) { return string(info.param.name); });

// cut is true only when characters were removed: "abc" at limit 0 is cut, the empty string at 0 is
// not, and 2000 two-byte characters fit a limit of 2000.
TEST(TruncateChars, CountsScalarValuesNotBytes) {
  const struct {
    string text;
    size_t limit;
    string expected;
    bool cut;
  } cases[] = {
      {"", 0, "", false},
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc", true},
      {"abc", 0, "", true},
      {repeat("\u00e9", 2000), 2000, repeat("\u00e9", 2000), false},
      {repeat("\u00e9", 2001), 2000, repeat("\u00e9", 2000), true},
      {"\U0001F600\U0001F600", 1, "\U0001F600", true},
      // Overlong forms, surrogates and stray bytes are one replacement character per bad part.
      {"\xc0\xaf"
       "a",
       3,
       "\uFFFD\uFFFD"
       "a",
       false},
      {"\xed\xa0\x80", 5, "\uFFFD\uFFFD\uFFFD", false},
      {"\xf0\x9f\x98", 1, "\uFFFD", false},
  };
  for (const auto& c : cases) {
    const Truncated result = truncate_chars(c.text, c.limit);
    EXPECT_EQ(result.text, c.expected) << c.text;
    EXPECT_EQ(result.cut, c.cut) << c.text;
  }
}

// Only two ASCII digits, a colon and two more are accepted, with hours 00 to 23, minutes 00 to 59
// and no surrounding spaces. Hour 00 shows as 12 am, 12 as 12 pm and 13 as 1 pm; the hour loses
// its leading zero while the minutes keep theirs.
TEST(ParseAndFormatStopAt, TwelveHourFormOfValidTimesOnly) {
  const struct {
    optional<string> input;
    optional<string> expected;
  } cases[] = {
      {"00:05", "12:05 am"},        {"09:30", "9:30 am"},  {"11:59", "11:59 am"},
      {"12:00", "12:00 pm"},        {"13:07", "1:07 pm"},  {"23:59", "11:59 pm"},
      {"17:30", "5:30 pm"},         {"00:00", "12:00 am"}, {"24:00", nullopt},
      {"09:60", nullopt},           {"9:30", nullopt},     {"0930", nullopt},
      {"09.30", nullopt},           {" 09:30", nullopt},   {"09:30 ", nullopt},
      {nullopt, nullopt},           {"", nullopt},         {"0a:30", nullopt},
      {"\u0661\u0662:30", nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_and_format_stop_at(c.input), c.expected) << c.input.value_or("<absent>");
  }
}

}  // namespace
}  // namespace korvenwyld
