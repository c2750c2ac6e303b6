#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "fixture.h"
#include "window_internal.h"

namespace linux_core_test {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

class ShortcutTest : public DesktopTest {
 protected:
  // A shown and focused window whose close requests are counted and refused.
  platform::Window focused_window(platform::App& app, const std::string& label, bool zoom_hotkeys) {
    auto options = window_options(label);
    options.zoom_hotkeys = zoom_hotkeys;
    auto window = make_window(app, options);
    window.on_event([this](const WindowEvent& event) {
      if (event.kind != WindowEventKind::CloseRequested) return;
      event.refuse_close();
      ++close_requests;
    });
    EXPECT_TRUE(window.set_focus());
    EXPECT_TRUE(pump_until([&] { return *window.is_focused(); }));
    return window;
  }

  // Sends Control+W as a marker: once it arrives, every key sent before it has been handled.
  void wait_for_keys_handled() {
    int before = close_requests;
    press_chord({"Control_L", "w"});
    ASSERT_TRUE(pump_until([&] { return close_requests > before; }));
  }

  int close_requests = 0;
};

WebKitWebView* view_of(const platform::Window& window) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(platform::linux_backend::gtk_window_of(window))));
}

double zoom_of(const platform::Window& window) { return webkit_web_view_get_zoom_level(view_of(window)); }

// What reached the page with Control held: its title lists the keys and the wheel turns it saw.
std::string seen_by_page(const platform::Window& window) {
  const char* title = webkit_web_view_get_title(view_of(window));
  return title ? title : "";
}

void wait_for_page(const platform::Window& window) {
  WebKitWebView* view = view_of(window);
  ASSERT_TRUE(pump_until([&] { return webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view); }));
}

platform::AdmissionCheck zoom_granted_to(const std::string& window_label) {
  platform::GrantTable grants;
  platform::CommandGrant grant;
  grant.origin = platform::CommandGrant::Origin::Packaged;
  grant.window_patterns = {window_label};
  grants.allowed_grants["plugin:webview|set_webview_zoom"] = {grant};
  return platform::AdmissionCheck({}, grants);
}

TEST_F(ShortcutTest, ControlWSendsTheFocusedWindowACloseRequest) {
  auto app = build();
  auto window = focused_window(app, "one", false);
  wait_for_keys_handled();
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(app.window("one"));
}

TEST_F(ShortcutTest, ControlQEndsTheApplicationWithZero) {
  auto app = build();
  focused_window(app, "one", false);
  g_idle_add(
      [](gpointer) -> gboolean {
        press_chord({"Control_L", "q"});
        return G_SOURCE_REMOVE;
      },
      nullptr);
  app.spawn_after(30s, [app]() mutable { app.exit(99); });
  EXPECT_EQ(platform::run(app), 0);
}

// A zoom key that zooms is the shell's; one that does not is the page's, like any other key.
TEST_F(ShortcutTest, ZoomKeysChangeTheZoomOnlyWhenTheZoomCommandIsAdmitted) {
  struct Case {
    const char* what;
    bool zoom_hotkeys;
    bool granted;
    std::vector<std::string> chords;
    double start;
    double expected;
    std::string page_sees;
  };
  for (const Case& c : {
           Case{"plus", true, true, {"equal"}, 1.0, 1.1, ""},
           Case{"minus", true, true, {"minus"}, 1.0, 0.9, ""},
           Case{"keypad plus", true, true, {"KP_Add"}, 1.0, 1.1, ""},
           Case{"zero resets", true, true, {"0"}, 1.3, 1.0, ""},
           Case{
               "refused by the grants", true, false, {"equal", "minus", "0", "KP_Add"}, 1.3, 1.3, "=;-;0;+;"},
           Case{"window without zoom shortcuts", false, true, {"equal", "0"}, 1.3, 1.3, "=;0;"},
       }) {
    auto app = build({}, test_context(c.granted ? zoom_granted_to("zoomy") : platform::AdmissionCheck()));
    auto window = focused_window(app, "zoomy", c.zoom_hotkeys);
    ASSERT_NO_FATAL_FAILURE(wait_for_page(window));
    ASSERT_TRUE(window.set_zoom(c.start));
    for (const std::string& key : c.chords) press_chord({"Control_L", key});
    wait_for_keys_handled();
    EXPECT_NEAR(zoom_of(window), c.expected, 1e-9) << c.what;
    // The page handles the keys it gets in its own process: the last one's arrival tells all came.
    if (!c.page_sees.empty()) {
      EXPECT_TRUE(pump_until([&] { return seen_by_page(window) == c.page_sees; })) << c.what;
    }
    EXPECT_EQ(seen_by_page(window), c.page_sees) << c.what;
    gtk_widget_destroy(GTK_WIDGET(platform::linux_backend::gtk_window_of(window)));
  }
}

// WebKit draws a page at its zoom level times the desktop's text scaling (the font resolution over
// 96 dpi): a zoom factor set on a window is the one its page is drawn at, also once the scaling
// changes. A window given none follows the desktop as WebKit does.
TEST_F(ShortcutTest, ASetZoomFactorHoldsWhateverTheDesktopsTextScaling) {
  auto app = build();
  auto fixed = make_window(app, window_options("fixed"));
  auto free = make_window(app, window_options("free"));
  auto text_dpi = [](int dpi) {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi * 1024, nullptr);
  };
  struct Step {
    int dpi;
    std::optional<double> set;
    double drawn;
  };
  for (const Step& step : {Step{96, 1.0, 1.0}, Step{144, std::nullopt, 1.0}, Step{144, 1.2, 1.2},
                           Step{120, std::nullopt, 1.2}, Step{96, std::nullopt, 1.2}}) {
    text_dpi(step.dpi);
    if (step.set) ASSERT_TRUE(fixed.set_zoom(*step.set));
    EXPECT_NEAR(zoom_of(fixed) * step.dpi / 96, step.drawn, 1e-9) << step.dpi;
    EXPECT_EQ(zoom_of(free), 1.0) << step.dpi;
  }
}

TEST_F(ShortcutTest, ControlWithTheWheelZoomsWhenAdmittedAndReachesThePageOtherwise) {
  for (bool granted : {true, false}) {
    auto app = build({}, test_context(granted ? zoom_granted_to("zoomy") : platform::AdmissionCheck()));
    auto window = focused_window(app, "zoomy", true);
    ASSERT_NO_FATAL_FAILURE(wait_for_page(window));
    ASSERT_TRUE(pump_until([&] { return window.outer_position().ok(); }));
    auto at = *window.outer_position();
    move_pointer(at.x + 100, at.y + 100);
    if (granted) {
      scroll_wheel(true, {"Control_L"});
      EXPECT_TRUE(pump_until([&] { return zoom_of(window) > 1.0; }));
      wait_for_keys_handled();
      EXPECT_EQ(seen_by_page(window), "");
    } else {
      // WebKit may drop a wheel turn that comes before the new page is ready for input: turn again
      // until one arrives.
      bool seen = false;
      for (int turn = 0; turn < 10 && !seen; ++turn) {
        scroll_wheel(true, {"Control_L"});
        seen = pump_until([&] { return seen_by_page(window).find("wheel;") != std::string::npos; }, 2s);
      }
      EXPECT_TRUE(seen) << seen_by_page(window);
      wait_for_keys_handled();
      EXPECT_EQ(zoom_of(window), 1.0);
    }
    gtk_widget_destroy(GTK_WIDGET(platform::linux_backend::gtk_window_of(window)));
  }
}

}  // namespace
}  // namespace linux_core_test
