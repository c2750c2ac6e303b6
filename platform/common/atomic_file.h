// Replacing a small file in one step, so that readers never see half of it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Writes content beside the file, flushes it and renames it over the file, then flushes the
// folder. A symbolic link at path stays a link: the file it points to is replaced. An existing file
// keeps its permission bits; a new one gets 0666 less the umask. Missing folders are made, and a
// temporary that a process ending midway left behind goes.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Writes all of content to the open file fd; an error names path.
Status write_all(int fd, std::string_view content, const std::filesystem::path& path);

// Flushes a folder's entries to disk, so that a rename in it survives a crash. Best effort.
void flush_folder(const std::filesystem::path& folder);

}  // namespace platform
