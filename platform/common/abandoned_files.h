// Temporaries named after the process that made them, so that those of a process that ended
// midway (a crash, a kill) can be told from those in use and removed later.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The start of a temporary's name: prefix, this process's id and "-".
std::string process_owned_prefix(std::string_view prefix);

// Removes the entries of folder that this user owns and that are named prefix, a process id, then
// "-" or nothing, whose process no longer runs. Best effort: what cannot be removed stays.
void remove_abandoned(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace platform
