/*
 * Shared helpers for the updater tests. A global gtest environment creates a per-process scratch
 * folder before any test runs. It points TMPDIR, XDG_CONFIG_HOME and the GSettings backend there
 * and clears the proxy variables. Alongside are file and Base64 helpers, command running through
 * GLib, and minisign key creation and signing done by running the minisign tool. Three RAII
 * holders cover the Python release server, a redirected standard error and a refused loopback
 * port. Every path helper builds on g_scratch_root, so they give usable paths only after the
 * environment's SetUp has run.
 */
#include "support.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace updater_test {
namespace {

// Set once by ScratchEnvironment::SetUp; it stays empty until then.
std::filesystem::path g_scratch_root;

// Keeps the tests apart from the machine's proxies and desktop settings, and from each other.
class ScratchEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string name = "/tmp/korvenwyld-updater-test-XXXXXX";
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot create the scratch folder");
    g_scratch_root = name;
    // mkdtemp creates the folder as 0700; it is opened to 0755 so that it is readable beyond the
    // owner.
    std::filesystem::permissions(g_scratch_root, std::filesystem::perms(0755));
    std::filesystem::create_directory(updater_temp_folder());
    // 01777, sticky and world-writable like /tmp, so the updater's temporary folders are made
    // under the same conditions as on a real system.
    std::filesystem::permissions(updater_temp_folder(), std::filesystem::perms(01777));
    setenv("TMPDIR", updater_temp_folder().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_scratch_root / "config").c_str(), 1);
    // The keyfile backend stores settings under XDG_CONFIG_HOME, so the proxy tests' GSettings
    // writes land in the scratch folder.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(g_scratch_root, ignored);
  }
};

// Registered during static initialisation, so gtest runs its SetUp before the first test of any
// file; gtest takes ownership of the object.
[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new ScratchEnvironment);

// The pointers borrow the strings in argv, so the result is valid only while argv lives unchanged;
// the final nullptr ends the list as GLib's spawn calls need.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads one line from fd, giving up at the deadline.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the release server did not start in time");
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll loops back and recomputes the time left, so the deadline
    // bounds the whole read, not one wait.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[64];
    ssize_t length = read(fd, buffer, sizeof buffer);
    // Zero from read means the server closed its output before writing a full line.
    if (length <= 0) throw std::runtime_error("the release server ended before it listened");
    line.append(buffer, static_cast<size_t>(length));
  }
  // Only the first line is answered; any bytes read after its newline are dropped.
  return line.substr(0, line.find('\n'));
}

}  // namespace

const std::filesystem::path& scratch_root() { return g_scratch_root; }

std::filesystem::path updater_temp_folder() { return g_scratch_root / "tmp"; }

std::filesystem::path make_folder(std::string_view name) {
  // mkdtemp replaces the six X's, so asking for "site" in every test still gives a distinct folder
  // each time.
  std::string path = (g_scratch_root / (std::string(name) + "-XXXXXX")).string();
  if (!mkdtemp(path.data())) throw std::runtime_error("cannot create " + path);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream state after the write covers both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  // Copied before g_free because the GLib buffer is released right after.
  std::string text = encoded;
  g_free(encoded);
  return text;
}

CommandResult run_command(const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  gchar* out = nullptr;
  gchar* err = nullptr;
  int wait_status = 0;
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH finds minisign on PATH. Standard output and standard error are captured
  // separately and joined in that order, not interleaved.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                    &wait_status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot run " + argv.front() + ": " + message);
  }
  CommandResult result;
  // A child ended by a signal reports -1.
  result.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.output = std::string(out) + err;
  g_free(out);
  g_free(err);
  return result;
}

std::string KeyPair::configured_key() const { return base64(read_file(public_file)); }

KeyPair make_key_pair(const std::filesystem::path& folder) {
  KeyPair key{folder / "minisign.pub", folder / "minisign.key"};
  // -W makes a secret key without a password, so later signing needs no input.
  auto made = run_command({"minisign", "-G", "-W", "-p", key.public_file, "-s", key.secret_file});
  if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.output);
  return key;
}

std::string sign(const KeyPair& key, const std::filesystem::path& file, SignatureKind kind,
                 std::string_view trusted_comment) {
  std::filesystem::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",
                                   "-s",       key.secret_file,
                                   "-m",       file,
                                   "-x",       signature,
                                   "-t",       std::string(trusted_comment)};
  // -l asks minisign for the legacy signature form instead of the prehashed one.
  if (kind == SignatureKind::Legacy) argv.push_back("-l");
  auto signed_file = run_command(argv);
  if (signed_file.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_file.output);
  return read_file(signature);
}

ReleaseServer::ReleaseServer(const std::filesystem::path& site) {
  std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "release_server.py";
  // Debian's own interpreter, as scripts/setup installs it.
  std::vector<std::string> command = {"/usr/bin/python3", script, site};
  auto args = c_argv(command);
  int out = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the child for the destructor's waitpid. Only standard output
  // is piped, and the server must write its port there as its first line.
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                                nullptr, &out, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start the release server: " + message);
  }
  try {
    // stoi throws on text that is not a number; the catch below then stops and reaps the child so
    // it never outlives the failed constructor.
    port_ = static_cast<uint16_t>(
        std::stoi(read_line(out, std::chrono::steady_clock::now() + std::chrono::seconds(30))));
  } catch (...) {
    close(out);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  close(out);
}

ReleaseServer::~ReleaseServer() {
  // The waitpid after SIGTERM reaps the server so no zombie remains when the next test starts its
  // own.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string ReleaseServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

StderrCapture::StderrCapture() {
  std::string name = (g_scratch_root / "stderr-XXXXXX").string();
  int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot capture standard error");
  file_ = name;
  // Flushing first sends text already buffered to the old standard error, not to the capture; the
  // saved duplicate is what restore puts back.
  fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  // The temporary descriptor can be closed because STDERR_FILENO now refers to the file.
  close(fd);
}

StderrCapture::~StderrCapture() {
  restore();
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

void StderrCapture::restore() {
  // saved_ set to -1 marks standard error as restored, so finish followed by the destructor
  // restores only once.
  if (saved_ < 0) return;
  fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
}

std::string StderrCapture::finish() {
  restore();
  return read_file(file_);
}

// Bound but not listening: connections to it are refused at once.
ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("cannot reserve a loopback port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel choose a free loopback port, which getsockname then reads back.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd_);
    throw std::runtime_error("cannot reserve a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace updater_test
