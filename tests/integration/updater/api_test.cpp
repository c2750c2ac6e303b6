// The platform updater as the application obtains it: configured from the application's context.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app_internal.h"
#include "platform/services.h"
#include "update_fixture.h"

namespace {

using namespace updater_test;

// Builds an App straight from a context holding the test endpoint, the key and the running
// version; parse(...).value() requires a valid version text.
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

  // The running version 0.1.13 is below the published 0.2.0, so check() must find that release.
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
  // When the running version equals the published one, check() succeeds with an empty optional.
  auto nothing = current->check();
  ASSERT_TRUE(nothing.ok()) << nothing.error().message;
  EXPECT_FALSE(nothing->has_value());
}

TEST_F(UpdaterApiTest, MalformedConfiguredKeyIsAnError) {
  auto misconfigured = app("not a key", "0.1.13");
  // A malformed key already fails in get(), before any check.
  EXPECT_FALSE(platform::updater::get(misconfigured).ok());
}

// The dynamic loader that started this process.
std::string dynamic_loader() {
  // dl_iterate_phdr visits each loaded object; the one whose load address equals AT_BASE from the
  // auxiliary vector is the loader, and returning 1 stops the walk. An empty string means none
  // matched.
  std::string loader;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        if (info->dlpi_addr != getauxval(AT_BASE)) return 0;
        *static_cast<std::string*>(found) = info->dlpi_name;
        return 1;
      },
      &loader);
  return loader;
}

// Started through the loader ("ld.so program"), /proc/self/exe names the loader: an update must
// never go in its place, where it would break every program of the system.
TEST(InstalledProgramTest, IsNeverTheDynamicLoader) {
  // In a child run with this variable set, the test only prints what installed_program() answers,
  // or "no program", and returns.
  if (std::getenv("KORVENWYLD_TEST_REPORT_PROGRAM")) {
    auto program = update::installed_program();
    std::printf("%s", program ? program->c_str() : "no program");
    return;
  }
  // canonical resolves the /proc link, so the two paths compare as full real paths.
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(update::installed_program().value(), self);

  const std::string loader = dynamic_loader();
  ASSERT_FALSE(loader.empty());
  setenv("KORVENWYLD_TEST_REPORT_PROGRAM", "1", 1);
  // Running this test binary through the loader explicitly makes /proc/self/exe name the loader in
  // the child.
  auto reported = run_command({loader, self, "--gtest_filter=InstalledProgramTest.IsNeverTheDynamicLoader"});
  unsetenv("KORVENWYLD_TEST_REPORT_PROGRAM");
  EXPECT_EQ(reported.exit_code, 0) << reported.output;
  // The loader's canonical path must not appear, and "no program" must.
  EXPECT_EQ(reported.output.find(std::filesystem::canonical(loader).string()), std::string::npos)
      << reported.output;
  EXPECT_NE(reported.output.find("no program"), std::string::npos) << reported.output;
}

// Installed where users put things, started through a link, the program itself is what an update
// replaces.
TEST(InstalledProgramTest, IsTheProgramWhereverItIsInstalled) {
  std::string pattern = (std::filesystem::temp_directory_path() / "installed-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of pattern in place.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path base = pattern;
  setenv("KORVENWYLD_TEST_REPORT_PROGRAM", "1", 1);
  // Folder names with a space, a line break, a percent sign, a backslash sequence and non-ASCII
  // letters, which must all come back unchanged.
  for (const char* folder : {"Korvenwyld App", "line\nbreak", "100% \\012 ünï"}) {
    const std::filesystem::path copy = base / folder / "korvenwyld-desktop";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::filesystem::path link = base / "link";
    std::filesystem::create_symlink(copy, link);
    // Started through the link, the child must still report the copy's path, not the link's.
    auto reported = run_command({link, "--gtest_filter=InstalledProgramTest.IsNeverTheDynamicLoader"});
    EXPECT_EQ(reported.exit_code, 0) << reported.output;
    // The child prints without a newline, so a complete path is followed directly by the "[" that
    // starts the test runner's next output line.
    EXPECT_NE(reported.output.find(copy.string() + "["), std::string::npos) << folder << reported.output;
    // The link name is reused in each iteration, so it is removed here.
    std::filesystem::remove(link);
  }
  unsetenv("KORVENWYLD_TEST_REPORT_PROGRAM");
  std::filesystem::remove_all(base);
}

}  // namespace
