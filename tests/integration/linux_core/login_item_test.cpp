#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "fixture.h"
#include "login_item.h"
#include "platform/services.h"
#include "process.h"

namespace linux_core_test {
namespace {

using platform::linux_backend::desktop_exec_line;

// Reads the Exec value back the way a desktop does: key-file unescaping, then argument splitting.
std::vector<std::string> parse_exec(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** parts = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &parts, nullptr)) {
      for (int i = 0; i < argc; ++i) argv.push_back(parts[i]);
      g_strfreev(parts);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return argv;
}

TEST(DesktopExecLine, QuotesAndEscapesAsDesktopEntriesRequire) {
  struct Case {
    std::string program;
    std::string line;
  };
  for (const Case& c : {
           Case{"/usr/bin/korvenwyld-desktop", "/usr/bin/korvenwyld-desktop --autostart"},
           Case{"/opt/Korvenwyld App/run", R"("/opt/Korvenwyld App/run" --autostart)"},
           Case{R"(/opt/a"b)", R"("/opt/a\\"b" --autostart)"},
           Case{"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`" --autostart)"},
           Case{R"(/opt/back\slash)", R"("/opt/back\\\\slash" --autostart)"},
           Case{"/opt/100%", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" /opt/100%% --autostart)"},
       }) {
    auto line = desktop_exec_line(c.program, {"--autostart"});
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, c.line) << c.program;
    // The entry round-trips to the very same program and argument (field codes aside).
    if (c.program.find('%') == std::string::npos) {
      auto entry = platform::linux_backend::autostart_entry("Korvenwyld", c.program, {"--autostart"});
      EXPECT_EQ(parse_exec(*entry), (std::vector<std::string>{c.program, "--autostart"})) << *entry;
    }
  }
  EXPECT_FALSE(desktop_exec_line("/opt/\xff", {}).ok());
}

// Starts the entry the way a desktop session does (GLib's loader, field codes and all) and answers
// the arguments the program was started with, its own path first; empty when it was not started.
std::vector<std::string> start_as_the_session_does(const std::filesystem::path& entry_file,
                                                   const std::filesystem::path& recorded) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
  if (!info) return {};
  GPid pid = 0;
  auto on_started = [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; };
  bool launched = g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                            nullptr, nullptr, on_started, &pid, nullptr);
  g_object_unref(info);
  if (!launched || pid == 0) return {};
  waitpid(pid, nullptr, 0);
  std::ifstream in(recorded, std::ios::binary);
  std::vector<std::string> argv;
  for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
  return argv;
}

// Installed where users put things, the program is what the session starts at sign-in, with
// "--autostart" alone.
TEST(AutostartEntry, TheSessionStartsThisVeryProgramWhereverItIsInstalled) {
  std::string pattern = (std::filesystem::temp_directory_path() / "autostart-entry-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path base = pattern;
  const std::filesystem::path recorded = base / "argv";
  for (const char* folder : {"plain", "Korvenwyld App", "100%", "100%f %% %u", "a'b\"c\\d $HOME `x`",
                             "line\nbreak", "ünï ~#;&|*?(x)<>"}) {
    const std::filesystem::path program = base / folder / "korvenwyld-desktop";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << recorded.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto entry = platform::linux_backend::autostart_entry("Korvenwyld", program, {"--autostart"});
    ASSERT_TRUE(entry.ok()) << folder;
    const std::filesystem::path entry_file = base / "entry.desktop";
    std::ofstream(entry_file) << *entry;
    std::filesystem::remove(recorded);
    EXPECT_EQ(start_as_the_session_does(entry_file, recorded),
              (std::vector<std::string>{program, "--autostart"}))
        << *entry;
  }
  std::filesystem::remove_all(base);
}

class LoginItemTest : public DesktopTest {
 protected:
  std::filesystem::path entry_file() const {
    return config_home / "autostart" / "com.korvenwyld.app.desktop";
  }
  // A query that fails counts as not enabled, as the tray shows it.
  static bool enabled(platform::App& app) {
    auto result = platform::login_item::is_enabled(app);
    return result.ok() && *result;
  }
  std::string read_entry() {
    std::ifstream in(entry_file());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(LoginItemTest, EnableWritesAnAutostartEntryThatStartsThisProgram) {
  auto app = build({platform::LoginItemService{{"--autostart"}}});
  EXPECT_EQ(*platform::login_item::is_enabled(app), false);
  ASSERT_TRUE(platform::login_item::enable(app));
  EXPECT_EQ(*platform::login_item::is_enabled(app), true);

  std::string entry = read_entry();
  EXPECT_EQ(parse_exec(entry),
            (std::vector<std::string>{*platform::linux_backend::program_path(), "--autostart"}));
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Name=Korvenwyld\n"), std::string::npos);

  ASSERT_TRUE(platform::login_item::disable(app));
  EXPECT_EQ(*platform::login_item::is_enabled(app), false);
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
  EXPECT_TRUE(platform::login_item::disable(app));
}

// An entry the user switched off in the desktop's settings counts as absent, as the session that
// reads it treats it: Hidden is the standard's switch, X-GNOME-Autostart-enabled the one that GNOME's
// startup-applications settings write.
TEST_F(LoginItemTest, AnEntrySwitchedOffCountsAsDisabled) {
  auto app = build({platform::LoginItemService{{"--autostart"}}});
  std::filesystem::create_directories(entry_file().parent_path());
  struct Case {
    const char* keys;
    bool enabled;
  };
  for (const Case& c : {
           Case{"Hidden=true\n", false},
           Case{"Hidden=false\n", true},
           Case{"X-GNOME-Autostart-enabled=false\n", false},
           Case{"X-GNOME-Autostart-enabled=true\n", true},
           Case{"Hidden=false\nX-GNOME-Autostart-enabled=false\n", false},
       }) {
    std::ofstream(entry_file()) << "[Desktop Entry]\nType=Application\nExec=true\n" << c.keys;
    EXPECT_EQ(*platform::login_item::is_enabled(app), c.enabled) << c.keys;
  }
  // Switching it on again from the tray writes a fresh entry that the session starts.
  ASSERT_TRUE(platform::login_item::enable(app));
  EXPECT_EQ(*platform::login_item::is_enabled(app), true);
  EXPECT_EQ(read_entry().find("X-GNOME-Autostart-enabled"), std::string::npos);
}

// What the user left in the entry's place: a pipe must not hold the tray for ever, and what the
// desktop cannot start is not shown as starting at sign-in.
TEST_F(LoginItemTest, AnEntryThatIsNoFileIsNotEnabled) {
  auto app = build({platform::LoginItemService{{"--autostart"}}});
  std::filesystem::create_directories(entry_file().parent_path());

  ASSERT_EQ(mkfifo(entry_file().c_str(), 0600), 0);
  EXPECT_FALSE(enabled(app));
  std::filesystem::remove(entry_file());

  std::filesystem::create_directory(entry_file());
  EXPECT_FALSE(enabled(app));
  EXPECT_FALSE(platform::login_item::enable(app).ok());
  std::filesystem::remove(entry_file());

  std::filesystem::create_symlink(folder / "gone", entry_file());
  EXPECT_FALSE(enabled(app));
  ASSERT_TRUE(platform::login_item::enable(app));
  EXPECT_EQ(*platform::login_item::is_enabled(app), true);
}

// The autostart folder often holds links to an application's launcher. Switching the login item on
// puts our own entry in the link's place; the launcher it pointed to stays as it was, and switching
// off removes only the entry.
TEST_F(LoginItemTest, EnablingReplacesALinkedEntryAndLeavesWhatItPointedTo) {
  auto app = build({platform::LoginItemService{{"--autostart"}}});
  std::filesystem::create_directories(entry_file().parent_path());
  const std::filesystem::path launcher = folder / "launcher.desktop";
  const std::string launcher_text = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\nIcon=mine\n";
  std::ofstream(launcher) << launcher_text;
  std::filesystem::create_symlink(launcher, entry_file());
  ASSERT_TRUE(enabled(app));

  ASSERT_TRUE(platform::login_item::enable(app));
  EXPECT_FALSE(std::filesystem::is_symlink(entry_file()));
  EXPECT_EQ(parse_exec(read_entry()),
            (std::vector<std::string>{*platform::linux_backend::program_path(), "--autostart"}));
  std::ifstream in(launcher);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), launcher_text);

  std::filesystem::remove(entry_file());
  std::filesystem::create_symlink(launcher, entry_file());
  ASSERT_TRUE(platform::login_item::disable(app));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry_file())));
  EXPECT_TRUE(std::filesystem::exists(launcher));
}

// A program whose file was removed while it ran cannot be started at sign-in: switching it on fails
// rather than showing an entry that starts nothing. One that an update replaced starts the new file.
TEST_F(LoginItemTest, AProgramWhoseFileIsGoneIsNotStartedAtSignIn) {
  const std::string name = "LoginItemTest.AProgramWhoseFileIsGoneIsNotStartedAtSignIn";
  const std::filesystem::path copy = folder / "installed" / "korvenwyld-desktop";
  if (!is_child_run(name)) {
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    std::vector<std::string> argv = {copy, "--gtest_filter=" + name};
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    char** envp = g_environ_setenv(g_get_environ(), "LINUX_CORE_CHILD", name.c_str(), TRUE);
    envp = g_environ_setenv(envp, "LINUX_CORE_FOLDER", folder.c_str(), TRUE);
    int status = -1;
    gchar* output = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, raw.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &output, nullptr,
                             &status, nullptr));
    g_strfreev(envp);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
    g_free(output);
    return;
  }
  auto app = build({platform::LoginItemService{{"--autostart"}}});
  std::filesystem::remove_all(copy.parent_path());
  EXPECT_FALSE(platform::login_item::enable(app).ok());
  EXPECT_FALSE(std::filesystem::exists(entry_file()));

  std::filesystem::create_directories(copy.parent_path());
  std::ofstream(copy) << "#!/bin/sh\n";
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  ASSERT_TRUE(platform::login_item::enable(app));
  EXPECT_EQ(parse_exec(read_entry()), (std::vector<std::string>{copy, "--autostart"}));
}

TEST_F(LoginItemTest, TheEntryFollowsTheXdgVariables) {
  auto app = build({platform::LoginItemService{{"--autostart"}}});
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(platform::login_item::enable(app));
  EXPECT_TRUE(std::filesystem::exists(folder / ".config" / "autostart" / "com.korvenwyld.app.desktop"));
  setenv("HOME", "relative", 1);
  EXPECT_FALSE(platform::login_item::is_enabled(app).ok());
  EXPECT_FALSE(platform::login_item::enable(app).ok());
}

TEST_F(LoginItemTest, EnablingNeedsTheService) {
  auto app = build();
  EXPECT_FALSE(platform::login_item::enable(app).ok());
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
}

}  // namespace
}  // namespace linux_core_test
