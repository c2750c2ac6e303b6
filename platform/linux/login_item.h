// The login item as an XDG autostart entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::linux_backend {

// The Exec value that starts program with args, each quoted and escaped as desktop entries require.
Result<std::string> desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// The whole entry that starts program with args at sign-in.
Result<std::string> autostart_entry(const std::string& name, const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace platform::linux_backend
