/*
 * Routes desktop events to the app. A close request hides the main window instead of ending the
 * program. The first qualifying focus of a run may trigger the autostart prompt. A second launch
 * or a notification click brings the main window forward, and the capture hotkey calls
 * toggle_capture only on its Pressed state.
 */
#include "main/reactions.h"

#include "main/autostart_prompt.h"
#include "main/autostart_prompt_state.h"
#include "main/capture_window.h"
#include "stop_alerts/last_alert.h"

namespace korvenwyld {

void on_main_window_event(platform::App& app, platform::Window& main, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::CloseRequested) {
    event.refuse_close();
    (void)main.hide();
  } else if (event.kind == platform::WindowEventKind::Focused && event.focused) {
    // Focus before the page has reported presence must not use up the one attempt of the run.
    AutostartPromptState* prompt = app.state<AutostartPromptState>();
    // The exchange(true) lets exactly one eligible focus through per run; every later focus finds
    // prompted already set and skips the prompt.
    if (prompt && prompt->eligible.load() && !prompt->prompted.exchange(true)) {
      maybe_prompt_autostart_once(app);
    }
  }
}

void show_main_window(platform::App& app) {
  if (auto main = app.window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

void on_second_instance(platform::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

void on_capture_shortcut(platform::App& app, const platform::Accelerator&, platform::HotkeyState state) {
  if (state == platform::HotkeyState::Pressed) toggle_capture(app);
}

void on_notification_action(platform::App& app, const std::string& action) {
  std::optional<platform::Window> main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  // Any action other than "tap" only brings the window forward.
  if (action != "tap") return;
  LastAlert* last = app.state<LastAlert>();
  if (!last) return;
  const std::optional<std::optional<Alert>> alert =
      last->with([](const std::optional<Alert>& value) { return value; });
  // The outer optional comes from with and the inner one from the stored alert; the event fires
  // only when both hold StopTime.
  if (alert && *alert == Alert::StopTime) (void)main->emit("open-shutdown", platform::Json(nullptr));
}

}  // namespace korvenwyld
