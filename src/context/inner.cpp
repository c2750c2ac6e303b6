/*
 * Builds the application context the platform layer starts from. It combines fixed desktop
 * settings and package information parsed from the configured version string. It adds an admission
 * check built from the permission catalogue and the grants for the web origin. Icons and page
 * scripts come from the generated config tables.
 */
#include "context/inner.h"

#include "config/build_settings.h"
#include "config/tables.h"
#include "context/permission_tables.h"

namespace korvenwyld {

platform::PackagedPages packaged_pages() {
  return platform::PackagedPages(config_data::packaged_page_table());
}

platform::DesktopConfig desktop_config() {
  return platform::DesktopConfig{
      .product_name = "Korvenwyld",
      .version = "0.1.13",
      .app_identifier = "com.korvenwyld.app",
      .web_origin = std::string(config_data::web_origin),
      .local_pages_dir = "../shell",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .update_endpoint = std::string(config_data::update_endpoint),
      .update_pubkey = std::string(config_data::update_pubkey),
  };
}

platform::Result<platform::AppContext> inner(platform::PackagedPages pages) {
  platform::AppContext context;
  context.config = desktop_config();
  context.packaged_pages = pages;

  auto version = platform::SemVer::parse(context.config.version);
  // The context fails to build when the version string does not parse as semantic versioning.
  if (!version)
    return platform::make_error("failed to parse the application version: " + version.error().message);
  context.package_info = platform::AppPackageInfo{
      .name = context.config.product_name,
      .version = std::move(*version),
      .authors = "Korvenwyld",
      .package_description =
          "Korvenwyld desktop shell \u2014 native window, global capture hotkey, tray, auto-updater",
      .package_name = "korvenwyld-desktop",
  };

  auto catalogue = permission_catalogue();
  auto grants = grant_table(context.config.web_origin);
  // The grant table fails when the web-host pattern made from the origin does not parse, and that
  // error is passed on.
  if (!grants) return platform::make_error("failed to parse the web-host pattern: " + grants.error().message);
  context.acl = platform::AdmissionCheck(std::move(catalogue), std::move(*grants));

  // The default icon is square, with both sides set to default_icon_side.
  context.default_icon = platform::Icon{config_data::default_icon_side, config_data::default_icon_side,
                                        config_data::default_icon_rgba()};
  context.window_icons = config_data::window_icons();
  auto scripts = config_data::page_scripts();
  // The page scripts are copied into a vector that the context owns.
  context.global_page_scripts.assign(scripts.begin(), scripts.end());
  return context;
}

}  // namespace korvenwyld
