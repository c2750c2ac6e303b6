// The updater against a loopback release server: what it installs, and everything it refuses.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "update_fixture.h"

namespace {

using namespace updater_test;

// The old program, running until the test ends.
class RunningProgram {
 public:
  // Runs the target, which holds sleep's bytes, with argument 300 so it keeps running through the
  // test; the child is left unreaped for the destructor's waitpid.
  explicit RunningProgram(const std::filesystem::path& program) {
    std::string path = program.string();
    char* argv[] = {path.data(), const_cast<char*>("300"), nullptr};
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr)) {
      throw std::runtime_error("cannot start " + path);
    }
  }
  ~RunningProgram() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // With WNOHANG, waitpid answers 0 while the child still runs.
  bool still_running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  // /proc/<pid>/exe names the file the process runs; the kernel appends " (deleted)" once that
  // file has been unlinked or renamed over.
  std::string executable() const {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe").string();
  }

 private:
  GPid pid_ = 0;
};

// Every install test runs once for prehashed and once for legacy signatures.
class InstallTest : public UpdateTest, public testing::WithParamInterface<SignatureKind> {};

TEST_P(InstallTest, NewerReleaseReplacesTheProgramWhileTheOldOneRuns) {
  Published release = publish("0.2.0", GetParam());
  write_manifest(release.manifest);

  // Started before the check, so the update must replace a file that a running process is using.
  RunningProgram running(target_);

  auto found = update::check(settings(endpoint()));
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");

  uint64_t received = 0;
  std::optional<uint64_t> announced;
  int finished = 0;
  StderrCapture stderr_capture;
  // The progress callback sums the chunks and keeps the last total; the finish callback counts its
  // calls. The EXPECT inside catches any chunk reported after the finish.
  auto installed = update::download_and_install(
      **found, release_public_key(), target_, update::Elevation{},
      [&](size_t chunk, std::optional<uint64_t> total) {
        EXPECT_EQ(finished, 0) << "a part arrived after the end of the download";
        received += chunk;
        announced = total;
      },
      [&] { ++finished; });
  EXPECT_EQ(stderr_capture.finish(), "");
  ASSERT_TRUE(installed.ok()) << installed.error().message;

  const std::string expected = new_program("0.2.0");
  EXPECT_EQ(received, expected.size());
  // The announced total must equal the payload size, 300000 padding bytes plus the script lines.
  EXPECT_EQ(announced, expected.size());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(read_file(target_), expected);
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(folder_listing(install_folder_), std::vector<std::string>{"korvenwyld-desktop"});
  // An empty temporary folder shows that the download folder was removed after the install.
  EXPECT_TRUE(folder_listing(updater_temp_folder()).empty()) << "the download was left behind";

  EXPECT_TRUE(running.still_running());
  // A running process keeps its old file; " (deleted)" shows the target was replaced by a new
  // file, not rewritten in place.
  EXPECT_TRUE(running.executable().ends_with(" (deleted)"))
      << "still runs the old file: " << running.executable();

  // Running the new target directly shows that it is executable and is the 0.2.0 script.
  auto next_start = run_command({target_});
  EXPECT_EQ(next_start.exit_code, 0);
  EXPECT_EQ(next_start.output, "korvenwyld 0.2.0\n");
}

INSTANTIATE_TEST_SUITE_P(Signatures, InstallTest,
                         testing::Values(SignatureKind::Prehashed, SignatureKind::Legacy),
                         [](const auto& info) { return testing::PrintToString(info.param); });

TEST_F(UpdateTest, GzipEncodedManifestAndReleaseInstall) {
  Published release = publish("0.2.0");
  release.manifest["platforms"][platform_key()]["url"] =
      server_->url("gzip/" + release.payload.filename().string());
  write_manifest(release.manifest);
  // The manifest and the payload are both fetched under the "gzip/" path of the release server.
  auto found = update::check(settings(server_->url("gzip/latest.json")));
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());

  uint64_t received = 0;
  std::optional<uint64_t> announced;
  auto installed = update::download_and_install(
      **found, release_public_key(), target_, update::Elevation{},
      [&](size_t chunk, std::optional<uint64_t> total) {
        received += chunk;
        announced = total;
      },
      nullptr);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(read_file(target_), new_program("0.2.0"));
  // The parts are decoded bytes; the encoded length is not their total.
  EXPECT_EQ(received, new_program("0.2.0").size());
  // For the encoded body no total is passed to the progress callback.
  EXPECT_EQ(announced, std::nullopt);
}

TEST_F(UpdateTest, DownloadWaitsInAFolderOnlyThisUserCanWrite) {
  Published release = publish("0.2.0");
  write_manifest(release.manifest);
  auto found = update::check(settings(endpoint()));
  ASSERT_TRUE(found.ok() && found->has_value());

  std::filesystem::path folder;
  {
    // Scoped so the download's owner is destroyed at the closing brace; the check after the block
    // expects its folder to be gone then.
    auto download = update::download_verified(**found, release_public_key(), nullptr, nullptr);
    ASSERT_TRUE(download.ok()) << download.error().message;
    folder = download->folder.path();
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits too, so exactly 0700 is required.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(download->file.parent_path(), folder);
    EXPECT_EQ(read_file(download->file), new_program("0.2.0"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// What the user does to the installed program while the release downloads.
struct ChangedCase {
  const char* name;
  std::function<void(const std::filesystem::path& program)> change;
  std::function<void(const std::filesystem::path& program)> expect_kept;
};

void PrintTo(const ChangedCase& c, std::ostream* out) { *out << c.name; }

class ProgramChangedTest : public UpdateTest, public testing::WithParamInterface<ChangedCase> {};

// The user's own change wins: an uninstalled program is not brought back, and one that the user
// put in its place (another version, a package manager's) is not overwritten.
TEST_P(ProgramChangedTest, DuringTheDownloadLeavesTheUsersChange) {
  write_manifest(publish("0.2.0").manifest);
  auto found = update::check(settings(endpoint()));
  ASSERT_TRUE(found.ok() && found->has_value());
  bool changed = false;
  StderrCapture stderr_capture;
  auto installed = update::download_and_install(
      **found, release_public_key(), target_, update::Elevation{},
      [&](size_t, std::optional<uint64_t>) {
        // std::exchange makes the change run on the first progress call only: once, and while the
        // download is under way.
        if (!std::exchange(changed, true)) GetParam().change(target_);
      },
      nullptr);
  EXPECT_EQ(stderr_capture.finish(), "");
  ASSERT_TRUE(changed);
  // The install must fail whichever way the user changed the program.
  EXPECT_FALSE(installed.ok()) << "installed over the user's change";
  GetParam().expect_kept(target_);
  // Even a refused install must remove its download folder.
  EXPECT_TRUE(folder_listing(updater_temp_folder()).empty()) << "a download was left behind";
}

const ChangedCase kChangedCases[] = {
    {"Removed", [](const auto& program) { std::filesystem::remove(program); },
     [](const auto& program) {
       // The folder held only the program, so an empty folder means nothing was written back in
       // its place.
       EXPECT_TRUE(std::filesystem::is_empty(program.parent_path())) << "the program came back";
     }},
    {"ReplacedByAnotherVersion",
     [](const auto& program) {
       // Written beside the program and renamed over it, so the path holds a new file with 0.3.0's
       // content.
       auto other = program.parent_path() / "another";
       write_file(other, new_program("0.3.0"));
       std::filesystem::rename(other, program);
     },
     [](const auto& program) { EXPECT_TRUE(read_file(program) == new_program("0.3.0")) << "overwritten"; }},
    {"MovedAway",
     [](const auto& program) { std::filesystem::rename(program, program.parent_path() / "moved"); },
     [](const auto& program) {
       // Only "moved" may be left, with the old bytes: nothing new is written at the old path.
       EXPECT_EQ(folder_listing(program.parent_path()), std::vector<std::string>{"moved"});
       EXPECT_TRUE(read_file(program.parent_path() / "moved") == old_program());
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, ProgramChangedTest, testing::ValuesIn(kChangedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The id of a process that has ended.
pid_t ended_process() {
  // The child exits at once and is reaped, so the answered pid names no running process.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// When the program ends, the update task may still be at any step on its own thread; here the end
// comes from the task's own callbacks, at the step each case names.
enum class EndsDuring { Download, Verification };

void PrintTo(EndsDuring step, std::ostream* out) {
  *out << (step == EndsDuring::Download ? "Download" : "Verification");
}

class ProgramEndTest : public UpdateTest, public testing::WithParamInterface<EndsDuring> {
 public:
  // Runs the update, ends the program during it, and answers what went wrong, one line each.
  std::string faults_of_an_update_ended_midway() {
    std::string faults;
    // Faults are collected as text, not gtest assertions, because this runs in the death-test
    // child, where only the exit code reaches the verdict.
    auto expect = [&faults](bool holds, const char* fault) {
      if (!holds) faults += std::string(fault) + "\n";
    };
    auto found = update::check(settings(endpoint()));
    // A non-empty answer makes the child exit with 1.
    if (!found.ok() || !found->has_value()) return "no release offered\n";
    bool ended = false;
    auto end_program = [&] {
      ended = true;
      // Ending the program is played by this call; every check below expects nothing to be
      // installed after it.
      update::discard_unfinished_updates();
    };
    auto installed = update::download_and_install(
        **found, release_public_key(), target_, update::Elevation{},
        [&](size_t, std::optional<uint64_t>) {
          // The Download case ends at the first chunk, when a download folder must exist; ended
          // stops any later chunk from ending again.
          if (ended || GetParam() != EndsDuring::Download) return;
          expect(!folder_listing(updater_temp_folder()).empty(), "no download under way");
          end_program();
          expect(folder_listing(updater_temp_folder()).empty(), "the download stayed");
        },
        [&] {
          // The Verification case ends from the finish callback, after the last byte arrives.
          if (GetParam() == EndsDuring::Verification) end_program();
        });
    expect(ended, "the program did not end");
    expect(!installed.ok(), "installed after the end");
    // A fresh check and install in the same process must fail too, so the discard lasts for the
    // rest of the process.
    expect(!update_target(endpoint()).status.ok(), "a later update went through");
    expect(read_file(target_) == old_program(), "the program changed");
    expect(folder_listing(install_folder_) == std::vector<std::string>{"korvenwyld-desktop"},
           "a copy was left beside the program");
    expect(folder_listing(updater_temp_folder()).empty(), "a download was left behind");
    return faults;
  }
};

// _Exit skips atexit handlers and static destructors, gtest's included, so the exit code carries
// only the fault report; the printed faults show why a code of 1 failed.
[[noreturn]] void exit_reporting(const std::string& faults) {
  std::fputs(faults.c_str(), stderr);
  std::_Exit(faults.empty() ? 0 : 1);
}

TEST_P(ProgramEndTest, DiscardsTheUnfinishedUpdateAndInstallsNothing) {
  // EXPECT_EXIT forks a child that runs the update; the manifest is written first so the child
  // inherits it.
  write_manifest(publish("0.2.0").manifest);
  // The end is for good, so it is played in a child process.
  EXPECT_EXIT(exit_reporting(faults_of_an_update_ended_midway()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgramEndTest,
                         testing::Values(EndsDuring::Download, EndsDuring::Verification),
                         [](const auto& info) { return testing::PrintToString(info.param); });

// A crash during the download or the install ends the process before it can clean up.
TEST_F(UpdateTest, TheNextUpdateRemovesWhatARunEndedMidwayLeftBehind) {
  // Leftovers named after an ended process count as abandoned. One is a download folder in the
  // temporary folder; the other is a half copy beside the program, both using the prefixes shown.
  const std::string ended = std::to_string(ended_process());
  std::filesystem::path abandoned_download =
      updater_temp_folder() / ("korvenwyld-update-" + ended + "-aBcDeF");
  std::filesystem::create_directory(abandoned_download);
  write_file(abandoned_download / "update", "half a download");
  write_file(install_folder_ / (".korvenwyld-desktop.update-" + ended + "-aBcDeF"), "half a copy");
  // Those of a process that still runs are in use.
  const std::string running_download = "korvenwyld-update-" + std::to_string(getppid()) + "-aBcDeF";
  // The test runner's parent is still running, so the folder named after it must survive the
  // cleanup.
  std::filesystem::create_directory(updater_temp_folder() / running_download);

  write_manifest(publish("0.2.0").manifest);
  Outcome outcome = update_target(endpoint());
  ASSERT_TRUE(outcome.offered);
  EXPECT_TRUE(outcome.status.ok()) << outcome.status.error().message;
  EXPECT_EQ(read_file(target_), new_program("0.2.0"));
  // Only the running process's folder may remain; both abandoned leftovers are gone.
  EXPECT_EQ(folder_listing(updater_temp_folder()), std::vector<std::string>{running_download});
  EXPECT_EQ(folder_listing(install_folder_), std::vector<std::string>{"korvenwyld-desktop"});
  // Removed so that later tests find the temporary folder empty.
  std::filesystem::remove(updater_temp_folder() / running_download);
}

// One way a release can be refused: how to publish it, and which error, if any, is expected.
struct RefusedCase {
  const char* name;
  // Publishes what the case needs and answers the endpoint to check.
  std::function<std::string(UpdateTest&)> prepare;
  // Part of the expected error; nullptr when no release is to be offered at all.
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedTest : public UpdateTest, public testing::WithParamInterface<RefusedCase> {};

// With an error, the message must contain it; without one, no release may be offered and the check
// must succeed. Both must stay silent and leave the target untouched.
TEST_P(RefusedTest, InstallsNothing) {
  std::string endpoint = GetParam().prepare(*this);
  Outcome outcome = update_target(endpoint);
  if (GetParam().error) {
    ASSERT_FALSE(outcome.status.ok());
    EXPECT_THAT(outcome.status.error().message, testing::HasSubstr(GetParam().error));
  } else {
    EXPECT_FALSE(outcome.offered);
    EXPECT_TRUE(outcome.status.ok()) << outcome.status.error().message;
  }
  EXPECT_EQ(outcome.stderr_text, "") << "the update check must be silent";
  expect_target_untouched();
}

// Publishes 0.2.0 and lets `spoil` change the release before its manifest is written.
std::function<std::string(UpdateTest&)> spoiled(std::function<void(UpdateTest&, Published&)> spoil) {
  // The manifest is written only after spoil runs, because publish itself never writes it.
  return [spoil](UpdateTest& test) {
    Published release = test.publish("0.2.0");
    spoil(test, release);
    test.write_manifest(release.manifest);
    return test.endpoint();
  };
}

std::function<std::string(UpdateTest&)> published(std::string version) {
  // The first 0.2.0 is replaced by a publish of the wanted version; its payload stays on the site
  // unused.
  return spoiled([version](UpdateTest& test, Published& release) { release = test.publish(version); });
}

// Writes raw text, bypassing Json, so that malformed manifests can be served.
std::function<std::string(UpdateTest&)> manifest_text(std::string text) {
  return [text](UpdateTest& test) {
    write_file(test.site_ / "latest.json", text);
    return test.endpoint();
  };
}

Json& linux_entry(Published& release) { return release.manifest["platforms"][platform_key()]; }

std::string payload_name(const Published& release) { return release.payload.filename(); }

// Against running version 0.1.13, an equal version, an older version and 0.1.13-rc.1 are not
// newer, since a prerelease ranks below its release; none is offered.
const RefusedCase kRefusedCases[] = {
    {"EqualVersion", published("0.1.13"), nullptr},
    {"OlderVersion", published("0.1.9"), nullptr},
    {"PreReleaseOfTheRunningVersion", published("0.1.13-rc.1"), nullptr},
    {"DownloadAlteredAfterSigning", spoiled([](UpdateTest&, Published& release) {
       // Appending after signing changes the payload that the signature covers.
       write_file(release.payload, read_file(release.payload) + "echo injected\n");
     }),
     "signature does not match"},
    {"LegacySignatureOverAlteredDownload", spoiled([](UpdateTest& test, Published& release) {
       release = test.publish("0.2.0", SignatureKind::Legacy);
       write_file(release.payload, "#!/bin/sh\necho injected\n");
     }),
     "signature does not match"},
    {"SignedByAnotherKey", spoiled([](UpdateTest& test, Published& release) {
       // The other key's id differs from the configured one, so the key-id check refuses it.
       release = test.publish("0.2.0", SignatureKind::Prehashed, UpdateTest::other_key_);
     }),
     "signed with another key"},
    {"AnotherKeyPosingUnderOurKeyId", spoiled([](UpdateTest& test, Published& release) {
       release = test.publish("0.2.0", SignatureKind::Prehashed, UpdateTest::other_key_);
       // The other key's signature now carries our key id, so it passes the id check and must fail
       // at verification.
       UpdateTest::set_signature_file(
           release, with_key_id(release.signature_file, UpdateTest::release_public_key().key_id));
     }),
     "signature does not match"},
    {"WrongKeyId", spoiled([](UpdateTest&, Published& release) {
       UpdateTest::set_signature_file(
           release, with_key_id(release.signature_file, minisign::KeyId{1, 2, 3, 4, 5, 6, 7, 8}));
     }),
     "signed with another key"},
    {"TrustedCommentAltered", spoiled([](UpdateTest&, Published& release) {
       std::string altered = release.signature_file;
       // 18 is the length of "\ntrusted comment: ", so "x" goes at the start of the comment text,
       // which the global signature covers.
       altered.insert(altered.find("\ntrusted comment: ") + 18, "x");
       UpdateTest::set_signature_file(release, altered);
     }),
     "trusted comment does not match"},
    {"TruncatedDownload", spoiled([](UpdateTest& test, Published& release) {
       linux_entry(release)["url"] = test.server_->url("truncated/" + payload_name(release));
     }),
     "bytes remaining"},
    {"RedirectToPlainHttp", spoiled([](UpdateTest& test, Published& release) {
       linux_entry(release)["url"] = test.server_->url("redirect/" + payload_name(release));
     }),
     "Protocol \"http\" not supported"},
    {"DownloadMissing", spoiled([](UpdateTest& test, Published& release) {
       linux_entry(release)["url"] = test.server_->url("gone");
     }),
     "404"},
    {"DownloadOverPlainHttpFromAnotherHost", spoiled([](UpdateTest&, Published& release) {
       // The .invalid domain never resolves, so this error must come from the address check before
       // any connection.
       linux_entry(release)["url"] = "http://updates.example.invalid/korvenwyld-desktop";
     }),
     "https only"},
    {"ManifestNotJson", manifest_text("<html>Not found</html>"), "not JSON"},
    {"ManifestNotAnObject", manifest_text("[\"0.2.0\"]"), "not a JSON object"},
    {"ManifestEmpty", manifest_text(""), "not JSON"},
    {"ManifestDeeplyNested", manifest_text(std::string(400000, '[') + std::string(400000, ']')),
     "not a JSON object"},
    {"VersionNotText", spoiled([](UpdateTest&, Published& release) { release.manifest["version"] = 2; }),
     "\"version\""},
    {"VersionMissing", spoiled([](UpdateTest&, Published& release) { release.manifest.erase("version"); }),
     "\"version\""},
    {"VersionNotSemantic",
     spoiled([](UpdateTest&, Published& release) { release.manifest["version"] = "latest"; }),
     "invalid version"},
    {"PlatformsNotAnObject",
     spoiled([](UpdateTest&, Published& release) { release.manifest["platforms"] = Json::array(); }),
     "\"platforms\""},
    {"PlatformMissing",
     spoiled([](UpdateTest&, Published& release) { release.manifest["platforms"].erase(platform_key()); }),
     "no release for linux-"},
    {"UrlMissing", spoiled([](UpdateTest&, Published& release) { linux_entry(release).erase("url"); }),
     "\"url\""},
    {"UrlNotText", spoiled([](UpdateTest&, Published& release) { linux_entry(release)["url"] = 5; }),
     "\"url\""},
    {"SignatureMissing",
     manifest_text(R"({"version": "0.2.0", "platforms": {")" + platform_key() +
                   R"(": {"url": "https://example.com/u"}}})"),
     "\"signature\""},
    {"SignatureNotBase64",
     spoiled([](UpdateTest&, Published& release) { linux_entry(release)["signature"] = "not Base64!"; }),
     "Base64"},
    {"ManifestTooLarge", spoiled([](UpdateTest&, Published& release) {
       // The notes alone reach kMaxManifestBytes, so the whole manifest is larger than the limit.
       release.manifest["notes"] = std::string(update::kMaxManifestBytes, 'n');
     }),
     "larger than"},
    {"ManifestTooLargeOnceDecoded",
     [](UpdateTest& test) {
       Published release = test.publish("0.2.0");
       release.manifest["notes"] = std::string(update::kMaxManifestBytes, 'n');
       test.write_manifest(release.manifest);
       // Served gzip-encoded, the body is far smaller on the wire, so the limit must apply to the
       // decoded bytes.
       return test.server_->url("gzip/latest.json");
     },
     "larger than"},
    {"ManifestMissing", [](UpdateTest& test) { return test.server_->url("missing.json"); }, "404"},
    {"ServerUnreachable",
     [](UpdateTest& test) {
       // The closed port refuses at once, so the check fails while connecting.
       return "http://127.0.0.1:" + std::to_string(test.closed_port_.port()) + "/latest.json";
     },
     "connect"},
    {"PlainHttpEndpointOnAnotherHost",
     [](UpdateTest& test) {
       test.write_manifest(test.publish("0.2.0").manifest);
       // A valid release is published, but the plain http endpoint on another host is refused
       // before it is fetched.
       return std::string("http://updates.example.invalid/latest.json");
     },
     "https only"},
};

INSTANTIATE_TEST_SUITE_P(Releases, RefusedTest, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
