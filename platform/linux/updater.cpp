// The platform updater: configured from the application's context, silent, with its work in
// updater_core.
#include "platform/services.h"
#include "updater_core.h"

namespace platform {

// Held through the shared pointer that check creates, pairing the chosen release with the key its
// download must verify against.
struct UpdateImpl {
  linux_backend::update::Release release;
  linux_backend::minisign::PublicKey public_key;
};

// The version exactly as the manifest wrote it, not the parsed SemVer.
const std::string& Update::version() const { return impl_->release.version; }

Status Update::download_and_install(std::function<void(size_t chunk, std::optional<uint64_t> total)> on_chunk,
                                    std::function<void()> on_finish) {
  // The program to replace is found at each call rather than when the update was found; when it
  // cannot be found nothing is downloaded.
  auto target = linux_backend::update::installed_program();
  if (!target) return target.error();
  return linux_backend::update::download_and_install(impl_->release, impl_->public_key, *target,
                                                     linux_backend::update::desktop_elevation(), on_chunk,
                                                     on_finish);
}

namespace updater {

struct UpdaterImpl {
  linux_backend::update::Settings settings;
};

Result<std::optional<Update>> Updater::check() {
  auto release = linux_backend::update::check(impl_->settings);
  if (!release) return release.error();
  // A manifest whose release is not newer yields an empty optional, not an error.
  if (!release->has_value()) return std::optional<Update>();
  auto update = std::make_shared<UpdateImpl>(UpdateImpl{std::move(**release), impl_->settings.public_key});
  return std::optional<Update>(Update(std::move(update)));
}

// A configured key that does not parse fails here, so each Updater this returns holds a usable
// key; platform_key keeps its default.
Result<Updater> get(App& app) {
  const AppContext& context = app.context();
  auto key = linux_backend::update::parse_configured_key(context.config.update_pubkey);
  if (!key) return key.error();
  linux_backend::update::Settings settings;
  settings.endpoint = context.config.update_endpoint;
  settings.public_key = *key;
  settings.current_version = context.package_info.version;
  return Updater(std::make_shared<UpdaterImpl>(UpdaterImpl{std::move(settings)}));
}

}  // namespace updater
}  // namespace platform
