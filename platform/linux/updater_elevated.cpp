#include "updater_elevated.h"

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace platform::linux_backend::update {
namespace {

// Run by root, so it finds its tools only in the system's folders. The copy is checked before it
// goes in place because the user's own processes can still change the verified file.
// Arguments: verified file, target folder, target name, expected size, expected BLAKE2b-512 hash.
constexpr const char* kElevatedStep = R"step(set -eu
PATH=/usr/bin:/bin
export PATH
source=$1 folder=$2 name=$3 size=$4 hash=$5
temporary=$(mktemp -- "$folder/.$name.update-XXXXXX")
trap 'rm -f -- "$temporary"' EXIT
cat -- "$source" > "$temporary"
test "$(stat -c %s -- "$temporary")" = "$size" || exit 3
sum=$(b2sum < "$temporary")
test "${sum%% *}" = "$hash" || exit 3
chmod 0755 -- "$temporary"
sync -- "$temporary"
mv -fT -- "$temporary" "$folder/$name"
sync -- "$folder" || :
)step";

// The step's exit code when its copy does not match what was verified.
constexpr int kCopyDiffers = 3;

}  // namespace

Status install_as_administrator(const std::filesystem::path& verified_file, const minisign::Digest& verified,
                                const std::filesystem::path& target, const Elevation& elevation) {
  if (!elevation.pkexec || !elevation.graphical_session) {
    return make_error("cannot write " + target.parent_path().string() +
                      " and cannot ask for administrator rights");
  }
  // pkexec's own agent would prompt on the controlling terminal; only the desktop's may ask.
  std::vector<std::string> args = {elevation.pkexec->string(),
                                   "--disable-internal-agent",
                                   "/bin/sh",
                                   "-c",
                                   kElevatedStep,
                                   "korvenwyld-update",
                                   verified_file.string(),
                                   target.parent_path().string(),
                                   target.filename().string(),
                                   std::to_string(verified.size),
                                   verified.hash_hex()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int wait_status = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                        G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &wait_status,
                    &error)) {
    std::string message = "cannot ask for administrator rights: " + std::string(error->message);
    g_error_free(error);
    return make_error(message);
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kCopyDiffers) {
    return make_error(
        "installing with administrator rights failed: the copy differs from the verified update");
  }
  if (!g_spawn_check_wait_status(wait_status, &error)) {
    std::string message = "installing with administrator rights failed: " + std::string(error->message);
    g_error_free(error);
    return make_error(message);
  }
  return {};
}

}  // namespace platform::linux_backend::update
