// The update goes through the user's proxy: one named in the environment, or a manual proxy chosen
// in the desktop's settings. The release server plays the proxy; the addresses it is asked for
// refuse direct connections.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "update_fixture.h"

namespace {

using namespace updater_test;

// Chooses where the proxy is configured; every ProxyTest runs once for each source.
enum class ProxySource { Environment, DesktopSettings };

// Gives gtest a readable parameter name instead of raw bytes.
void PrintTo(ProxySource source, std::ostream* out) {
  *out << (source == ProxySource::Environment ? "Environment" : "DesktopSettings");
}

class ProxyTest : public UpdateTest, public testing::WithParamInterface<ProxySource> {
 public:
  // Undoes use_proxy so later tests see no proxy: the variable goes, and the two changed top-level
  // keys are reset. The http child's host and port are left as set.
  void TearDown() override {
    unsetenv("http_proxy");
    if (desktop_proxy_) {
      g_settings_reset(desktop_proxy_, "mode");
      g_settings_reset(desktop_proxy_, "ignore-hosts");
      g_settings_sync();
      g_object_unref(desktop_proxy_);
    }
  }

  void use_proxy(uint16_t port) {
    if (GetParam() == ProxySource::Environment) {
      setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
      return;
    }
    desktop_proxy_ = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(desktop_proxy_, "mode", "manual");
    const char* no_hosts[] = {nullptr};
    g_settings_set_strv(desktop_proxy_, "ignore-hosts", no_hosts);
    GSettings* http = g_settings_get_child(desktop_proxy_, "http");
    g_settings_set_string(http, "host", "127.0.0.1");
    g_settings_set_int(http, "port", port);
    g_object_unref(http);
    // Flushes the writes so they are stored before the updater reads the proxy settings.
    g_settings_sync();
  }

  GSettings* desktop_proxy_ = nullptr;
};

// g_settings_new aborts on a schema that is not installed, so its presence is looked up first,
// searching parent sources too.
bool desktop_proxy_schema_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (schema) g_settings_schema_unref(schema);
  return schema != nullptr;
}

TEST_P(ProxyTest, UpdateComesThroughTheProxy) {
  if (GetParam() == ProxySource::DesktopSettings && !desktop_proxy_schema_installed()) {
    GTEST_SKIP() << "the desktop's proxy settings are not installed";
  }
  // Both the manifest and the payload URL point at the closed port, which refuses direct
  // connections, so a successful update can only have come through server_ acting as proxy.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port_.port()) + "/";
  Published release = publish("0.2.0");
  release.manifest["platforms"][platform_key()]["url"] = unreachable + release.payload.filename().string();
  write_manifest(release.manifest);
  use_proxy(server_->port());

  Outcome outcome = update_target(unreachable + "latest.json");
  ASSERT_TRUE(outcome.offered) << outcome.status.error().message;
  EXPECT_TRUE(outcome.status.ok()) << outcome.status.error().message;
  EXPECT_EQ(outcome.stderr_text, "");
  EXPECT_EQ(read_file(target_), new_program("0.2.0"));
}

INSTANTIATE_TEST_SUITE_P(Sources, ProxyTest,
                         testing::Values(ProxySource::Environment, ProxySource::DesktopSettings),
                         [](const auto& info) { return testing::PrintToString(info.param); });

}  // namespace
