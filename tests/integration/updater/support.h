// What the updater's tests share: folders, files, commands, minisign keys and the loopback
// release server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace updater_test {

// This process's scratch folder (removed at the end). TMPDIR points into it, world-writable like
// /tmp, so the updater's own temporary folders can be checked too.
const std::filesystem::path& scratch_root();
std::filesystem::path updater_temp_folder();

// A fresh folder under the scratch root.
std::filesystem::path make_folder(std::string_view name);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view content);
std::string base64(std::string_view bytes);

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};
CommandResult run_command(const std::vector<std::string>& argv);

struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The form the configuration record holds: Base64 of the public-key file.
  std::string configured_key() const;
};
KeyPair make_key_pair(const std::filesystem::path& folder);

enum class SignatureKind { Prehashed, Legacy };
// The text of the signature file that minisign writes for `file`.
std::string sign(const KeyPair& key, const std::filesystem::path& file, SignatureKind kind,
                 std::string_view trusted_comment = "timestamp:1700000000\tfile:update");

// Serves a folder over http on 127.0.0.1 (see release_server.py) until destroyed.
class ReleaseServer {
 public:
  explicit ReleaseServer(const std::filesystem::path& site);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;
  uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Collects what is written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string finish();  // restores standard error and answers what was written

 private:
  void restore();
  int saved_ = -1;
  std::filesystem::path file_;
};

// A loopback port that refuses connections for as long as this lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace updater_test
