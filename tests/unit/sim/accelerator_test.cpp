// Accelerator texts, shared by both backends.
#include <gtest/gtest.h>

#include "platform/services.h"

namespace platform::hotkey {
namespace {

// Modifier names are case-insensitive and have aliases, surrounding spaces are trimmed, a modifier
// may follow the key, and a repeated modifier is accepted. Key names are normalised: letters to
// upper case, "return" to "Enter", "Esc" to "Escape" and "ArrowUp" to "Up".
TEST(Accelerator, ParsesModifiersAndOneKey) {
  struct Case {
    const char* text;
    bool control, shift, alt, super;
    const char* key;
  };
  const Case cases[] = {
      {"CommandOrControl+Shift+F", true, true, false, false, "F"},
      {"cmdorctrl+shift+f", true, true, false, false, "F"},
      {"Ctrl+Alt+Delete", true, false, true, false, "Delete"},
      {"Control+Option+7", true, false, true, false, "7"},
      {"Super+Space", false, false, false, true, "Space"},
      {"Command+Meta+q", false, false, false, true, "Q"},
      {"Shift+F12", false, true, false, false, "F12"},
      {"f24", false, false, false, false, "F24"},
      {"F1", false, false, false, false, "F1"},
      {" Ctrl + Shift + F ", true, true, false, false, "F"},
      {"F+Shift", false, true, false, false, "F"},
      {"Alt+return", false, false, true, false, "Enter"},
      {"Ctrl+Esc", true, false, false, false, "Escape"},
      {"Ctrl+ArrowUp", true, false, false, false, "Up"},
      {"Ctrl+Ctrl+PageDown", true, false, false, false, "PageDown"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->control, c.control) << c.text;
    EXPECT_EQ(parsed->shift, c.shift) << c.text;
    EXPECT_EQ(parsed->alt, c.alt) << c.text;
    EXPECT_EQ(parsed->super, c.super) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
    // text keeps the input exactly as given, spaces and case included, not the normalised form.
    EXPECT_EQ(parsed->text, c.text);
  }
}

// Function keys run only from F1 to F24 with no leading zero, non-ASCII keys are refused, and a
// "+" with nothing on one side is an empty part rather than a key.
TEST(Accelerator, RefusesTextsWithoutExactlyOneKnownKey) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"Ctrl+Shift", "no key"},
      {"Hyper+F", "unknown modifier or key \"Hyper\""},
      {"Ctrl+Banana", "unknown modifier or key \"Banana\""},
      {"Ctrl+F0", "unknown modifier or key \"F0\""},
      {"Ctrl+F25", "unknown modifier or key \"F25\""},
      {"Ctrl+F01", "unknown modifier or key \"F01\""},
      {"Ctrl+é", "unknown modifier or key \"é\""},
      {"Ctrl+F+G", "more than one key"},
      {"Ctrl++F", "empty part"},
      {"Ctrl+F+", "empty part"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    // Every message quotes the whole input, then gives the reason after a colon.
    EXPECT_EQ(parsed.error().message, "invalid accelerator \"" + std::string(c.text) + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace platform::hotkey
