// The updater's work, free of the application: read the release manifest, offer a newer release,
// download and verify it, install it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/result.h"
#include "updater_fetch.h"
#include "updater_install.h"
#include "updater_minisign.h"

namespace platform::linux_backend::update {

// The release manifest's key for builds of this architecture.
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kPlatformKey = "linux-i686";
#elif defined(__arm__)
inline constexpr std::string_view kPlatformKey = "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kPlatformKey = "linux-riscv64";
#else
#error "no release manifest key for this architecture"
#endif
inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{512} << 20;

struct Settings {
  std::string endpoint;  // the release manifest's address
  minisign::PublicKey public_key;
  SemVer current_version;
  std::string platform_key{kPlatformKey};
};

// One platform's entry of a release manifest.
struct Release {
  std::string version;
  SemVer parsed_version;
  std::string url;
  minisign::Signature signature;
};

// The configured key: the Base64 text of a minisign public-key file.
Result<minisign::PublicKey> parse_configured_key(std::string_view base64_file);

// {"version": "...", "platforms": {"<platform key>": {"url": "...", "signature": "<Base64 of the
// signature file>"}}}; other keys are ignored.
Result<Release> parse_manifest(std::string_view text, std::string_view platform_key);

// The published release when it is newer than the running version. Removes first what an earlier
// run that ended during its download left behind.
Result<std::optional<Release>> check(const Settings& settings);

// The downloaded release, verified, in a folder only this user can write.
struct VerifiedDownload {
  PrivateFolder folder;
  std::filesystem::path file;
  minisign::Digest digest;  // of the bytes that were verified
};

// Downloads the release and verifies it against the key; on_finish runs once the download is
// complete, before verification.
Result<VerifiedDownload> download_verified(const Release& release, const minisign::PublicKey& key,
                                           const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_finish);

// Downloads, verifies and installs the release in place of target; nothing is installed unless
// the download verifies and target is still the file it was when the download began.
Status download_and_install(const Release& release, const minisign::PublicKey& key,
                            const std::filesystem::path& target, const Elevation& elevation,
                            const ChunkCallback& on_chunk, const std::function<void()>& on_finish);

}  // namespace platform::linux_backend::update
