/*
 * Writes the content to a temporary file beside the target, forces it to disk, then renames it
 * over the target, so readers see the old file or the new one, never a mix. A failure after the
 * open removes the temporary and returns an Error naming the step, the path and the system's
 * reason.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace platform::linux_backend {

namespace {

Error failure(const std::string& what, const std::filesystem::path& path, int error) {
  return make_error(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return make_error("cannot make the folder " + path.parent_path().string() + ": " + ec.message());

  std::filesystem::path temporary = path;
  // The process id keeps another process writing the same path off this temporary, e.g.
  // state.json.tmp-4321.
  temporary += ".tmp-" + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure("cannot write", temporary, errno);
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return failure("cannot write", temporary, error);
    }
    written += size_t(n);
  }
  // Both fsync and close are checked, and fsync's error is the one reported when both fail.
  int synced = ::fsync(fd) == 0 ? 0 : errno;
  int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    ::unlink(temporary.c_str());
    return failure("cannot write", temporary, synced != 0 ? synced : closed);
  }
  // Rename swaps the target in one step, since both names share a folder.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return failure("cannot replace", path, error);
  }
  return {};
}

}  // namespace platform::linux_backend
