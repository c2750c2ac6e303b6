/*
 * Tests the reader and writer of the desktop preferences text. A parameterised suite feeds each
 * ReaderCase text to parse_prefs and compares the result with the expected record, where nullopt
 * means the text is refused. The cases cover the keyed object form and the positional array form.
 * They also cover refusals for repeated known keys, wrong value types, fractional or out-of-range
 * positions, bytes after the value, and malformed JSON. A separate test pins the exact text that
 * render_prefs writes and checks that rendering and then parsing gives back an equal record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pill/prefs.h"

namespace korvenwyld {

// Declared in the record's own namespace so gtest finds it by argument-dependent lookup. A failing
// comparison then prints the rendered preferences text instead of raw object bytes.
void PrintTo(const DesktopPrefs& prefs, std::ostream* out) { *out << render_prefs(prefs); }

namespace {

using std::nullopt;
using std::optional;
using std::string;

// Starts from a default record and applies one edit. Because the parameter is a plain function
// pointer, only captureless lambdas convert to it, as every call here is.
DesktopPrefs with(void (*edit)(DesktopPrefs&)) {
  DesktopPrefs prefs;
  edit(prefs);
  return prefs;
}

// The writer test shows how this default record renders: every flag false and both positions and
// the day null.
const DesktopPrefs kDefaults;
// Every field gets a non-default value except stopAlertsFiredStop, which stays false. The same
// record is expected from both the all-keys object and the eight-element array.
const DesktopPrefs kFull = with([](DesktopPrefs& p) {
  p.autostartAsked = true;
  p.pillVisible = true;
  p.pillX = -120;
  p.pillY = 73;
  p.stopRemindersEnabled = true;
  p.stopAlertsDay = "2026-12-16";
  p.stopAlertsFired30m = true;
  p.stopAlertsFiredStop = false;
});

struct ReaderCase {
  const char* name;
  string text;
  optional<DesktopPrefs> expected;  // absent: not a preferences text, read as the defaults
};

// Prints only the case name, so a failure never dumps a long text such as the 200,000-byte nested
// array.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class PrefsReaderTest : public testing::TestWithParam<ReaderCase> {};

// Comparing optionals means a nullopt expectation demands refusal, and a record expectation
// demands that every field be equal.
TEST_P(PrefsReaderTest, ReadsTheRecordOrNothing) {
  EXPECT_EQ(parse_prefs(GetParam().text), GetParam().expected);
}

// For example, nested(3) gives "[[[]]]". With 100000 it checks that skipping a deeply nested
// unknown value still succeeds.
string nested(int depth) { return string(depth, '[') + string(depth, ']'); }

// The final lambda names each generated test after its case, so every case name must be unique and
// a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefsReaderTest,
    testing::Values(
        ReaderCase{"empty_object", "{}", kDefaults},
        ReaderCase{"one_key", R"({"pillVisible": true})",
                   with([](DesktopPrefs& p) { p.pillVisible = true; })},
        ReaderCase{"all_keys",
                   R"({"autostartAsked":true,"pillVisible":true,"pillX":-120,"pillY":73,)"
                   R"("stopRemindersEnabled":true,"stopAlertsDay":"2026-12-16",)"
                   R"("stopAlertsFired30m":true,"stopAlertsFiredStop":false})",
                   kFull},
        ReaderCase{"keys_in_any_order", R"({"pillY": 5, "autostartAsked": true})", with([](DesktopPrefs& p) {
                     // Keys match by exact, case-sensitive name in any order. A repeated known key
                     // refuses the whole text, while a repeated unknown key is ignored.
                     p.pillY = 5;
                     p.autostartAsked = true;
                   })},
        ReaderCase{"json_white_space_around", " \t\r\n{}\r\n\t ", kDefaults},
        ReaderCase{"unknown_keys_skipped_with_any_value",
                   R"({"x": {"a": [1, {"b": null}, "s", 2.5e3]}, "y": [], "pillVisible": true, "z": false})",
                   with([](DesktopPrefs& p) { p.pillVisible = true; })},
        ReaderCase{"unknown_key_twice_is_fine", R"({"x": 1, "x": 2})", kDefaults},
        ReaderCase{"key_in_other_case_is_unknown", R"({"PillVisible": true})", kDefaults},
        ReaderCase{"deeply_nested_unknown_value", "{\"x\":" + nested(100000) + "}", kDefaults},
        ReaderCase{"known_key_twice", R"({"pillVisible": true, "pillVisible": true})", nullopt},
        ReaderCase{"null_for_boolean", R"({"autostartAsked": null})", nullopt},
        ReaderCase{"string_for_boolean", R"({"pillVisible": "true"})", nullopt},
        ReaderCase{"null_for_positions_and_day", R"({"pillX": null, "pillY": null, "stopAlertsDay": null})",
                   kDefaults},
        ReaderCase{"pill_x_without_pill_y", R"({"pillX": 12})", with([](DesktopPrefs& p) { p.pillX = 12; })},
        ReaderCase{"position_limits", R"({"pillX": -2147483648, "pillY": 2147483647})",
                   with([](DesktopPrefs& p) {
                     // These are the exact ends accepted; the above-range and below-range cases
                     // show that one past either end is refused.
                     p.pillX = INT32_MIN;
                     p.pillY = INT32_MAX;
                   })},
        ReaderCase{"position_with_fraction", R"({"pillX": 12.5})", nullopt},
        ReaderCase{"position_with_zero_fraction", R"({"pillX": 12.0})", nullopt},
        ReaderCase{"position_with_exponent", R"({"pillX": 1e2})", nullopt},
        ReaderCase{"position_above_range", R"({"pillX": 2147483648})", nullopt},
        ReaderCase{"position_below_range", R"({"pillY": -2147483649})", nullopt},
        ReaderCase{"position_beyond_64_bits", R"({"pillY": 99999999999999999999999})", nullopt},
        ReaderCase{"position_as_string", R"({"pillX": "12"})", nullopt},
        ReaderCase{"day_as_number", R"({"stopAlertsDay": 20261216})", nullopt},
        ReaderCase{"day_with_escapes", R"({"stopAlertsDay": "a\"\u00e9\n"})",
                   with([](DesktopPrefs& p) { p.stopAlertsDay = "a\"\u00e9\n"; })},
        ReaderCase{"container_for_known_key", R"({"pillVisible": {}})", nullopt},
        ReaderCase{"text_after_the_object", "{} x", nullopt},
        ReaderCase{"second_object_after", "{}{}", nullopt},
        ReaderCase{"nul_after_the_object", string("{}\0", 3), nullopt},
        ReaderCase{"byte_order_mark", "\xEF\xBB\xBF{}", nullopt},
        ReaderCase{"invalid_utf8_in_unknown_string", "{\"x\": \"\xff\"}", nullopt},
        ReaderCase{"lone_surrogate_escape", R"({"stopAlertsDay": "\ud800"})", nullopt},
        ReaderCase{"trailing_comma", R"({"pillVisible": true,})", nullopt},
        ReaderCase{"comment", "{/* no */}", nullopt}, ReaderCase{"empty_text", "", nullopt},
        ReaderCase{"bare_number", "1", nullopt}, ReaderCase{"bare_string", "\"x\"", nullopt},
        ReaderCase{"bare_boolean", "true", nullopt}, ReaderCase{"bare_null", "null", nullopt},
        ReaderCase{"unclosed", R"({"pillVisible": true)", nullopt},
        ReaderCase{"array_of_two", "[true, true]", with([](DesktopPrefs& p) {
                     // In the array form, values are taken by position in the same order as the
                     // object keys. "[true, true]" sets only the first two fields, a null in a
                     // position slot leaves it unset, and a ninth element is refused.
                     p.autostartAsked = true;
                     p.pillVisible = true;
                   })},
        ReaderCase{"empty_array", "[]", kDefaults},
        ReaderCase{"array_of_eight", R"([true, true, -120, 73, true, "2026-12-16", true, false])", kFull},
        ReaderCase{"array_of_nine", R"([true, true, -120, 73, true, "2026-12-16", true, false, false])",
                   nullopt},
        ReaderCase{"array_with_wrong_type", "[true, true, 12.5]", nullopt},
        ReaderCase{"array_with_null_position", "[false, false, null, 3]",
                   with([](DesktopPrefs& p) { p.pillY = 3; })},
        ReaderCase{"array_with_container", "[true, []]", nullopt}),
    [](const auto& info) { return string(info.param.name); });

// Pins the writer output exactly: two-space indent, fields in a fixed order, no trailing newline,
// and unset positions and day written as null.
TEST(PrefsWriter, WrittenFormExactlyAndReadsBack) {
  EXPECT_EQ(render_prefs(kDefaults),
            "{\n"
            "  \"autostartAsked\": false,\n"
            "  \"pillVisible\": false,\n"
            "  \"pillX\": null,\n"
            "  \"pillY\": null,\n"
            "  \"stopRemindersEnabled\": false,\n"
            "  \"stopAlertsDay\": null,\n"
            "  \"stopAlertsFired30m\": false,\n"
            "  \"stopAlertsFiredStop\": false\n"
            "}");
  // Negative positions are written as plain integers and the day as a quoted string.
  EXPECT_EQ(render_prefs(kFull),
            "{\n"
            "  \"autostartAsked\": true,\n"
            "  \"pillVisible\": true,\n"
            "  \"pillX\": -120,\n"
            "  \"pillY\": 73,\n"
            "  \"stopRemindersEnabled\": true,\n"
            "  \"stopAlertsDay\": \"2026-12-16\",\n"
            "  \"stopAlertsFired30m\": true,\n"
            "  \"stopAlertsFiredStop\": false\n"
            "}");
  // The day holds a quote, a backslash, a newline, a control byte and an embedded NUL. Its length
  // is given as 7 so the NUL is kept. The writer must escape all of these so the reader restores
  // the exact bytes.
  const DesktopPrefs odd = with([](DesktopPrefs& p) {
    p.pillX = INT32_MIN;
    p.pillY = INT32_MAX;
    p.stopAlertsDay = string("q\"\\\n\x01\0z", 7);
  });
  // Round trip: each record, once rendered and parsed again, must compare equal to itself.
  for (const DesktopPrefs& prefs : {kDefaults, kFull, odd})
    EXPECT_EQ(parse_prefs(render_prefs(prefs)), prefs);
}

}  // namespace
}  // namespace korvenwyld
