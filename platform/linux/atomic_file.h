// Replacing a small file in one step, so that readers never see half of it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform::linux_backend {

// Writes content beside path and renames it over path; the folder is made when missing.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace platform::linux_backend
