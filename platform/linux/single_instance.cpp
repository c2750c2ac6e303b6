#include "single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include "app_internal.h"
#include "platform/json.h"
#include "process.h"

namespace platform::linux_backend {

namespace {

// A launching copy sends its whole message at once; one that connects and then says nothing, or
// trickles, is dropped after this long.
constexpr auto kReadLimit = std::chrono::seconds(2);
// Connections read at the same time; more wait in the socket's queue, so that launchers holding
// their connection open cannot use up the descriptors of the process.
constexpr size_t kMaxReading = 64;
// Without a free descriptor (or the memory for one) a launch cannot be taken in; it waits in the
// socket's queue, and accepting is tried again this much later instead of at once and forever.
constexpr auto kAcceptRetry = std::chrono::milliseconds(250);

using Handler = std::function<void(App&, std::vector<std::string>, std::string)>;
using Clock = std::chrono::steady_clock;

// A connection whose message is still arriving.
struct Reading {
  int fd;
  Clock::time_point deadline;
  std::string message;
};

enum class ReadState { Complete, More, Failed };

// Takes what has arrived without waiting; Complete once the sender has closed its end.
ReadState read_available(Reading& reading) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(reading.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::More : ReadState::Failed;
    if (n == 0) return ReadState::Complete;
    reading.message.append(buffer, size_t(n));
    if (reading.message.size() > kMaxHandOverBytes) return ReadState::Failed;
  }
}

bool fits_address(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

void send_all(int fd, const std::string& message) {
  size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += size_t(n);
  }
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

void deliver(const std::weak_ptr<AppImpl>& weak, const Handler& handler, const std::string& message) {
  auto impl = weak.lock();
  if (!impl || !handler) return;
  auto hand_over = decode_hand_over(message);
  if (!hand_over) return;
  App app(impl);
  // The copy listens from the start of its build on, long before its setup step has made the
  // windows the reaction shows; the event loop runs only once that step is done.
  app.run_on_main([app, handler, hand_over = std::move(*hand_over)]() mutable {
    app.spawn([app, handler, hand_over = std::move(hand_over)]() mutable {
      handler(app, std::move(hand_over.args), std::move(hand_over.cwd));
    });
  });
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::max<decltype(left)>(left, 0));
}

// Reads every connection on this thread, none of them waiting for another, so that no launcher
// can hold up a later one or the task pool.
void listen_for_launches(int listen_fd, int stop_fd, std::weak_ptr<AppImpl> weak, Handler handler) {
  std::vector<Reading> readings;
  Clock::time_point accept_after = Clock::time_point::min();
  while (true) {
    const bool paused = Clock::now() < accept_after;
    const bool accepting = readings.size() < kMaxReading && !paused;
    std::vector<pollfd> watched = {{stop_fd, POLLIN, 0}, {accepting ? listen_fd : -1, POLLIN, 0}};
    Clock::time_point wake = paused ? accept_after : Clock::time_point::max();
    for (const Reading& reading : readings) {
      watched.push_back({reading.fd, POLLIN, 0});
      wake = std::min(wake, reading.deadline);
    }
    int timeout = wake == Clock::time_point::max() ? -1 : milliseconds_until(wake);
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0 || (watched[1].revents & (POLLERR | POLLNVAL))) break;

    const Clock::time_point now = Clock::now();
    std::vector<Reading> still_reading;
    for (size_t i = 0; i < readings.size(); ++i) {
      Reading& reading = readings[i];
      ReadState state = watched[i + 2].revents != 0 ? read_available(reading) : ReadState::More;
      if (state == ReadState::Complete) deliver(weak, handler, reading.message);
      if (state == ReadState::More && now < reading.deadline) {
        still_reading.push_back(std::move(reading));
      } else {
        ::close(reading.fd);
      }
    }
    readings = std::move(still_reading);

    if (watched[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && peer_is_this_user(fd)) {
        readings.push_back({fd, now + kReadLimit, {}});
      } else if (fd >= 0) {
        ::close(fd);
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_after = now + kAcceptRetry;
      }
    }
  }
  for (const Reading& reading : readings) ::close(reading.fd);
}

// The running copy reads no more than the limit, yet must hear of every launch: arguments past
// what fits are left out.
HandOver fit_hand_over(HandOver hand_over) {
  size_t size = encode_hand_over({{}, hand_over.cwd}).size();
  size_t kept = 0;
  for (; kept < hand_over.args.size(); ++kept) {
    size += to_compact(Json(hand_over.args[kept])).size() + 1;  // with the comma before the next one
    if (size > kMaxHandOverBytes) break;
  }
  hand_over.args.resize(kept);
  return hand_over;
}

enum class Probe { HandedOver, NoListener, Failed };

Probe hand_over_to_running_copy(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Probe::Failed;
  sockaddr_un address = address_of(path);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    if (error == ENOENT) return Probe::NoListener;
    if (error != ECONNREFUSED) return Probe::Failed;
    // A copy that died left its socket behind; only a socket is ever removed.
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return Probe::Failed;
    return ::unlink(path.c_str()) == 0 ? Probe::NoListener : Probe::Failed;
  }
  std::error_code ec;
  send_all(
      fd, encode_hand_over(fit_hand_over({process_arguments(), std::filesystem::current_path(ec).string()})));
  ::close(fd);
  return Probe::HandedOver;
}

// The listening socket, or -1 with errno set.
int bind_listener(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address = address_of(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  Json message = {{"cwd", hand_over.cwd}, {"args", hand_over.args}};
  return to_compact(message);
}

std::optional<HandOver> decode_hand_over(std::string_view message) {
  if (message.size() > kMaxHandOverBytes) return std::nullopt;
  Json document = Json::parse(message, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  auto cwd = document.find("cwd");
  auto args = document.find("args");
  if (cwd == document.end() || !cwd->is_string() || args == document.end() || !args->is_array()) {
    return std::nullopt;
  }
  HandOver hand_over;
  hand_over.cwd = cwd->get<std::string>();
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    hand_over.args.push_back(arg.get<std::string>());
  }
  return hand_over;
}

namespace {

std::filesystem::path private_folder_path(const std::filesystem::path& tmp_root,
                                          std::string_view identifier) {
  return tmp_root / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

// Someone else's folder, a link or one that others can enter would let them take the channel.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info;
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 0777) == 0700;
}

}  // namespace

Result<std::filesystem::path> socket_folder(const char* runtime_dir, const std::filesystem::path& tmp_root,
                                            std::string_view identifier) {
  struct stat info;
  // A runtime folder that others can write (one set to /tmp) would let them take the channel: a
  // socket of theirs would receive every launch, which would then end without a window.
  if (runtime_dir && runtime_dir[0] == '/' && ::stat(runtime_dir, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::getuid() && (info.st_mode & 022) == 0) {
    return std::filesystem::path(runtime_dir);
  }
  auto folder = private_folder_path(tmp_root, identifier);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot make " + folder.string() + ": " + std::strerror(errno));
  }
  if (!is_private_folder(folder))
    return make_error(folder.string() + " is not a private folder of this user");
  return folder;
}

std::optional<std::filesystem::path> earlier_socket(const std::filesystem::path& socket,
                                                    const std::filesystem::path& tmp_root,
                                                    std::string_view identifier) {
  auto folder = private_folder_path(tmp_root, identifier);
  auto earlier = folder / socket.filename();
  if (earlier == socket || !fits_address(earlier) || !is_private_folder(folder)) return std::nullopt;
  return earlier;
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (stop_fd >= 0) eventfd_write(stop_fd, 1);
  if (listener.joinable()) {
    if (listener.get_id() == std::this_thread::get_id()) {
      listener.detach();
    } else {
      listener.join();
    }
  }
  if (listen_fd >= 0) {
    ::close(listen_fd);
    ::unlink(socket_path.c_str());
  }
  if (stop_fd >= 0) ::close(stop_fd);
}

void start_single_instance(App& app, const SingleInstanceService& service) {
  AppImpl& impl = *app.impl();
  impl.single_instance_service = service;
  const std::string& identifier = impl.context.config.app_identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos) return;
  const std::string name = identifier + ".sock";
  auto folder = socket_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", identifier);
  // A runtime folder too deep for a socket address: every copy falls back to the same private one.
  if (folder && !fits_address(*folder / name)) folder = socket_folder(nullptr, "/tmp", identifier);
  if (!folder) return;
  auto path = *folder / name;
  if (!fits_address(path)) return;
  if (auto earlier = earlier_socket(path, "/tmp", identifier);
      earlier && hand_over_to_running_copy(*earlier) == Probe::HandedOver) {
    std::exit(0);
  }

  // Two attempts: a copy starting at the same moment may bind the socket between ours.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Probe probe = hand_over_to_running_copy(path);
    if (probe == Probe::HandedOver) std::exit(0);
    if (probe == Probe::Failed) return;
    int listen_fd = bind_listener(path);
    if (listen_fd < 0) {
      if (errno == EADDRINUSE) continue;
      return;
    }
    auto guard = std::make_unique<SingleInstanceGuard>();
    guard->socket_path = path;
    guard->listen_fd = listen_fd;
    guard->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (guard->stop_fd < 0) return;  // the guard's destructor closes and removes the socket
    guard->listener = std::thread(listen_for_launches, listen_fd, guard->stop_fd,
                                  std::weak_ptr<AppImpl>(app.impl()), service.on_second_instance);
    impl.single_instance = std::move(guard);
    return;
  }
}

void release_single_instance(AppImpl& impl) { impl.single_instance.reset(); }

}  // namespace platform::linux_backend
