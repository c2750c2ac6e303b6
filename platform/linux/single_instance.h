// One running copy per user: a second launch hands its arguments to the running copy and ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"

namespace platform {
struct AppImpl;
}

namespace platform::linux_backend {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};

inline constexpr size_t kMaxHandOverBytes = 64 * 1024;

std::string encode_hand_over(const HandOver& hand_over);
// Nothing for a message that is not the expected JSON object or is larger than the limit.
std::optional<HandOver> decode_hand_over(std::string_view message);

// The folder of the socket: runtime_dir when it is an absolute folder of this user that no one else
// can write, else a private folder "<identifier>-<uid>" under tmp_root, made with mode 0700 and
// refused when it is not ours alone.
Result<std::filesystem::path> socket_folder(const char* runtime_dir, const std::filesystem::path& tmp_root,
                                            std::string_view identifier);

// Where a copy started before the session's runtime folder existed listens, when that can be other
// than socket: the private folder under tmp_root, only when it exists already.
std::optional<std::filesystem::path> earlier_socket(const std::filesystem::path& socket,
                                                    const std::filesystem::path& tmp_root,
                                                    std::string_view identifier);

// The listening socket of the running copy. Destroying it stops listening and removes the socket.
struct SingleInstanceGuard {
  SingleInstanceGuard() = default;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();

  std::filesystem::path socket_path;
  int listen_fd = -1;
  int stop_fd = -1;  // an event descriptor that ends the listener
  std::thread listener;
};

// Hands over to a running copy and ends the process with code 0 when one answers; otherwise
// listens for later launches. Any other failure leaves the application without the guard.
void start_single_instance(App& app, const SingleInstanceService& service);

// Stops listening and removes the socket; nothing when there is no guard.
void release_single_instance(AppImpl& impl);

}  // namespace platform::linux_backend
