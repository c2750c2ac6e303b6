// Downloads for the updater: HTTPS (plain HTTP only to this machine), with limits and the user's
// proxy settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::linux_backend::update {

// Each received part's length and the whole length when the server announced it.
using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> total)>;

// An error unless the address is https, or http to a loopback host (127.0.0.0/8, ::1, localhost).
Status check_address(const std::string& url);

// The body of a 200 answer, refused when it grows beyond max_bytes.
Result<std::string> fetch_text(const std::string& url, size_t max_bytes);

// Writes the body of a 200 answer to `file` (created or truncated), refused beyond max_bytes.
Status fetch_to_file(const std::string& url, const std::filesystem::path& file, uint64_t max_bytes,
                     const ChunkCallback& on_chunk);

}  // namespace platform::linux_backend::update
