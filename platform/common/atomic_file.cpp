#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "abandoned_files.h"

namespace platform {
namespace {

// As the kernel's own limit on links followed in one path.
constexpr int kMaxLinks = 40;

Error failure(const std::string& what, const std::filesystem::path& path, int error) {
  return make_error(what + " " + path.string() + ": " + std::strerror(error));
}

// The file that path names once every symbolic link at its end is followed; it may not exist yet.
Result<std::filesystem::path> link_target(std::filesystem::path path) {
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return make_error("cannot read the link " + path.string() + ": " + error.message());
    path = path.parent_path() / target;  // an absolute target replaces the whole path
  }
  return failure("cannot follow", path, ELOOP);
}

// The permission bits to keep: those of the file being replaced, when there is one.
std::optional<mode_t> existing_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 07777;
}

// A file of this user's own that they took the write permission from is kept as it is, as a plain
// write would keep it. One that another user left (a run with sudo) is replaced as before.
bool made_read_only(const std::filesystem::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && status.st_uid == ::geteuid() && !(status.st_mode & S_IWUSR);
}

// A folder that takes no new entries may still hold a file that can be written: it is rewritten
// where it is, without the one-step replacement.
Status write_in_place(const std::filesystem::path& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failure("cannot write", file, errno);
  struct stat status {};
  Status written;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    written = make_error("cannot write " + file.string() + ": not a file");
  } else if (::ftruncate(fd, 0) != 0) {
    written = failure("cannot write", file, errno);
  } else {
    written = write_all(fd, content, file);
  }
  if (written && ::fsync(fd) != 0) written = failure("cannot write", file, errno);
  if (::close(fd) != 0 && written) written = failure("cannot write", file, errno);
  return written;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, AtLink at_link) {
  // A link to be replaced is no file of ours: nothing of what it points to is kept or written.
  struct stat status {};
  const bool replaces_link =
      at_link == AtLink::Replace && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  auto file = at_link == AtLink::Follow ? link_target(path) : Result<std::filesystem::path>(path);
  if (!file) return file.error();
  std::filesystem::path folder = file->parent_path().empty() ? "." : file->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error("cannot make the folder " + folder.string() + ": " + ec.message());

  std::string prefix = file->filename().string() + ".tmp-";
  remove_abandoned(folder, prefix);
  static std::atomic<uint64_t> written_count{0};
  std::filesystem::path temporary = folder / (process_owned_prefix(prefix) + std::to_string(++written_count));

  if (!replaces_link && made_read_only(*file)) return failure("cannot write", *file, EACCES);
  const std::optional<mode_t> mode = replaces_link ? std::nullopt : existing_mode(*file);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES && mode) return write_in_place(*file, content);
  if (fd < 0) return failure("cannot write", temporary, errno);
  Status written = write_all(fd, content, temporary);
  if (written) {
    if (mode && ::fchmod(fd, *mode) != 0) {
      written = failure("cannot keep the permissions of", *file, errno);
    }
  }
  if (written && ::fsync(fd) != 0) written = failure("cannot write", temporary, errno);
  if (::close(fd) != 0 && written) written = failure("cannot write", temporary, errno);
  if (written && ::rename(temporary.c_str(), file->c_str()) != 0)
    written = failure("cannot replace", *file, errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  flush_folder(folder);
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    content.emplace();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) content.reset();
      if (n <= 0) break;
      content->append(buffer, size_t(n));
    }
  }
  ::close(fd);
  return content;
}

Status write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot write", path, errno);
    content.remove_prefix(size_t(n));
  }
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace platform
