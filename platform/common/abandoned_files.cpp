/*
 * Finds and removes temporaries whose names carry the id of a process that no longer runs.
 * process_owned_prefix builds the name start that a writer uses; remove_abandoned later scans a
 * folder, reads the id back with owner_of, and deletes an entry only when this effective user owns
 * it and has_ended reports its process gone. Entries whose names hold no id, a bad id or other
 * text after the id are left alone.
 */
#include "abandoned_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

namespace platform {
namespace {

// The process id that a temporary's name carries after the prefix.
std::optional<pid_t> owner_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  // After the digits only "-" or the end is accepted: with prefix "a.tmp-", both "a.tmp-123-4" and
  // "a.tmp-123" give 123, while "a.tmp-123x" gives none.
  if (end != name.data() + name.size() && *end != '-') return std::nullopt;
  return pid;
}

// Signal 0 only probes. Only ESRCH counts as ended, so EPERM (a process of another user) counts as
// running, and this process's own id never ends.
bool has_ended(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string process_owned_prefix(std::string_view prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-";
}

void remove_abandoned(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // A failure to open or to advance the iterator ends the scan quietly.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    std::optional<pid_t> pid = owner_of(path.filename().native(), prefix);
    struct stat status {};
    // lstat judges a link by its own owner, not by what it points to.
    if (!pid || ::lstat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid()) continue;
    if (!has_ended(*pid)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace platform
