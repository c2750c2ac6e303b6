// Putting a verified release in place of the installed program.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"
#include "updater_minisign.h"

namespace platform::linux_backend::update {

// A folder that only this user can write, removed with everything in it when this goes or when the
// program ends (discard_unfinished_updates). One that a crash left behind is removed by
// remove_abandoned_downloads.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// How to ask for administrator rights when the program's folder cannot be written.
struct Elevation {
  std::optional<std::filesystem::path> pkexec;  // absent: no way to ask
  bool graphical_session = false;
};

// pkexec when installed, and whether a display is there for its password prompt.
Elevation desktop_elevation();

// Removes the download folders of processes that ended before they could remove them.
void remove_abandoned_downloads();

// For the end of the program, while an update may still be under way on another thread: removes
// its download folder and its unfinished copy beside the program, and makes every later attempt
// to create either fail, so that the update can no longer install anything.
void discard_unfinished_updates();

// The real path of the running program; an error when it was started through another program
// (the dynamic loader) or its file is gone.
Result<std::filesystem::path> installed_program();

// Replaces target atomically with a copy of the verified file (mode 0755): a new file beside it,
// flushed to disk, renamed over it. A process running the old file goes on running it. When the
// folder cannot be written, installs through pkexec if `elevation` allows, else fails; the copy made
// with administrator rights must match `verified` before it replaces target.
Status install(const std::filesystem::path& verified_file, const minisign::Digest& verified,
               const std::filesystem::path& target, const Elevation& elevation);

}  // namespace platform::linux_backend::update
