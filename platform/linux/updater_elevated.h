// Installing where this user cannot write: one step that pkexec runs as root.
#pragma once

#include <filesystem>

#include "platform/result.h"
#include "updater_install.h"
#include "updater_minisign.h"

namespace platform::linux_backend::update {

// Asks for administrator rights through pkexec, with no prompt on a terminal. As root, the step
// copies the verified file into a new file in target's folder that only root can change, checks its
// size and hash against `verified`, makes it executable, flushes it and renames it over target; on
// any failure target stays as it was.
Status install_as_administrator(const std::filesystem::path& verified_file, const minisign::Digest& verified,
                                const std::filesystem::path& target, const Elevation& elevation);

}  // namespace platform::linux_backend::update
