// The platform updater as the application obtains it: configured from the application's context.
#include <gtest/gtest.h>

#include <memory>

#include "app_internal.h"
#include "platform/services.h"
#include "update_fixture.h"

namespace {

using namespace updater_test;

class UpdaterApiTest : public UpdateTest {
 public:
  platform::App app(const std::string& pubkey, const std::string& running_version) {
    platform::AppContext context;
    context.config.update_endpoint = endpoint();
    context.config.update_pubkey = pubkey;
    context.package_info.version = platform::SemVer::parse(running_version).value();
    return platform::App(std::make_shared<platform::AppImpl>(std::move(context)));
  }
};

TEST_F(UpdaterApiTest, ChecksTheConfiguredEndpointAgainstTheRunningVersion) {
  write_manifest(publish("0.2.0").manifest);

  auto older = app(release_key_->configured_key(), "0.1.13");
  auto updater = platform::updater::get(older);
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  auto found = updater->check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version(), "0.2.0");

  auto same = app(release_key_->configured_key(), "0.2.0");
  auto current = platform::updater::get(same);
  ASSERT_TRUE(current.ok()) << current.error().message;
  auto nothing = current->check();
  ASSERT_TRUE(nothing.ok()) << nothing.error().message;
  EXPECT_FALSE(nothing->has_value());
}

TEST_F(UpdaterApiTest, MalformedConfiguredKeyIsAnError) {
  auto misconfigured = app("not a key", "0.1.13");
  EXPECT_FALSE(platform::updater::get(misconfigured).ok());
}

}  // namespace
