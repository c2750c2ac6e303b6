#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "single_instance.h"

namespace linux_core_test {
namespace {

using platform::linux_backend::decode_hand_over;
using platform::linux_backend::earlier_socket;
using platform::linux_backend::encode_hand_over;
using platform::linux_backend::HandOver;
using platform::linux_backend::kMaxHandOverBytes;
using platform::linux_backend::socket_folder;

class SingleInstanceTest : public DesktopTest {
 protected:
  // Run again as a child, a test is the second copy: it must hand over and end with 0 in the build.
  void SetUp() override {
    DesktopTest::SetUp();
    if (!getenv("SECOND_COPY")) return;
    if (const char* runtime = getenv("SECOND_COPY_RUNTIME")) setenv("XDG_RUNTIME_DIR", runtime, 1);
    (void)platform::Builder().service(platform::SingleInstanceService{}).build(own_context());
    std::_Exit(3);  // still running: the hand-over failed
  }

  // A running copy whose hand-overs are recorded.
  platform::App start_first_copy() {
    platform::SingleInstanceService guard;
    guard.on_second_instance = [this](platform::App& app, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      hand_overs_.push_back({std::move(args), std::move(cwd)});
      on_main_thread_ = on_main_thread_ || app.on_main_thread();
    };
    return build({guard}, own_context());
  }

  // The copies of each test have a name of their own: a copy that falls back to the private folder
  // under /tmp, which every run on the machine shares, must not take the launches of other tests.
  std::string identifier() const { return "com.korvenwyld.app." + folder.filename().string(); }
  platform::AppContext own_context() const {
    auto context = test_context();
    context.config.app_identifier = identifier();
    return context;
  }

  // Hand-overs reach the reaction through the event loop, so it runs meanwhile.
  bool wait_for_hand_overs(size_t count) {
    return pump_until(
        [&] {
          std::lock_guard lock(mutex_);
          return hand_overs_.size() >= count;
        },
        20s);
  }

  std::vector<HandOver> hand_overs() {
    std::lock_guard lock(mutex_);
    return hand_overs_;
  }

  bool called_on_main_thread() {
    std::lock_guard lock(mutex_);
    return on_main_thread_;
  }

  std::filesystem::path socket_path() const { return runtime_dir / (identifier() + ".sock"); }

  // A raw connection to the guard's socket, as a broken or hostile launcher would make; -1 when
  // it cannot connect.
  int connect_raw() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }

  void send_raw(const std::string& bytes) {
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    close(fd);
  }

  // The processor time this process takes while its main loop waits a second with nothing to do:
  // a listener that spins takes all of it.
  static double processor_seconds_over_a_second() {
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    pump_until([] { return false; }, 1s);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
  }

  int launch_second_copy(const std::filesystem::path& cwd,
                         const std::vector<std::string>& args = {"--autostart"}) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::pair<std::string, std::string>> env = {{"SECOND_COPY", "1"}};
    if (const char* runtime = getenv("XDG_RUNTIME_DIR")) env.emplace_back("SECOND_COPY_RUNTIME", runtime);
    return run_child_test(std::string(test->test_suite_name()) + "." + test->name(), env, args, cwd);
  }

 private:
  std::mutex mutex_;
  std::vector<HandOver> hand_overs_;
  bool on_main_thread_ = false;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverItsArgumentsAndEndsWithZero) {
  auto app = start_first_copy();
  struct stat info;
  ASSERT_EQ(stat(socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto elsewhere = folder / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  EXPECT_EQ(launch_second_copy(elsewhere), 0);
  EXPECT_EQ(launch_second_copy(folder), 0);
  ASSERT_TRUE(wait_for_hand_overs(2));
  auto received = hand_overs();
  ASSERT_EQ(received.size(), 2u);
  std::vector<std::string> cwds = {received[0].cwd, received[1].cwd};
  std::sort(cwds.begin(), cwds.end());
  EXPECT_EQ(cwds, (std::vector<std::string>{folder.string(), elsewhere.string()}));
  for (const auto& hand_over : received) {
    EXPECT_NE(std::find(hand_over.args.begin(), hand_over.args.end(), "--autostart"), hand_over.args.end());
  }
  EXPECT_FALSE(called_on_main_thread());
}

TEST_F(SingleInstanceTest, ASocketLeftByACopyThatDiedIsTakenOver) {
  {
    // Bound and closed without removing the file: no one listens behind it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  auto app = start_first_copy();
  EXPECT_EQ(launch_second_copy(folder), 0);
  EXPECT_TRUE(wait_for_hand_overs(1));
}

TEST_F(SingleInstanceTest, ARuntimeFolderTooDeepForASocketAddressStillKeepsOneCopy) {
  auto deep = runtime_dir / std::string(60, 'r') / std::string(60, 'u');
  std::filesystem::create_directories(deep);
  chmod(deep.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  auto app = start_first_copy();
  EXPECT_EQ(launch_second_copy(folder), 0);
  EXPECT_TRUE(wait_for_hand_overs(1));
  std::filesystem::remove_all(std::filesystem::path("/tmp") /
                              (identifier() + "-" + std::to_string(getuid())));
}

TEST_F(SingleInstanceTest, ALaunchWithMoreArgumentsThanAHandOverHoldsStillBringsTheCopyForward) {
  auto app = start_first_copy();
  const std::string argument(1000, 'a');
  EXPECT_EQ(launch_second_copy(folder, std::vector<std::string>(2 * kMaxHandOverBytes / 1000, argument)), 0);
  ASSERT_TRUE(wait_for_hand_overs(1));
  HandOver received = hand_overs()[0];
  EXPECT_EQ(received.cwd, folder.string());
  // The arguments that fit, in their order.
  ASSERT_GT(received.args.size(), 2u);
  EXPECT_EQ(received.args[1],
            "--gtest_filter=SingleInstanceTest."
            "ALaunchWithMoreArgumentsThanAHandOverHoldsStillBringsTheCopyForward");
  EXPECT_EQ(received.args.back(), argument);
  EXPECT_LE(encode_hand_over(received).size(), kMaxHandOverBytes);
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreDropped) {
  auto app = start_first_copy();
  send_raw("not json");
  send_raw(R"({"cwd": 5, "args": []})");
  send_raw(R"({"cwd": "/", "args": ["a", 1]})");
  send_raw(encode_hand_over({{std::string(kMaxHandOverBytes, 'x')}, "/"}));
  send_raw("");
  send_raw(encode_hand_over({{"well", "formed"}, "/"}));
  ASSERT_TRUE(wait_for_hand_overs(1));
  // The launcher that follows is still served, and only the well-formed messages arrived.
  EXPECT_EQ(launch_second_copy(folder), 0);
  ASSERT_TRUE(wait_for_hand_overs(2));
  auto received = hand_overs();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(std::count(received.begin(), received.end(), HandOver{{"well", "formed"}, "/"}) == 1);
}

TEST_F(SingleInstanceTest, ConnectionsHeldOpenHoldUpNeitherLaunchesNorTheTaskPool) {
  auto app = start_first_copy();
  // Many launchers that connect and say nothing, more than the copy reads at once, and some that
  // send a byte now and then without ever ending their message.
  std::vector<int> silent(60), trickling(8);
  for (int& fd : silent) ASSERT_GE(fd = connect_raw(), 0);
  for (int& fd : trickling) ASSERT_GE(fd = connect_raw(), 0);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : trickling) (void)send(fd, "{", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
  });

  const double busy = processor_seconds_over_a_second();
  EXPECT_LT(busy, 0.3) << "the listener spun while its connections were full";

  auto timer_ran = std::make_shared<std::atomic<bool>>(false);
  app.spawn_after(10ms, [timer_ran] { *timer_ran = true; });
  EXPECT_EQ(launch_second_copy(folder), 0);
  EXPECT_TRUE(wait_for_hand_overs(1)) << "a real launch waited behind the connections held open";
  EXPECT_TRUE(pump_until([&] { return timer_ran->load(); }, 5s)) << "the task pool is held up";

  done = true;
  trickle.join();
  for (int fd : silent) close(fd);
  for (int fd : trickling) close(fd);
}

// With every descriptor in use the copy cannot take a launch in: the launch waits in the socket's
// queue without the listener spinning on it, and comes through once a descriptor is free again.
TEST_F(SingleInstanceTest, ALaunchAtTheDescriptorLimitWaitsWithoutSpinningAndComesThroughAfter) {
  auto app = start_first_copy();
  int launcher = connect_raw();
  ASSERT_GE(launcher, 0);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  const rlimit exhausted{rlim_t(lowest_free), before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);

  const std::string message = encode_hand_over({{"at", "the limit"}, "/"});
  ASSERT_EQ(send(launcher, message.data(), message.size(), MSG_NOSIGNAL), ssize_t(message.size()));
  shutdown(launcher, SHUT_WR);
  const double busy = processor_seconds_over_a_second();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_LT(busy, 0.3) << "the listener spun while no descriptor was free";

  ASSERT_TRUE(wait_for_hand_overs(1));
  EXPECT_EQ(hand_overs()[0], (HandOver{{"at", "the limit"}, "/"}));
  close(launcher);
}

TEST_F(SingleInstanceTest, TheEndOfTheRunGivesUpTheSocket) {
  auto app = start_first_copy();
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  app.exit(0);
  EXPECT_EQ(platform::run(app), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

TEST(HandOverMessage, RoundTripsAndRejectsWhatIsNotAHandOver) {
  HandOver sample{{"/usr/bin/korvenwyld-desktop", "--autostart", "ünïcode"}, "/home/user"};
  EXPECT_EQ(decode_hand_over(encode_hand_over(sample)), sample);
  EXPECT_EQ(decode_hand_over(R"({"args":[],"cwd":""})"), (HandOver{{}, ""}));
  for (std::string bad :
       {"", "[]", "null", R"({"cwd":"/"})", R"({"args":[]})", R"({"cwd":1,"args":[]})",
        R"({"cwd":"/","args":"x"})", R"({"cwd":"/","args":[null]})", "{\"cwd\":\"/\",\"args\":["}) {
    EXPECT_FALSE(decode_hand_over(bad)) << bad;
  }
  std::string oversized = R"({"cwd":"/","args":[")" + std::string(kMaxHandOverBytes, 'a') + "\"]}";
  EXPECT_FALSE(decode_hand_over(oversized));
}

TEST(SocketFolder, UsesTheRuntimeFolderElseAPrivateOneOfItsOwn) {
  std::string pattern = (std::filesystem::temp_directory_path() / "socket-folder-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path root = pattern;

  EXPECT_EQ(*socket_folder(root.c_str(), "/nowhere", "com.korvenwyld.app"), root);

  // A runtime folder that others can write (one set to /tmp, or shared with a group) would let them
  // take the channel.
  auto shared = root / "shared";
  std::filesystem::create_directory(shared);
  chmod(shared.c_str(), 01777);
  auto group_shared = root / "group-shared";
  std::filesystem::create_directory(group_shared);
  chmod(group_shared.c_str(), 0770);

  auto own = root / ("com.korvenwyld.app-" + std::to_string(getuid()));
  for (const char* runtime : {static_cast<const char*>(nullptr), "relative", "/no/such/folder",
                              shared.c_str(), group_shared.c_str()}) {
    auto made = socket_folder(runtime, root, "com.korvenwyld.app");
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(*made, own);
    struct stat info;
    ASSERT_EQ(lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  // A folder that others may enter, or a link in its place, is not used.
  chmod(own.c_str(), 0755);
  EXPECT_FALSE(socket_folder(nullptr, root, "com.korvenwyld.app").ok());
  std::filesystem::remove(own);
  std::filesystem::create_directory_symlink(root, own);
  EXPECT_FALSE(socket_folder(nullptr, root, "com.korvenwyld.app").ok());
  std::filesystem::remove_all(root);
}

TEST(SocketFolder, ACopyInTheRuntimeFolderLooksForOneStartedBeforeItExisted) {
  std::string pattern = (std::filesystem::temp_directory_path() / "socket-folder-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path root = pattern;
  auto own = root / ("com.korvenwyld.app-" + std::to_string(getuid()));
  auto in_runtime = root / "runtime" / "com.korvenwyld.app.sock";

  // Nothing to look at while no copy has made the private folder, and no folder is made for it.
  EXPECT_EQ(earlier_socket(in_runtime, root, "com.korvenwyld.app"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(own));

  ASSERT_TRUE(socket_folder(nullptr, root, "com.korvenwyld.app").ok());
  EXPECT_EQ(earlier_socket(in_runtime, root, "com.korvenwyld.app"), own / "com.korvenwyld.app.sock");
  // A copy already in the private folder has nowhere else to look.
  EXPECT_EQ(earlier_socket(own / "com.korvenwyld.app.sock", root, "com.korvenwyld.app"), std::nullopt);
  // Nor is a folder that others may enter trusted to hold the running copy.
  chmod(own.c_str(), 0755);
  EXPECT_EQ(earlier_socket(in_runtime, root, "com.korvenwyld.app"), std::nullopt);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace linux_core_test
