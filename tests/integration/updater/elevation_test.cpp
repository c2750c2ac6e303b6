// Installing into a folder this user cannot write: through pkexec when there is one and a display
// for its prompt, otherwise an error. A stand-in pkexec hands the elevated step to this test, which
// really runs it with the rights pkexec would give (root in CI), with the failures a real desktop
// can bring injected.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "update_fixture.h"

namespace {

using namespace updater_test;

// What the stand-in pkexec handed over.
struct Request {
  std::vector<std::string> argv;  // pkexec's own arguments, then the program and its arguments
  std::string stdin_kind;         // "null", "terminal", "other" or "closed"
};

// Plays pkexec's privileged half: answers each request of the stand-in pkexec with the exit code
// that `run` gives for it.
class Elevator {
 public:
  using Run = std::function<int(const Request&)>;

  Elevator(const std::filesystem::path& socket_path, Run run) : run_(std::move(run)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    EXPECT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    // The install runs as "nobody" when the tests run as root.
    std::filesystem::permissions(socket_path, std::filesystem::perms(0777));
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~Elevator() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(listener_);
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd ready[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) continue;
      if (ready[1].revents) return;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string text;
      char buffer[4096];
      for (ssize_t length; (length = read(connection, buffer, sizeof buffer)) > 0;)
        text.append(buffer, length);
      Json json = Json::parse(text, nullptr, false);
      Request request;
      if (json.is_object()) {
        request.argv = json.value("argv", std::vector<std::string>{});
        request.stdin_kind = json.value("stdin", "");
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      std::string answer = std::to_string(run_(request));
      (void)!write(connection, answer.data(), answer.size());
      close(connection);
    }
  }

  Run run_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// What goes wrong while the elevated step runs.
enum class Fault {
  None,
  Refused,            // the user dismisses the password prompt: pkexec runs nothing
  DiskFullMidCopy,    // writes stop halfway through the copy
  ChangedAfterCheck,  // a process of the user changes the verified file before root copies it
};

struct ElevationCase {
  const char* name;
  bool pkexec_on_path;
  bool display;
  Fault fault;
  const char* error;  // part of the expected error; nullptr for success
};

void PrintTo(const ElevationCase& c, std::ostream* out) { *out << c.name; }

const char* kPkexecOwnOptions[] = {"--disable-internal-agent"};

class ElevationTest : public UpdateTest, public testing::WithParamInterface<ElevationCase> {
 public:
  void SetUp() override {
    UpdateTest::SetUp();
    relay_ = make_folder("pkexec-relay");
    std::filesystem::permissions(relay_, std::filesystem::perms(0777));
    fake_bin_ = make_folder("fake-bin");
    if (GetParam().pkexec_on_path) {
      std::filesystem::copy_file(std::filesystem::path(__FILE__).parent_path() / "stand_in_pkexec.py",
                                 fake_bin_ / "pkexec");
      std::filesystem::permissions(fake_bin_ / "pkexec", std::filesystem::perms(0755));
    }
    elevator_ =
        std::make_unique<Elevator>(relay_ / "elevator", [this](const Request& r) { return elevate(r); });
  }

  void TearDown() override { elevator_.reset(); }

  // Runs the program that the request names, as pkexec would after the user agreed: with this
  // test's rights, standard input from /dev/null, and the case's fault.
  int elevate(const Request& request) {
    std::vector<std::string> argv = request.argv;
    while (!argv.empty() &&
           std::ranges::find(kPkexecOwnOptions, argv.front()) != std::end(kPkexecOwnOptions)) {
      argv.erase(argv.begin());
    }
    if (argv.empty() || GetParam().fault == Fault::Refused) return 126;
    if (GetParam().fault == Fault::ChangedAfterCheck) {
      std::string changed = read_file(verified_file_);
      changed[changed.size() / 2] ^= 1;
      write_file(verified_file_, changed);
    }
    if (!as_root()) std::filesystem::permissions(install_folder_, std::filesystem::perms(0755));
    rlim_t file_size_limit = GetParam().fault == Fault::DiskFullMidCopy ? new_program("0.2.0").size() / 2 : 0;
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      if (file_size_limit) {
        rlimit limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    if (!as_root()) std::filesystem::permissions(install_folder_, std::filesystem::perms(0555));
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }

  static bool as_root() { return geteuid() == 0; }

  // Runs the install in a child process that cannot write the target's folder: as "nobody" when
  // these tests run as root, else with the folder made read-only.
  platform::Status install_without_write_access(const update::VerifiedDownload& download) {
    verified_file_ = download.file;
    const passwd* nobody = getpwnam("nobody");
    if (as_root()) {
      if (!nobody) return platform::make_error("no user \"nobody\" to drop to");
      std::filesystem::path folder = download.file.parent_path();
      if (chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          chown(download.file.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        return platform::make_error("cannot hand the download to \"nobody\"");
      }
    } else {
      std::filesystem::permissions(install_folder_, std::filesystem::perms(0555));
    }
    std::string path = fake_bin_.string();
    std::string elevator = (relay_ / "elevator").string();
    bool display = GetParam().display;

    int message[2];
    if (pipe(message) != 0) return platform::make_error("no pipe");
    pid_t child = fork();
    if (child == 0) {
      close(message[0]);
      if (as_root() &&
          (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
        _exit(3);
      }
      setenv("PATH", path.c_str(), 1);
      setenv("KORVENWYLD_TEST_ELEVATOR", elevator.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      if (display) {
        setenv("DISPLAY", ":99", 1);
      } else {
        unsetenv("DISPLAY");
      }
      auto installed = update::install(download.file, download.digest, target_, update::desktop_elevation());
      if (!installed) {
        const std::string& text = installed.error().message;
        (void)!write(message[1], text.data(), text.size());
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
    if (!as_root()) std::filesystem::permissions(install_folder_, std::filesystem::perms(0755));
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) > 1) {
      return platform::make_error("the install child failed to run");
    }
    if (WEXITSTATUS(wait_status) == 1) return platform::make_error(text);
    return {};
  }

  std::filesystem::path relay_;
  std::filesystem::path fake_bin_;
  std::filesystem::path verified_file_;
  std::unique_ptr<Elevator> elevator_;
};

TEST_P(ElevationTest, UnwritableFolder) {
  Published release = publish("0.2.0");
  write_manifest(release.manifest);
  auto found = update::check(settings(endpoint()));
  ASSERT_TRUE(found.ok() && found->has_value());
  auto download = update::download_verified(**found, release_public_key(), nullptr, nullptr);
  ASSERT_TRUE(download.ok()) << download.error().message;

  auto installed = install_without_write_access(*download);
  if (GetParam().error) {
    ASSERT_FALSE(installed.ok());
    EXPECT_THAT(installed.error().message, testing::HasSubstr(GetParam().error));
  } else {
    EXPECT_TRUE(installed.ok()) << installed.error().message;
  }

  std::vector<Request> requests = elevator_->requests();
  bool expect_pkexec = GetParam().pkexec_on_path && GetParam().display;
  ASSERT_EQ(requests.size(), expect_pkexec ? 1u : 0u);
  if (expect_pkexec) {
    // pkexec's own agent would ask for the password on the terminal the program was started from.
    ASSERT_FALSE(requests[0].argv.empty());
    EXPECT_EQ(requests[0].argv[0], "--disable-internal-agent");
    EXPECT_EQ(requests[0].stdin_kind, "null");
  }

  if (GetParam().error) {
    EXPECT_TRUE(read_file(target_) == old_program()) << "the old program changed";
  } else {
    EXPECT_TRUE(read_file(target_) == new_program("0.2.0")) << "the new program is not in place";
    struct stat status {};
    ASSERT_EQ(stat(target_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
  }
  // No temporary file is left beside the program, whatever happened.
  EXPECT_EQ(folder_listing(install_folder_), std::vector<std::string>{"korvenwyld-desktop"});
}

const ElevationCase kElevationCases[] = {
    {"InstallsThroughPkexec", true, true, Fault::None, nullptr},
    {"PkexecRefused", true, true, Fault::Refused, "administrator rights failed"},
    {"DiskFullMidCopy", true, true, Fault::DiskFullMidCopy, "administrator rights failed"},
    {"ChangedAfterVerification", true, true, Fault::ChangedAfterCheck, "differs from the verified update"},
    {"NoDisplayForThePrompt", true, false, Fault::None, "cannot ask for administrator rights"},
    {"NoPkexec", false, true, Fault::None, "cannot ask for administrator rights"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ElevationTest, testing::ValuesIn(kElevationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
