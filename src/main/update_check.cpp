#include "main/update_check.h"

#include "platform/services.h"

namespace korvenwyld {

void check_for_updates(platform::App& app) {
  app.sleep(kUpdateCheckDelay);
  platform::Result<platform::updater::Updater> updater = platform::updater::get(app);
  if (!updater) return;
  platform::Result<std::optional<platform::Update>> update = updater->check();
  if (!update || !update.value()) return;
  // A download that fails or is refused leaves the installed release as it is.
  (void)update.value()->download_and_install([](size_t, std::optional<uint64_t>) {}, [] {});
}

}  // namespace korvenwyld
