// Constant data of the program, generated at build time from config/, shell/, icons/ and the
// page scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/context.h"

namespace korvenwyld::config_data {

using Names = std::span<const std::string_view>;

struct ScopeField {
  std::string_view key;
  std::string_view value;
};
using ScopeValueData = std::span<const ScopeField>;

struct PermissionData {
  std::string_view identifier;
  Names allowed_commands;
  Names denied_commands;
  std::optional<std::span<const ScopeValueData>> scope_allow;
  std::optional<std::span<const ScopeValueData>> scope_deny;
};

struct ManifestData {
  std::string_view key;
  std::span<const PermissionData> permissions;  // in byte order of identifier
  std::optional<Names> default_set;             // its members, in stored order
};

// A remote grant admits the pages of the web host: the configured web origin followed by "/*".
enum class GrantOrigin { Packaged, Remote };

struct GrantData {
  std::string_view command_key;
  GrantOrigin origin;
  Names windows;
};

// "__app-acl__" first, then the platform manifests in byte order of key.
std::span<const ManifestData> manifests();

// The grant groups resolved through the catalogue: every grant of every command key, in byte order
// of the key.
std::span<const GrantData> allowed_grants();
std::span<const GrantData> denied_grants();

// Brotli streams of the packaged pages, by path in byte order.
std::span<const platform::PackagedPage> packaged_page_table();

// "icons/32x32.png" decoded to 8-bit RGBA.
inline constexpr uint32_t default_icon_side = 32;
std::span<const uint8_t> default_icon_rgba();

// The windows' icons, smallest first: "icons/32x32.png" and "icons/128x128.png" decoded to 8-bit RGBA.
std::span<const platform::Icon> window_icons();

// The page scripts that every page of every web view runs, in order.
std::span<const std::string_view> page_scripts();

}  // namespace korvenwyld::config_data
