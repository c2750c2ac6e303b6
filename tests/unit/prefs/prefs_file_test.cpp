/*
 * Checks the preferences file: where it lives, how it is read and how updates rewrite it.
 * read_app_prefs falls back to defaults for any file it cannot read and never changes the file.
 * Each update reads the file, merges the pill position still pending, applies its change and
 * writes the whole file back. That write follows symbolic links, keeps the file's mode, clears
 * temporaries left by ended processes and first copies an unreadable file aside. Checks that touch
 * process-wide state or root, or whose read might block, run in a child process.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pill/pill_position.h"
#include "pill/prefs.h"
#include "platform/sim.h"
#include "stop_alerts/stop_reminders_switch.h"

namespace korvenwyld {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;

// Reads every byte, so a missing file gives an empty string, and a trailing newline or a byte
// order mark would show up in the result.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The configuration folder does not exist yet; it lies in the app's temporary folder.
struct PrefsFileTest : testing::Test {
  platform::App app = sim::make_app();
  fs::path dir = sim::world(app).config_dir /= "com.korvenwyld.app";
  fs::path file = dir / "desktop-prefs.json";
  // Where an update keeps a copy of a file it could not read before overwriting it.
  fs::path kept = dir / "desktop-prefs.json.unreadable";

  // A pending pill position is process-wide, so clearing it keeps one test's value out of the next
  // test's updates.
  void TearDown() override {
    LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& p) { p.reset(); });
  }

  void write_file(const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(file, std::ios::binary) << content;
  }
  void write_file_at(const std::string& name) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << "{}";
  }
  std::string file_content() { return content_of(file); }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(PrefsFileTest, PathIsInTheConfigurationFolder) { EXPECT_EQ(prefs_file_path(app), file); }

// The first write shows the layout: every key in a fixed order, a two-space indent, null for an
// unset optional and no newline after the closing brace.
TEST_F(PrefsFileTest, NoFileReadsAsDefaultsAndTheFirstUpdateCreatesFolderAndFile) {
  ASSERT_FALSE(fs::exists(dir));
  EXPECT_EQ(read_app_prefs(app), DesktopPrefs{});
  set_pill_visible(app, true);
  EXPECT_EQ(
      file_content(),
      "{\n  \"autostartAsked\": false,\n  \"pillVisible\": true,\n  \"pillX\": null,\n  \"pillY\": null,\n"
      "  \"stopRemindersEnabled\": false,\n  \"stopAlertsDay\": null,\n  \"stopAlertsFired30m\": false,\n"
      "  \"stopAlertsFiredStop\": false\n}");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"desktop-prefs.json"});  // no temporary left behind
  EXPECT_TRUE(read_app_prefs(app).pillVisible);
}

// Each of these makes the whole file unreadable: a repeated key, null where a flag is due, a
// leading byte order mark, text after the object, and text that is not JSON. The update then
// writes defaults plus its one change, and the old bytes go to the .unreadable copy, which each
// later broken file replaces.
TEST_F(PrefsFileTest, UnreadableFilesReadAsDefaultsAndTheNextUpdateRewritesThem) {
  const std::string contents[] = {
      R"({"pillVisible": true, "pillVisible": true})",
      R"({"autostartAsked": null, "pillVisible": true})",
      "\xEF\xBB\xBF{\"pillVisible\": true}",
      "{\"pillVisible\": true} trailing",
      "not json",
  };
  for (const std::string& content : contents) {
    write_file(content);
    EXPECT_EQ(read_app_prefs(app), DesktopPrefs{}) << content;
    EXPECT_EQ(file_content(), content);  // reading never repairs
    set_stop_reminders_enabled(app, true);
    DesktopPrefs expected;
    expected.stopRemindersEnabled = true;
    EXPECT_EQ(parse_prefs(file_content()), expected) << content;
    // What the user wrote is kept beside it.
    EXPECT_EQ(content_of(kept), content);
  }

  // An empty file holds nothing to keep; the copy of an earlier broken file stays.
  write_file("");
  // An empty file reads as defaults but leaves no copy, so the .unreadable file still holds the
  // last broken content.
  set_pill_visible(app, true);
  EXPECT_TRUE(read_app_prefs(app).pillVisible);
  EXPECT_EQ(content_of(kept), "not json");
}

// A folder at the copy's name blocks the keeping step. The update then writes nothing, so the file
// keeps its bytes and the pillVisible change is lost.
TEST_F(PrefsFileTest, AnUnreadableFileThatCannotBeKeptStaysAndTheChangeIsDropped) {
  write_file(R"({"pillX": 12.5, "pillY": 40, "stopRemindersEnabled": true})");
  fs::create_directories(kept);
  set_pill_visible(app, true);
  EXPECT_EQ(file_content(), R"({"pillX": 12.5, "pillY": 40, "stopRemindersEnabled": true})");
  EXPECT_TRUE(fs::is_empty(kept));
}

TEST_F(PrefsFileTest, APipeOrADeviceInPlaceOfTheFileReadsAsDefaultsWithoutWaiting) {
  // A reader that waited for the pipe's writer, or read the device to its end, would never return.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::function<void()> put_in_place[] = {
      [this] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
      [this] { fs::create_symlink("/dev/zero", file); },
  };
  for (const auto& put : put_in_place) {
    fs::create_directories(dir);
    fs::remove(file);
    put();
    // alarm(10) ends the child with SIGALRM if the read blocks, so the death check fails instead
    // of hanging.
    EXPECT_EXIT(
        {
          ::alarm(10);
          std::exit(read_app_prefs(app) == DesktopPrefs{} ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  fs::remove(file);
}

// Masking with 07777 compares only the permission, setuid, setgid and sticky bits, not the file
// type bits.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The id of a process that has ended.
pid_t ended_process() {
  // The child exits at once and waitpid reaps it, so the returned id no longer names a running or
  // unreaped process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The write lands in the link's target and the link itself stays. The target keeps mode 0600 and
// holds both the old flag and the new one, and the configuration folder contains only the link,
// with no temporary beside it.
TEST_F(PrefsFileTest, ALinkedFileIsReplacedWhereTheLinkPointsAndKeepsItsMode) {
  // Kept with the user's other settings and linked in, as dotfile managers do.
  const fs::path dotfiles = dir.parent_path() / "dotfiles";
  fs::create_directories(dotfiles);
  std::ofstream(dotfiles / "desktop-prefs.json") << R"({"pillVisible": true})";
  fs::permissions(dotfiles / "desktop-prefs.json", fs::perms(0600));
  fs::create_directories(dir);
  fs::create_symlink("../dotfiles/desktop-prefs.json", file);

  set_stop_reminders_enabled(app, true);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), "../dotfiles/desktop-prefs.json");
  DesktopPrefs expected;
  expected.pillVisible = true;
  expected.stopRemindersEnabled = true;
  EXPECT_EQ(parse_prefs(content_of(dotfiles / "desktop-prefs.json")), expected);
  EXPECT_EQ(mode_of(dotfiles / "desktop-prefs.json"), 0600u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"desktop-prefs.json"});

  // A link whose file is not there yet gets it made where it points, in a folder made for it.
  fs::remove(file);
  // The target folder dotfiles/new does not exist yet; the write creates it along with the file,
  // and a read through the link sees the flag.
  fs::create_symlink(dotfiles / "new" / "prefs.json", file);
  set_pill_visible(app, true);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_TRUE(read_app_prefs(app).pillVisible);
  EXPECT_TRUE(fs::is_regular_file(dotfiles / "new" / "prefs.json"));

  // A link to itself is an error, not a loop.
  fs::remove(file);
  // The link names itself, so it can never resolve; the write returns an error and leaves the link
  // as it was.
  fs::create_symlink("desktop-prefs.json", file);
  EXPECT_FALSE(write_prefs_to_path(file, DesktopPrefs{}).ok());
  EXPECT_TRUE(fs::is_symlink(file));
}

// With umask 022 a new file gets 0666 & ~022 = 0644. After a chmod to 0640, the next rewrite keeps
// 0640 instead of applying the umask again.
TEST_F(PrefsFileTest, ANewFileFollowsTheUmaskAndAChangedModeIsKept) {
  const mode_t umask = ::umask(022);
  set_pill_visible(app, true);
  EXPECT_EQ(mode_of(file), 0644u);
  fs::permissions(file, fs::perms(0640));
  set_pill_visible(app, false);
  ::umask(umask);
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_FALSE(read_app_prefs(app).pillVisible);
}

// Permission bits bind only a user without root's powers: as root, the check runs as nobody.
void give_up_root() {
  // setgroups and setresgid come before setresuid, because once the user id is no longer root the
  // process may not change its groups. Exit code 2 marks a failed drop.
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    std::exit(2);
  }
}

// Runs in a child so that dropping root leaves the rest of the binary as it was; exit code 3 marks
// a failed setup step.
TEST(PrefsPermissions, WritesFollowAPlainWritesPermissionsSaveForAnotherUsersLeftover) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A file made 0444 refuses the write even though its folder is writable. A writable file in a
  // 0555 folder is rewritten in place, leaving exactly one entry. The folder is set back to 0755
  // so remove_all can clear it.
  EXPECT_EXIT(
      {
        DesktopPrefs prefs;
        prefs.pillVisible = true;
        char name[] = "/tmp/korvenwyld-prefs-XXXXXX";
        if (!::mkdtemp(name)) std::exit(3);
        const fs::path base = name;
        // Left by a run as root (with sudo), where that is possible.
        const fs::path foreign = base / "desktop-prefs.json";
        const bool as_root = ::geteuid() == 0;
        if (as_root) {
          // As root, the file is created owned by root and the folder is handed to nobody, so
          // after the drop the writer owns the folder but not the file, and the write must still
          // replace it. Without root this case passes as it stands.
          std::ofstream(foreign) << "{}";
          if (::chown(name, 65534, 65534) != 0) std::exit(3);
        }
        give_up_root();
        const bool foreign_replaced = !as_root || (write_prefs_to_path(foreign, prefs).ok() &&
                                                   parse_prefs(content_of(foreign)) == prefs);

        // The user made the file read-only to keep it as it is.
        const fs::path pinned = base / "pinned" / "desktop-prefs.json";
        fs::create_directories(pinned.parent_path());
        std::ofstream(pinned) << R"({"stopRemindersEnabled": true})";
        fs::permissions(pinned, fs::perms(0444));
        const bool pinned_kept = !write_prefs_to_path(pinned, prefs).ok() &&
                                 content_of(pinned) == R"({"stopRemindersEnabled": true})";

        // The folder takes no new entries, but its file may be written.
        const fs::path open_file = base / "closed" / "desktop-prefs.json";
        fs::create_directories(open_file.parent_path());
        std::ofstream(open_file) << "{}";
        fs::permissions(open_file.parent_path(), fs::perms(0555));
        const bool rewritten =
            write_prefs_to_path(open_file, prefs).ok() && parse_prefs(content_of(open_file)) == prefs &&
            std::distance(fs::directory_iterator(open_file.parent_path()), fs::directory_iterator()) == 1;

        fs::permissions(open_file.parent_path(), fs::perms(0755));
        fs::remove_all(base);
        std::exit(foreign_replaced && pinned_kept && rewritten ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Temporaries are named desktop-prefs.json.tmp-<pid>-<n>. Only the one whose pid belongs to an
// ended process is removed; the one named after the living parent process stays, as do names that
// break the pattern.
TEST_F(PrefsFileTest, TheNextWriteRemovesATemporaryThatACrashLeftBehind) {
  const std::string crashed = "desktop-prefs.json.tmp-" + std::to_string(ended_process()) + "-7";
  // Another running process's write in progress, and files that merely look alike.
  const std::string running = "desktop-prefs.json.tmp-" + std::to_string(::getppid()) + "-1";
  const std::vector<std::string> others = {"desktop-prefs.json.tmp-x", "other.json.tmp-1-1"};
  for (const std::string& name : others) write_file_at(name);
  write_file_at(crashed);
  write_file_at(running);

  set_pill_visible(app, true);
  std::vector<std::string> expected = {"desktop-prefs.json", running};
  expected.insert(expected.end(), others.begin(), others.end());
  std::vector<std::string> entries = folder_entries();
  // Directory iteration order is unspecified, so both lists are sorted before they are compared.
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

// update_app_prefs returns the changed prefs even when the write fails, and the folder standing in
// place of the file is left untouched.
TEST_F(PrefsFileTest, AFolderInPlaceOfTheFileReadsAsDefaultsAndCannotBeWritten) {
  fs::create_directories(file);
  EXPECT_EQ(read_app_prefs(app), DesktopPrefs{});
  EXPECT_FALSE(write_prefs_to_path(file, DesktopPrefs{}).ok());
  EXPECT_TRUE(update_app_prefs(app, [](DesktopPrefs& p) { p.autostartAsked = true; }).autostartAsked);
  EXPECT_TRUE(fs::is_directory(file));
}

// Keys match by exact case, so PillVisible is ignored, and unknown keys do not make the file
// unreadable. The rewrite keeps only known keys and writes pillX back as it was read.
TEST_F(PrefsFileTest, UnknownKeysAreGoneAfterTheNextUpdate) {
  write_file(R"({"PillVisible": true, "extra": [1, 2], "pillX": 40})");
  EXPECT_EQ(read_app_prefs(app).pillX, 40);
  EXPECT_EQ(read_app_prefs(app).pillY, std::nullopt);
  set_pill_visible(app, false);
  EXPECT_EQ(file_content().find("extra"), std::string::npos);
  EXPECT_EQ(file_content().find("PillVisible"), std::string::npos);
  EXPECT_EQ(read_app_prefs(app).pillX, 40);  // written back unchanged
  EXPECT_EQ(read_app_prefs(app).pillY, std::nullopt);
}

// Missing folders a and b are created, and the content ends at the closing brace yet round-trips
// every field that was set.
TEST_F(PrefsFileTest, WriteCreatesMissingFoldersAndTheFileReadsBack) {
  const fs::path deep = dir / "a" / "b" / "prefs.json";
  DesktopPrefs prefs;
  prefs.pillX = -3;
  prefs.pillY = 4;
  prefs.stopAlertsDay = "2026-12-16";
  ASSERT_TRUE(write_prefs_to_path(deep, prefs).ok());
  const std::string content = content_of(deep);
  EXPECT_EQ(content.back(), '}');
  EXPECT_EQ(parse_prefs(content), prefs);

  // A file where a folder should be stops the write.
  write_file("x");
  EXPECT_FALSE(write_prefs_to_path(file / "inner.json", prefs).ok());
}

// The pending position is merged into what the update writes but is not used up: it is still set
// afterwards.
TEST_F(PrefsFileTest, APendingPillPositionRidesAlongWithEveryUpdate) {
  LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& p) {
    p = platform::PhysicalPosition{10, -20};
  });
  set_stop_reminders_enabled(app, true);
  DesktopPrefs prefs = read_app_prefs(app);
  EXPECT_EQ(prefs.pillX, 10);
  EXPECT_EQ(prefs.pillY, -20);
  EXPECT_TRUE(prefs.stopRemindersEnabled);
  EXPECT_TRUE(
      *LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& p) { return p.has_value(); }));

  // The change applies after the merge, so the pair being saved wins over the pending one.
  const DesktopPrefs written = update_app_prefs(app, [](DesktopPrefs& p) {
    p.pillX = 1;
    p.pillY = 2;
  });
  EXPECT_EQ(written.pillX, 1);
  EXPECT_EQ(read_app_prefs(app).pillY, 2);
}

// Poisoning cannot be undone within the process, so it happens in a child. The update still saves
// pillVisible but takes no pill position.
TEST_F(PrefsFileTest, APoisonedPendingPositionSkipsOnlyTheMerge) {
  // The pending position is process-wide; poisoning it is kept to a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& p) {
          p = platform::PhysicalPosition{5, 5};
        });
        LAST_PILL_POS.poison();
        set_pill_visible(app, true);
        const DesktopPrefs prefs = read_app_prefs(app);
        std::exit(prefs.pillVisible && !prefs.pillX && !prefs.pillY ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// With the configuration folder lookup faulted there is no path: reads give defaults, the update
// returns its change without writing it, and no folder is created.
TEST_F(PrefsFileTest, WithoutAConfigurationFolderUpdatesWriteNothing) {
  sim::world(app).faults.config_dir = 100;
  EXPECT_EQ(prefs_file_path(app), std::nullopt);
  EXPECT_EQ(read_app_prefs(app), DesktopPrefs{});
  EXPECT_TRUE(update_app_prefs(app, [](DesktopPrefs& p) { p.autostartAsked = true; }).autostartAsked);
  EXPECT_FALSE(fs::exists(dir));
}

// Eight threads each set one key five times per round, over rounds true, false, true. The file
// ends equal to all_on or to the defaults only if no update's read, merge and write interleave
// with another's. A stale read would write back an old value for some other key.
TEST_F(PrefsFileTest, ConcurrentUpdatesOfDifferentKeysLoseNoChange) {
  using Change = void (*)(DesktopPrefs&, bool);
  const std::vector<Change> changes = {
      [](DesktopPrefs& p, bool on) { p.autostartAsked = on; },
      [](DesktopPrefs& p, bool on) { p.pillVisible = on; },
      [](DesktopPrefs& p, bool on) { p.pillX = on ? std::optional<int32_t>(1) : std::nullopt; },
      [](DesktopPrefs& p, bool on) { p.pillY = on ? std::optional<int32_t>(2) : std::nullopt; },
      [](DesktopPrefs& p, bool on) { p.stopRemindersEnabled = on; },
      [](DesktopPrefs& p, bool on) { p.stopAlertsDay = on ? std::optional<std::string>("d") : std::nullopt; },
      [](DesktopPrefs& p, bool on) { p.stopAlertsFired30m = on; },
      [](DesktopPrefs& p, bool on) { p.stopAlertsFiredStop = on; },
  };
  DesktopPrefs all_on;
  for (Change change : changes) change(all_on, true);

  for (bool on : {true, false, true}) {
    std::vector<std::thread> threads;
    for (Change change : changes) {
      threads.emplace_back([this, change, on] {
        for (int i = 0; i < 5; ++i) update_app_prefs(app, [&](DesktopPrefs& p) { change(p, on); });
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(read_app_prefs(app), on ? all_on : DesktopPrefs{});
  }
}

}  // namespace
}  // namespace korvenwyld
