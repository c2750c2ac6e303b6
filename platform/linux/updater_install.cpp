#include "updater_install.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform::linux_backend::update {
namespace {

// Run as root through pkexec, so never looked up on the user's PATH.
constexpr const char* kInstallProgram = "/usr/bin/install";

Error system_error(const std::string& what, int error) {
  return make_error(what + ": " + std::strerror(error));
}

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return system_error("cannot write the update", errno);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

// Fills the open file `to` with the bytes of `from`, executable, flushed to disk.
Status copy_executable(const std::filesystem::path& from, int to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return system_error("cannot read " + from.string(), errno);
  std::vector<char> buffer(1 << 16);
  Status copied;
  while (copied) {
    ssize_t length = ::read(in, buffer.data(), buffer.size());
    if (length < 0 && errno == EINTR) continue;
    if (length < 0) copied = system_error("cannot read " + from.string(), errno);
    if (length <= 0) break;
    copied = write_all(to, buffer.data(), static_cast<size_t>(length));
  }
  ::close(in);
  if (!copied) return copied;
  if (::fchmod(to, 0755) != 0) return system_error("cannot make the update executable", errno);
  if (::fsync(to) != 0) return system_error("cannot flush the update to disk", errno);
  return {};
}

// So that the rename itself survives a crash.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Status install_as_administrator(const std::filesystem::path& verified_file,
                                const std::filesystem::path& target, const Elevation& elevation) {
  if (!elevation.pkexec || !elevation.graphical_session) {
    return make_error("cannot write " + target.parent_path().string() +
                      " and cannot ask for administrator rights");
  }
  std::vector<std::string> args = {elevation.pkexec->string(), kInstallProgram, "-m", "0755",
                                   verified_file.string(),     target.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int wait_status = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &wait_status,
                    &error) ||
      !g_spawn_check_wait_status(wait_status, &error)) {
    std::string message = "installing with administrator rights failed: " + std::string(error->message);
    g_error_free(error);
    return make_error(message);
  }
  return {};
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create() {
  std::error_code error;
  auto temp = std::filesystem::absolute(g_get_tmp_dir(), error);
  if (error) return make_error("cannot find the temporary folder: " + error.message());
  std::string name = (temp / "korvenwyld-update-XXXXXX").string();
  if (!::mkdtemp(name.data())) return system_error("cannot create a folder for the update", errno);
  return PrivateFolder(name);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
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
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return make_error("cannot find the installed program: " + error.message());
  return path;
}

Status install(const std::filesystem::path& verified_file, const std::filesystem::path& target,
               const Elevation& elevation) {
  std::error_code error;
  std::filesystem::path destination = std::filesystem::absolute(target, error);
  if (error) return make_error("cannot find " + target.string() + ": " + error.message());
  std::filesystem::path folder = destination.parent_path();
  std::string temporary = (folder / ("." + destination.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    int cause = errno;
    if (cause == EACCES || cause == EPERM) {
      return install_as_administrator(verified_file, destination, elevation);
    }
    return system_error("cannot write beside " + destination.string(), cause);
  }
  Status copied = copy_executable(verified_file, fd);
  if (::close(fd) != 0 && copied) copied = system_error("cannot write the update", errno);
  if (copied && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    copied = system_error("cannot replace " + destination.string(), errno);
  }
  if (!copied) {
    ::unlink(temporary.c_str());
    return copied;
  }
  flush_folder(folder);
  return {};
}

}  // namespace platform::linux_backend::update
