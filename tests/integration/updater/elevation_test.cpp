// Installing into a folder this user cannot write: through pkexec when there is one and a display
// for its prompt, otherwise an error. A stand-in pkexec records how it was called.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "update_fixture.h"

namespace {

using namespace updater_test;

struct ElevationCase {
  const char* name;
  bool pkexec_on_path;
  bool display;
  int pkexec_exit_code;
  const char* error;  // part of the expected error; nullptr for success
};

void PrintTo(const ElevationCase& c, std::ostream* out) { *out << c.name; }

class ElevationTest : public UpdateTest, public testing::WithParamInterface<ElevationCase> {
 public:
  void SetUp() override {
    UpdateTest::SetUp();
    record_ = make_folder("pkexec-record");
    std::filesystem::permissions(record_, std::filesystem::perms(0777));
    fake_bin_ = make_folder("fake-bin");
    if (GetParam().pkexec_on_path) {
      std::string script = "#!/bin/sh\n";
      script += "printf '%s\\n' \"$@\" > '" + (record_ / "argv").string() + "'\n";
      script += "/bin/cat \"$4\" > '" + (record_ / "file").string() + "'\n";
      script += "exit " + std::to_string(GetParam().pkexec_exit_code) + "\n";
      write_file(fake_bin_ / "pkexec", script);
      std::filesystem::permissions(fake_bin_ / "pkexec", std::filesystem::perms(0755));
    }
  }

  // Runs the install in a child process that cannot write the target's folder: as "nobody" when
  // these tests run as root, else with the folder made read-only.
  platform::Status install_without_write_access(const std::filesystem::path& verified_file) {
    const passwd* nobody = getpwnam("nobody");
    bool as_root = geteuid() == 0;
    if (as_root) {
      if (!nobody) return platform::make_error("no user \"nobody\" to drop to");
      std::filesystem::path folder = verified_file.parent_path();
      if (chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          chown(verified_file.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        return platform::make_error("cannot hand the download to \"nobody\"");
      }
    } else {
      std::filesystem::permissions(install_folder_, std::filesystem::perms(0555));
    }
    std::string path = fake_bin_.string();
    bool display = GetParam().display;

    int message[2];
    if (pipe(message) != 0) return platform::make_error("no pipe");
    pid_t child = fork();
    if (child == 0) {
      close(message[0]);
      if (as_root &&
          (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
        _exit(3);
      }
      setenv("PATH", path.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      if (display) {
        setenv("DISPLAY", ":99", 1);
      } else {
        unsetenv("DISPLAY");
      }
      auto installed = update::install(verified_file, target_, update::desktop_elevation());
      if (!installed) {
        const std::string& text = installed.error().message;
        ssize_t ignored = write(message[1], text.data(), text.size());
        (void)ignored;
      }
      _exit(installed.ok() ? 0 : 1);
    }
    close(message[1]);
    std::string text;
    char buffer[256];
    for (ssize_t length; (length = read(message[0], buffer, sizeof buffer)) > 0;) text.append(buffer, length);
    close(message[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    if (!as_root) std::filesystem::permissions(install_folder_, std::filesystem::perms(0755));
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) > 1) {
      return platform::make_error("the install child failed to run");
    }
    if (WEXITSTATUS(wait_status) == 1) return platform::make_error(text);
    return {};
  }

  std::filesystem::path record_;
  std::filesystem::path fake_bin_;
};

TEST_P(ElevationTest, UnwritableFolder) {
  Published release = publish("0.2.0");
  write_manifest(release.manifest);
  auto found = update::check(settings(endpoint()));
  ASSERT_TRUE(found.ok() && found->has_value());
  auto download = update::download_verified(**found, release_public_key(), nullptr, nullptr);
  ASSERT_TRUE(download.ok()) << download.error().message;

  auto installed = install_without_write_access(download->file);
  bool pkexec_called = std::filesystem::exists(record_ / "argv");
  if (GetParam().error) {
    ASSERT_FALSE(installed.ok());
    EXPECT_THAT(installed.error().message, testing::HasSubstr(GetParam().error));
  } else {
    EXPECT_TRUE(installed.ok()) << installed.error().message;
  }
  bool expect_pkexec = GetParam().pkexec_on_path && GetParam().display;
  ASSERT_EQ(pkexec_called, expect_pkexec);
  if (expect_pkexec) {
    EXPECT_EQ(read_file(record_ / "argv"),
              "/usr/bin/install\n-m\n0755\n" + download->file.string() + "\n" + target_.string() + "\n");
    EXPECT_EQ(read_file(record_ / "file"), new_program("0.2.0"));
  }
  // The stand-in pkexec installs nothing, so the target stays as it was in every case.
  EXPECT_EQ(read_file(target_), old_program());
  EXPECT_EQ(folder_listing(install_folder_), std::vector<std::string>{"korvenwyld-desktop"});
}

const ElevationCase kElevationCases[] = {
    {"AsksThroughPkexec", true, true, 0, nullptr},
    {"PkexecRefused", true, true, 126, "administrator rights failed"},
    {"NoDisplayForThePrompt", true, false, 0, "cannot ask for administrator rights"},
    {"NoPkexec", false, true, 0, "cannot ask for administrator rights"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ElevationTest, testing::ValuesIn(kElevationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
