// The whole application context as start-up receives it.
#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "config/tables.h"
#include "context/inner.h"

namespace {

TEST(Inner, BuildsTheConfigurationRecordAndPackageInformation) {
  auto context = korvenwyld::inner(korvenwyld::packaged_pages());
  ASSERT_TRUE(context.ok()) << context.error().message;

  const platform::DesktopConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Korvenwyld");
  EXPECT_EQ(config.version, "0.1.13");
  EXPECT_EQ(config.app_identifier, "com.korvenwyld.app");
  EXPECT_EQ(config.web_origin, korvenwyld::config_data::web_origin);
  EXPECT_TRUE(config.web_origin.starts_with("http"));
  EXPECT_FALSE(config.web_origin.ends_with("/"));
  EXPECT_EQ(config.local_pages_dir, "../shell");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.update_endpoint, korvenwyld::config_data::update_endpoint);
  EXPECT_TRUE(config.update_endpoint.ends_with("/latest.json"));
  EXPECT_EQ(config.update_pubkey, korvenwyld::config_data::update_pubkey);
  EXPECT_EQ(config.update_pubkey.size(), 152u);

  const platform::AppPackageInfo& info = context->package_info;
  EXPECT_EQ(info.name, "Korvenwyld");
  // SemVer equality ignores build metadata, so pre_release and build are also checked directly
  // below.
  EXPECT_EQ(info.version, (platform::SemVer{0, 1, 13, "", ""}));
  EXPECT_EQ(info.version.major, 0u);
  EXPECT_EQ(info.version.minor, 1u);
  EXPECT_EQ(info.version.patch, 13u);
  EXPECT_TRUE(info.version.pre_release.empty() && info.version.build.empty());
  EXPECT_EQ(info.authors, "Korvenwyld");
  EXPECT_EQ(info.package_description,
            "Korvenwyld desktop shell \xe2\x80\x94 native window, global capture hotkey, tray, auto-updater");
  // size() counts bytes, so each of the three escaped bytes in the description counts toward the
  // 85.
  EXPECT_EQ(info.package_description.size(), 85u);
  EXPECT_EQ(info.package_name, "korvenwyld-desktop");
}

TEST(Inner, RefersToTheConstantDataOfTheProgram) {
  platform::PackagedPages pages = korvenwyld::packaged_pages();
  auto context = korvenwyld::inner(pages);
  ASSERT_TRUE(context.ok());

  // Equal data pointers show that the context refers to the same page table rather than holding a
  // copy.
  EXPECT_EQ(context->packaged_pages.all().data(), pages.all().data());
  EXPECT_EQ(context->packaged_pages.all().size(), 3u);

  const platform::Icon& icon = context->default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), korvenwyld::config_data::default_icon_rgba().data());  // not copied
  // The mark: transparent corners, an opaque centre.
  EXPECT_EQ(icon.rgba[3], 0);
  // (16 * 32 + 16) * 4 + 3 = 2115 is the alpha byte of the pixel at row 16, column 16.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);

  // The windows' icons: the default icon's picture, and the bundle's larger one.
  ASSERT_EQ(context->window_icons.size(), 2u);
  // The first window icon shares the default icon's pixel buffer.
  EXPECT_EQ(context->window_icons[0].rgba.data(), icon.rgba.data());
  const platform::Icon& large = context->window_icons[1];
  EXPECT_EQ(large.width, 128u);
  EXPECT_EQ(large.height, 128u);
  // 128 × 128 × 4 = 65536 bytes; the two alpha checks below use the same layout as for the small
  // icon.
  ASSERT_EQ(large.rgba.size(), 128u * 128u * 4u);
  EXPECT_EQ(large.rgba[3], 0);
  EXPECT_EQ(large.rgba[(64 * 128 + 64) * 4 + 3], 255);

  auto scripts = korvenwyld::config_data::page_scripts();
  ASSERT_EQ(context->global_page_scripts.size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    // The same data pointers mean that the scripts are referenced, not copied.
    EXPECT_EQ(context->global_page_scripts[i].data(), scripts[i].data());
    EXPECT_FALSE(scripts[i].empty());
  }
  EXPECT_EQ(scripts.size(), 9u);
  // Guarded because the size check above is non-fatal, so scripts could be empty here.
  if (!scripts.empty()) {
    EXPECT_NE(scripts[0].find("__KORVENWYLD__"), std::string_view::npos);
  }

  // 19 manifests and 115 granted keys, the same totals that the catalogue and grant table tests
  // check.
  EXPECT_EQ(context->acl.catalogue().size(), 19u);
  EXPECT_EQ(context->acl.grants().allowed_grants.size(), 115u);
}

}  // namespace
