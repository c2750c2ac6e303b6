#include "updater_install.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "abandoned_files.h"
#include "atomic_file.h"
#include "updater_elevated.h"

namespace platform::linux_backend::update {
namespace {

constexpr std::string_view kDownloadFolderPrefix = "korvenwyld-update-";

// What the update has created and not yet removed, oldest first.
struct Unfinished {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
  bool discarded = false;
};

Unfinished& unfinished() {
  // Never destroyed: the update's thread may still use it while the program ends.
  static auto* paths = new Unfinished;
  return *paths;
}

// Creates a temporary with `create` (mkdtemp or mkstemp over the template `name`) and records it
// for discard_unfinished_updates; refused with ECANCELED once that has run.
template <typename Create>
bool create_recorded(std::string& name, Create create) {
  Unfinished& state = unfinished();
  std::lock_guard lock(state.mutex);
  if (state.discarded) {
    errno = ECANCELED;
    return false;
  }
  if (!create(name.data())) return false;
  state.paths.emplace_back(name);
  return true;
}

// Removes a recorded temporary, unless discard_unfinished_updates has already, in which case the
// name may belong to someone else's file by now. Under the lock, so that the end of the program
// waits for a removal under way instead of cutting it short.
void remove_recorded(const std::filesystem::path& path) {
  Unfinished& state = unfinished();
  std::lock_guard lock(state.mutex);
  auto it = std::find(state.paths.begin(), state.paths.end(), path);
  if (it == state.paths.end()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  state.paths.erase(it);
}

Error system_error(const std::string& what, int error) {
  return make_error(what + ": " + std::strerror(error));
}

Result<std::filesystem::path> temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::absolute(g_get_tmp_dir(), error);
  if (error) return make_error("cannot find the temporary folder: " + error.message());
  return folder;
}

// Fills the open file `to` with the bytes of `from`, executable, flushed to disk.
Status copy_executable(const std::filesystem::path& from, int to, const std::filesystem::path& to_path) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return system_error("cannot read " + from.string(), errno);
  std::vector<char> buffer(1 << 16);
  Status copied;
  while (copied) {
    ssize_t length = ::read(in, buffer.data(), buffer.size());
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) copied = system_error("cannot read " + from.string(), errno);
    if (length <= 0) break;
    copied = write_all(to, std::string_view(buffer.data(), static_cast<size_t>(length)), to_path);
  }
  ::close(in);
  if (!copied) return copied;
  if (::fchmod(to, 0755) != 0) return system_error("cannot make the update executable", errno);
  if (::fsync(to) != 0) return system_error("cannot flush the update to disk", errno);
  return {};
}

// The file that this code was mapped from, as /proc/self/maps names it.
std::optional<std::string> file_of_this_code() {
  std::ifstream maps("/proc/self/maps");
  auto code = reinterpret_cast<uintptr_t>(&file_of_this_code);
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0, end = 0;
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &path_at) < 2)
      continue;
    if (code >= start && code < end) return line.substr(static_cast<size_t>(path_at));
  }
  return std::nullopt;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create() {
  auto temp = temporary_folder();
  if (!temp) return temp.error();
  std::string name = (*temp / (process_owned_prefix(kDownloadFolderPrefix) + "XXXXXX")).string();
  if (!create_recorded(name, [](char* pattern) { return ::mkdtemp(pattern) != nullptr; })) {
    return system_error("cannot create a folder for the update", errno);
  }
  return PrivateFolder(name);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

PrivateFolder::~PrivateFolder() {
  if (!path_.empty()) remove_recorded(path_);
}

void remove_abandoned_downloads() {
  if (auto temp = temporary_folder()) remove_abandoned(*temp, kDownloadFolderPrefix);
}

void discard_unfinished_updates() {
  Unfinished& state = unfinished();
  std::lock_guard lock(state.mutex);
  state.discarded = true;
  // Newest first: the copy beside the program goes before the download it is read from, so that a
  // copy which could have read another file at the download's name can no longer be put in place.
  for (auto it = state.paths.rbegin(); it != state.paths.rend(); ++it) {
    std::error_code ignored;
    std::filesystem::remove_all(*it, ignored);
  }
  state.paths.clear();
}

Elevation desktop_elevation() {
  Elevation elevation;
  g_autofree gchar* pkexec = g_find_program_in_path("pkexec");
  if (pkexec) elevation.pkexec = pkexec;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) elevation.graphical_session = true;
  }
  return elevation;
}

Result<std::filesystem::path> installed_program() {
  std::error_code error;
  auto started = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("cannot find the installed program: " + error.message());
  // Started through the dynamic loader ("ld.so program") or an emulator, /proc/self/exe is that
  // tool, which an update must never replace.
  // The kernel writes a newline of a path in /proc/self/maps as \012.
  std::string as_mapped;
  for (char c : started.string()) {
    if (c == '\n')
      as_mapped += "\\012";
    else
      as_mapped += c;
  }
  if (file_of_this_code() != as_mapped) {
    return make_error("the program was started through " + started.string() + "; not updating it");
  }
  auto path = std::filesystem::canonical(started, error);
  if (error) return make_error("cannot find the installed program: " + error.message());
  return path;
}

Status install(const std::filesystem::path& verified_file, const minisign::Digest& verified,
               const std::filesystem::path& target, const Elevation& elevation) {
  std::error_code error;
  std::filesystem::path destination = std::filesystem::absolute(target, error);
  if (error) return make_error("cannot find " + target.string() + ": " + error.message());
  std::filesystem::path folder = destination.parent_path();
  std::string prefix = "." + destination.filename().string() + ".update-";
  remove_abandoned(folder, prefix);
  std::string temporary = (folder / (process_owned_prefix(prefix) + "XXXXXX")).string();
  int fd = -1;
  if (!create_recorded(temporary, [&fd](char* pattern) { return (fd = ::mkstemp(pattern)) >= 0; })) {
    int cause = errno;
    if (cause == EACCES || cause == EPERM) {
      return install_as_administrator(verified_file, verified, destination, elevation);
    }
    return system_error("cannot write beside " + destination.string(), cause);
  }
  Status copied = copy_executable(verified_file, fd, temporary);
  if (::close(fd) != 0 && copied) copied = system_error("cannot write the update", errno);
  if (copied && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    copied = system_error("cannot replace " + destination.string(), errno);
  }
  // The unfinished copy goes; after the rename only its record is left to drop.
  remove_recorded(temporary);
  if (!copied) return copied;
  flush_folder(folder);
  return {};
}

}  // namespace platform::linux_backend::update
