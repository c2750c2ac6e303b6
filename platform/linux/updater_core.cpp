/*
 * Turns a configured key and a release manifest into a newer release, then downloads, verifies and
 * installs it. check fetches and parses the manifest and keeps this platform's entry only when its
 * version is above the running one. download_and_install takes that Release, records the target's
 * file identity, downloads into a private folder and verifies the signature. It installs only when
 * the target is still the same file. Parsing reports each missing or malformed member as an error
 * naming where it was expected.
 */
#include "updater_core.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/json.h"

namespace platform::linux_backend::update {
namespace {

// Which file a path names: its device and inode, or nothing when there is none.
std::optional<std::pair<dev_t, ino_t>> file_at(const std::filesystem::path& path) {
  struct stat status {};
  // Follows symbolic links, so the identity is that of the file a link points to.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  // Device and inode together tell whether the path still names the same file; a new file renamed
  // onto the path gets a different inode.
  return std::pair(status.st_dev, status.st_ino);
}

Result<std::string> text_member(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end())
    return make_error("release manifest: " + std::string(where) + " has no \"" + key + "\"");
  if (!it->is_string()) {
    return make_error("release manifest: \"" + std::string(key) + "\" of " + std::string(where) +
                      " is not a text");
  }
  return it->get<std::string>();
}

}  // namespace

Result<minisign::PublicKey> parse_configured_key(std::string_view base64_file) {
  auto file = minisign::decode_base64(base64_file);
  if (!file) return make_error("update public key: " + file.error().message);
  return minisign::parse_public_key(*file);
}

Result<Release> parse_manifest(std::string_view text, std::string_view platform_key) {
  // Parsed without exceptions: malformed text gives a discarded value, which is turned into an
  // error below.
  Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return make_error("release manifest: not JSON");
  if (!manifest.is_object()) return make_error("release manifest: not a JSON object");

  auto version = text_member(manifest, "version", "the manifest");
  if (!version) return version.error();
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return make_error("release manifest: \"platforms\" is missing or not an object");
  }
  // Only this platform's entry is read; entries for other platforms are never checked.
  auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object()) {
    return make_error("release manifest: no release for " + std::string(platform_key));
  }
  std::string where = "platform " + std::string(platform_key);
  auto url = text_member(*entry, "url", where);
  if (!url) return url.error();
  auto signature_base64 = text_member(*entry, "signature", where);
  if (!signature_base64) return signature_base64.error();

  // Every member is known to be present and textual before any is decoded, so a manifest lacking
  // one reports that first.
  auto parsed_version = SemVer::parse(*version);
  if (!parsed_version) return make_error("release manifest: " + parsed_version.error().message);
  auto signature_file = minisign::decode_base64(*signature_base64);
  if (!signature_file) return make_error("release manifest: signature: " + signature_file.error().message);
  auto signature = minisign::parse_signature(*signature_file);
  if (!signature) return make_error("release manifest: " + signature.error().message);
  return Release{*version, *parsed_version, *url, *signature};
}

Result<std::optional<Release>> check(const Settings& settings) {
  // Runs before the fetch, so leftovers are cleared even when the check then fails.
  remove_abandoned_downloads();
  auto text = fetch_text(settings.endpoint, kMaxManifestBytes);
  if (!text) return text.error();
  auto release = parse_manifest(*text, settings.platform_key);
  if (!release) return release.error();
  // Equal or older gives no release: running 1.2.0 with a manifest at 1.2.0 yields an empty
  // optional, with one at 1.3.0 the release.
  if (!(release->parsed_version > settings.current_version)) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

Result<VerifiedDownload> download_verified(const Release& release, const minisign::PublicKey& key,
                                           const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_finish) {
  auto folder = PrivateFolder::create();
  if (!folder) return folder.error();
  std::filesystem::path file = folder->path() / "update";
  // The file is capped at kMaxDownloadBytes, 512 MiB (536870912 bytes).
  if (auto fetched = fetch_to_file(release.url, file, kMaxDownloadBytes, on_chunk); !fetched) {
    return fetched.error();
  }
  // Runs after every byte is written, so it also precedes a verification that fails.
  if (on_finish) on_finish();
  auto verified = minisign::verify_file(file, release.signature, key);
  if (!verified) return verified.error();
  return VerifiedDownload{std::move(*folder), file, *verified};
}

Status download_and_install(const Release& release, const minisign::PublicKey& key,
                            const std::filesystem::path& target, const Elevation& elevation,
                            const ChunkCallback& on_chunk, const std::function<void()>& on_finish) {
  // Recorded before the download so the comparison after it can see a replaced or removed program.
  auto program = file_at(target);
  if (!program) return make_error("cannot find " + target.string() + ": " + std::strerror(errno));
  auto download = download_verified(release, key, on_chunk, on_finish);
  if (!download) return download.error();
  // The user removed, moved or replaced the program meanwhile: that choice stands.
  if (file_at(target) != program) return make_error(target.string() + " changed during the download");
  // The digest goes along so the installation can compare what it writes with the bytes that were
  // verified.
  return install(download->file, download->digest, target, elevation);
}

}  // namespace platform::linux_backend::update
