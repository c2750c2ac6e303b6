#include "main/reactions.h"

#include "main/capture_window.h"
#include "stop_alerts/last_alert.h"

namespace korvenwyld {

void on_main_window_event(platform::App&, platform::Window& main, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::CloseRequested) {
    event.refuse_close();
    (void)main.hide();
  }
}

void on_second_instance(platform::App& app, std::vector<std::string>, std::string) {
  if (auto main = app.window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

void on_capture_shortcut(platform::App& app, const platform::Accelerator&, platform::HotkeyState state) {
  if (state == platform::HotkeyState::Pressed) toggle_capture(app);
}

void on_notification_action(platform::App& app, const std::string& action) {
  std::optional<platform::Window> main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  if (action != "tap") return;
  LastAlert* last = app.state<LastAlert>();
  if (!last) return;
  const std::optional<std::optional<Alert>> alert =
      last->with([](const std::optional<Alert>& value) { return value; });
  if (alert && *alert == Alert::StopTime) (void)main->emit("open-shutdown", platform::Json(nullptr));
}

}  // namespace korvenwyld
