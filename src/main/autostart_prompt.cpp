/*
 * Makes the start-at-sign-in offer at most once across runs. An existing marker file or the
 * autostartAsked preference ends the attempt. Otherwise both are written before the dialog shows,
 * and a Yes turns on the login item and refreshes the tray.
 */
#include "main/autostart_prompt.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "main/presence.h"
#include "main/tray.h"
#include "pill/prefs.h"
#include "platform/services.h"

namespace korvenwyld {
namespace {

void record_asked(platform::App& app) {
  update_app_prefs(app, [](DesktopPrefs& prefs) { prefs.autostartAsked = true; });
}

}  // namespace

void maybe_prompt_autostart_once(platform::App& app) {
  const platform::Result<std::filesystem::path> folder = app.app_config_dir();
  // Without a config folder there is nowhere to keep the marker, so no offer is made.
  if (!folder) return;
  if (read_app_prefs(app).autostartAsked) return;

  const std::filesystem::path marker = folder.value() / kAutostartMarkerName;
  std::error_code error;
  // A marker left by an earlier run whose preference write failed: the preference is brought in
  // line and no dialog shows. An error from exists reads as false.
  if (std::filesystem::exists(marker, error)) {
    record_asked(app);
    return;
  }

  std::filesystem::create_directories(folder.value(), error);
  // If the folder cannot be created, no marker can be written, so the offer is left for a later
  // run.
  if (error) return;
  // The marker alone also records the offer when the preferences cannot be written.
  std::ofstream(marker, std::ios::binary | std::ios::trunc) << "1";
  record_asked(app);

  platform::dialogs::ask_yes_no(app, {"Korvenwyld", "Start Korvenwyld when you sign in?"},
                                [app](bool agreed) mutable { on_autostart_answer(app, agreed); });
}

void on_autostart_answer(platform::App& app, bool agreed) {
  if (!agreed) return;
  (void)platform::login_item::enable(app);
  (void)refresh_tray(app, current_presence(app));
}

}  // namespace korvenwyld
