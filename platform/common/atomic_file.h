// Replacing a small file in one step, so that readers never see half of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// What becomes of a symbolic link at the path written: Follow keeps the link and replaces the file it
// points to; Replace puts the new file in the link's place and leaves what it pointed to alone.
enum class AtLink { Follow, Replace };

// Writes content beside the file, flushes it and renames it over the file, then flushes the
// folder. A symbolic link at path is treated as at_link says. An existing file
// keeps its permission bits; a new one gets 0666 less the umask. Missing folders are made, and a
// temporary that a process ending midway left behind goes. As with a plain write, a file of this
// user's own without the owner's write permission is an error, and one in a folder that takes no
// new entries is rewritten in place.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             AtLink at_link = AtLink::Follow);

// The whole content of the regular file at path (a link to one is followed); absent when it is
// missing or cannot be read, and for anything else in its place: a pipe or a device would block the
// reader or never end.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes all of content to the open file fd; an error names path.
Status write_all(int fd, std::string_view content, const std::filesystem::path& path);

// Flushes a folder's entries to disk, so that a rename in it survives a crash. Best effort.
void flush_folder(const std::filesystem::path& folder);

}  // namespace platform
