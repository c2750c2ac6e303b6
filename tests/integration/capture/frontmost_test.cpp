/*
 * Integration tests for platform::frontmost::query, which reports the class and the title of the
 * window named by the root window's _NET_ACTIVE_WINDOW property. One test uses a real program
 * started through show_selection_app. The others create unmapped windows of their own, write
 * WM_CLASS and title properties on them by hand and set _NET_ACTIVE_WINDOW themselves, so each
 * case controls exactly what the query reads. The cases cover which title property wins, Latin-1,
 * UTF-8, compound text, invalid bytes, how the class is taken from WM_CLASS, and the ways an
 * active window can be missing.
 */
#include "capture_fixture.h"

#include <optional>

namespace capture_test {
namespace {

// Every window a test makes is kept, and TearDown destroys them all and syncs before running the
// base fixture's teardown.
class FrontWindowTest : public CaptureTest {
 protected:
  void TearDown() override {
    for (::Window window : windows_) XDestroyWindow(test_display(), window);
    XSync(test_display(), False);
    CaptureTest::TearDown();
  }

  // An unmapped window of the test's own that the window manager leaves alone.
  ::Window make_window() {
    Display* x = test_display();
    ::Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    windows_.push_back(window);
    return window;
  }

  // Writes an 8-bit property with PropModeReplace, so a second call replaces the value instead of
  // appending to it. The item count is the byte count, which keeps embedded NULs.
  static void set_bytes(::Window window, const char* name, const char* type, const std::string& bytes) {
    XChangeProperty(test_display(), window, atom(name), atom(type), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  }

  // What the window manager would say; the tests below write it themselves.
  static void set_active(std::optional<::Window> window) {
    Display* x = test_display();
    if (window) {
      // _NET_ACTIVE_WINDOW holds one 32-bit WINDOW item. Xlib takes format-32 data as an array of
      // long, so the id is copied into a long first.
      long id = long(*window);
      XChangeProperty(x, DefaultRootWindow(x), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&id), 1);
    } else {
      // With no window given, the property is deleted, as in a session where nothing is active.
      XDeleteProperty(x, DefaultRootWindow(x), atom("_NET_ACTIVE_WINDOW"));
    }
    // The sync makes sure the server holds the new value before the query reads it.
    XSync(x, False);
  }

 private:
  std::vector<::Window> windows_;
};

TEST_F(FrontWindowTest, NamesTheActiveApplicationByItsClassAndTitle) {
  const std::string title = "Rapport trimestriel — été ✓ 日本";
  // The class is passed as instance,class, and app_name must come out as the class half,
  // NotesClass.
  GSubprocess* selection_app = show_selection_app(title, "notes-instance,NotesClass", "some text");
  auto front = platform::frontmost::query(app());
  ASSERT_TRUE(front.ok()) << front.error().message;
  EXPECT_EQ(front->app_name, "NotesClass");
  EXPECT_EQ(front->title, title);

  // With the last window gone, the window manager has no active window.
  close_selection_app(selection_app, "NotesClass");
  // Once the program has closed, the query fails instead of naming a window that is gone.
  EXPECT_FALSE(platform::frontmost::query(app()).ok());
}

TEST_F(FrontWindowTest, ReadsTheTitleFromWhicheverPropertyTheWindowHas) {
  struct Case {
    const char* what;
    std::optional<std::string> net_wm_name;
    std::optional<std::pair<const char*, std::string>> wm_name;  // type and bytes
    std::string title;
  };
  // Each of the bytes 0xFF and 0xFE is replaced by one U+FFFD. A three-byte sequence cut after E2
  // 9C also gives two replacements. An embedded NUL ends the title, and with no title property the
  // title is empty while the query still succeeds.
  const Case cases[] = {
      {"_NET_WM_NAME in UTF-8", "Überblick — ✓", std::nullopt, "Überblick — ✓"},
      {"_NET_WM_NAME wins over WM_NAME", "new", std::pair{"STRING", std::string("old")}, "new"},
      {"WM_NAME in Latin-1", std::nullopt, std::pair{"STRING", std::string("caf\xe9 cr\xe8me")},
       "café crème"},
      {"WM_NAME in UTF-8", std::nullopt, std::pair{"UTF8_STRING", std::string("naïve ✓")}, "naïve ✓"},
      {"invalid UTF-8 is replaced",
       std::string("ab\xff\xfe"
                   "c"),
       std::nullopt,
       "ab\uFFFD\uFFFD"
       "c"},
      {"a cut sequence is replaced", std::string("Tab \xe2\x9c"), std::nullopt, "Tab \uFFFD\uFFFD"},
      {"the title ends at a NUL", std::string("one\0two", 7), std::nullopt, "one"},
      {"no title at all", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ::Window window = make_window();
    // Every window gets the same WM_CLASS, so app_name must be Tool whatever title the case sets.
    set_bytes(window, "WM_CLASS", "STRING", std::string("tool\0Tool\0", 10));
    if (c.net_wm_name) set_bytes(window, "_NET_WM_NAME", "UTF8_STRING", *c.net_wm_name);
    if (c.wm_name) set_bytes(window, "WM_NAME", c.wm_name->first, c.wm_name->second);
    set_active(window);
    auto front = platform::frontmost::query(app());
    ASSERT_TRUE(front.ok()) << c.what << ": " << front.error().message;
    EXPECT_EQ(front->title, c.title) << c.what;
    EXPECT_EQ(front->app_name, "Tool") << c.what;
  }
}

TEST_F(FrontWindowTest, PassesOverANetWmNameThatIsNoText) {
  // Window managers show WM_NAME when _NET_WM_NAME holds no 8-bit text; so does the capture.
  ::Window window = make_window();
  set_bytes(window, "WM_CLASS", "STRING", std::string("tool\0Tool\0", 10));
  const long numbers[] = {0x41, 0x42};
  // The property holds two format-32 items under UTF8_STRING, so it is not 8-bit text. The query
  // must take WM_NAME instead.
  XChangeProperty(test_display(), window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(numbers), 2);
  set_bytes(window, "WM_NAME", "STRING", "Plain title");
  set_active(window);
  auto front = platform::frontmost::query(app());
  ASSERT_TRUE(front.ok()) << front.error().message;
  EXPECT_EQ(front->title, "Plain title");
}

TEST_F(FrontWindowTest, ReadsACompoundTextTitle) {
  ::Window window = make_window();
  set_bytes(window, "WM_CLASS", "STRING", std::string("old\0OldApp\0", 11));
  char title[] = "Größe Ωμέγα";
  char* list[] = {title};
  XTextProperty property;
  // With XCompoundTextStyle, Xlib converts the UTF-8 title to COMPOUND_TEXT. The assert below
  // confirms that encoding was chosen, so the case really reads a compound-text WM_NAME.
  ASSERT_EQ(Xutf8TextListToTextProperty(test_display(), list, 1, XCompoundTextStyle, &property), Success);
  ASSERT_EQ(property.encoding, atom("COMPOUND_TEXT"));
  XSetWMName(test_display(), window, &property);
  // Xlib allocated the property data, and it is freed once XSetWMName has written it to the
  // window.
  XFree(property.value);
  set_active(window);
  auto front = platform::frontmost::query(app());
  ASSERT_TRUE(front.ok()) << front.error().message;
  EXPECT_EQ(front->title, "Größe Ωμέγα");
}

TEST_F(FrontWindowTest, TakesTheClassOfWmClassMadeValid) {
  struct Case {
    std::string wm_class;
    std::string app_name;
  };
  // The class is the second NUL-separated field of WM_CLASS. A missing final NUL still gives Last,
  // and a single field gives an empty class. The Latin-1 byte 0xE9 is not converted here: as
  // invalid UTF-8 it becomes U+FFFD.
  const Case cases[] = {
      {std::string("instance\0Class\0", 15), "Class"},
      {std::string("firefox-esr\0firefox-esr\0", 24), "firefox-esr"},
      {std::string("x\0K\xe9l\0", 7), "K\uFFFDl"},
      {std::string("no-terminator\0Last", 18), "Last"},
      {std::string("only-instance", 13), ""},
  };
  for (const Case& c : cases) {
    ::Window window = make_window();
    set_bytes(window, "WM_CLASS", "STRING", c.wm_class);
    set_bytes(window, "_NET_WM_NAME", "UTF8_STRING", "Title");
    set_active(window);
    auto front = platform::frontmost::query(app());
    ASSERT_TRUE(front.ok()) << front.error().message;
    EXPECT_EQ(front->app_name, c.app_name);
    EXPECT_EQ(front->title, "Title");
  }
}

TEST_F(FrontWindowTest, FailsWithoutAnActiveWindow) {
  Display* x = test_display();
  ::Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  // The window gets a class and is then destroyed, so its id is one the server no longer knows.
  set_bytes(gone, "WM_CLASS", "STRING", std::string("gone\0Gone\0", 10));
  XDestroyWindow(x, gone);
  XSync(x, False);
  struct Case {
    const char* what;
    std::optional<::Window> active;
  };
  // The property is set in turn to absent, to zero and to the destroyed window's id. The query
  // must fail in each of the three cases.
  for (Case c :
       {Case{"no property", std::nullopt}, Case{"window 0", ::Window(0)}, Case{"window gone", gone}}) {
    set_active(c.active);
    EXPECT_FALSE(platform::frontmost::query(app()).ok()) << c.what;
  }
  // A value of the wrong type counts as none.
  XChangeProperty(x, DefaultRootWindow(x), atom("_NET_ACTIVE_WINDOW"), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("junk"), 4);
  XSync(x, False);
  EXPECT_FALSE(platform::frontmost::query(app()).ok());
  // The property is removed again, so the root window is left with no active window.
  set_active(std::nullopt);
}

}  // namespace
}  // namespace capture_test
