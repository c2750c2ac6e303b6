// The constant application context that start-up builds once and hands to the window shell.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"

namespace platform {

struct DesktopConfig {
  std::string product_name;
  std::string version;
  std::string app_identifier;
  std::string web_origin;
  std::string local_pages_dir;
  std::vector<std::string> bundle_icons;
  std::string update_endpoint;  // the release manifest's address
  std::string update_pubkey;    // Base64 of a minisign public-key file
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  static Result<SemVer> parse(std::string_view text);
  // Semantic-versioning precedence: a pre-release sorts below its release; build is ignored.
  std::weak_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const;
};

struct AppPackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string package_description;
  std::string package_name;
};

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // width * height * 4 bytes, constant data of the program
};

struct PackagedPage {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::span<const uint8_t> brotli;
};

class PackagedPages {
 public:
  PackagedPages() = default;
  explicit PackagedPages(std::span<const PackagedPage> pages) : pages_(pages) {}
  const PackagedPage* find(std::string_view path) const;
  // Decompressed bytes of the page at path; an error for an unknown path or a corrupt stream.
  Result<std::vector<uint8_t>> serve(std::string_view path) const;
  std::span<const PackagedPage> all() const { return pages_; }

 private:
  std::span<const PackagedPage> pages_;
};

struct AppContext {
  DesktopConfig config;
  AppPackageInfo package_info;
  AdmissionCheck acl;
  Icon default_icon;
  std::span<const Icon> window_icons;  // the icon of every window, in several sizes, smallest first
  PackagedPages packaged_pages;
  std::vector<std::string_view> global_page_scripts;  // nine, in order; the first is the bridge's
};

}  // namespace platform
