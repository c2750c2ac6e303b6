// A loopback release server with a signed release, and a stand-in for the installed program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support.h"
#include "updater_core.h"

namespace updater_test {

namespace update = platform::linux_backend::update;
namespace minisign = platform::linux_backend::minisign;
using platform::Json;

inline constexpr const char* kRunningVersion = "0.1.13";

// The release manifest's key for this build.
inline std::string platform_key() { return std::string(update::kPlatformKey); }

// The stand-in for the installed program before the update: a real executable that can run.
inline std::string old_program() { return read_file("/usr/bin/sleep"); }

// A release that tells its version when run, padded beyond the sizes in which the download and
// its hash are processed.
inline std::string new_program(const std::string& version) {
  return "#!/bin/sh\necho korvenwyld " + version + "\nexit 0\n" + std::string(300000, '#') + "\n";
}

// The signature file with another key id written into its signature line.
inline std::string with_key_id(const std::string& signature_file, const minisign::KeyId& key_id) {
  size_t start = signature_file.find('\n') + 1;
  size_t end = signature_file.find('\n', start);
  auto line = minisign::decode_base64(signature_file.substr(start, end - start));
  std::string bytes = line.value();
  bytes.replace(2, key_id.size(), std::string(key_id.begin(), key_id.end()));
  return signature_file.substr(0, start) + base64(bytes) + signature_file.substr(end);
}

inline std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline void PrintTo(SignatureKind kind, std::ostream* out) {
  *out << (kind == SignatureKind::Legacy ? "Legacy" : "Prehashed");
}

struct Published {
  Json manifest;
  std::filesystem::path payload;
  std::string signature_file;
};

// The result of one update run: whether a release was offered and how the rest went.
struct Outcome {
  bool offered = false;
  platform::Status status;
  std::string stderr_text;
};

class UpdateTest : public testing::Test {
 public:
  static void SetUpTestSuite() {
    release_key_ = new KeyPair(make_key_pair(make_folder("release-key")));
    other_key_ = new KeyPair(make_key_pair(make_folder("other-key")));
  }
  static void TearDownTestSuite() {
    delete release_key_;
    delete other_key_;
  }

  void SetUp() override {
    site_ = make_folder("site");
    server_ = std::make_unique<ReleaseServer>(site_);
    install_folder_ = make_folder("installed");
    target_ = install_folder_ / "korvenwyld-desktop";
    write_file(target_, old_program());
    std::filesystem::permissions(target_, std::filesystem::perms(0755));
  }

  // A signed release on the server, with a manifest that also lists another platform and keys
  // the updater does not know. The manifest is written by write_manifest.
  Published publish(const std::string& version, SignatureKind kind = SignatureKind::Prehashed,
                    const KeyPair* key = nullptr) {
    std::string name = "korvenwyld-desktop-" + version;
    Published release;
    release.payload = site_ / name;
    write_file(release.payload, new_program(version));
    release.signature_file = sign(key ? *key : *release_key_, release.payload, kind);
    release.manifest = {
        {"version", version},
        {"notes", "Faster capture"},
        {"pub_date", "2025-01-01T00:00:00Z"},
        {"platforms",
         {{"darwin-x86_64", {{"url", "https://example.com/Korvenwyld.app.tar.gz"}, {"signature", "c2ln"}}},
          {platform_key(), {{"url", server_->url(name)}, {"signature", base64(release.signature_file)}}}}},
    };
    return release;
  }

  void write_manifest(const Json& manifest) { write_file(site_ / "latest.json", manifest.dump()); }

  // Replaces the release's signature file, in the manifest too.
  static void set_signature_file(Published& release, std::string signature_file) {
    release.signature_file = std::move(signature_file);
    release.manifest["platforms"][platform_key()]["signature"] = base64(release.signature_file);
  }

  std::string endpoint() const { return server_->url("latest.json"); }

  update::Settings settings(const std::string& endpoint) const {
    update::Settings settings;
    settings.endpoint = endpoint;
    settings.public_key = release_public_key();
    settings.current_version = platform::SemVer::parse(kRunningVersion).value();
    return settings;
  }

  static minisign::PublicKey release_public_key() {
    return update::parse_configured_key(release_key_->configured_key()).value();
  }

  // Checks, and downloads and installs an offered release into the target, never elevating.
  Outcome update_target(const std::string& endpoint) {
    Outcome outcome;
    StderrCapture stderr_capture;
    auto found = update::check(settings(endpoint));
    if (!found) {
      outcome.status = found.error();
    } else if (found->has_value()) {
      outcome.offered = true;
      outcome.status = update::download_and_install(**found, release_public_key(), target_,
                                                    update::Elevation{}, nullptr, nullptr);
    }
    outcome.stderr_text = stderr_capture.finish();
    return outcome;
  }

  void expect_target_untouched() {
    EXPECT_EQ(read_file(target_), old_program()) << "the target changed";
    EXPECT_EQ(folder_listing(install_folder_), std::vector<std::string>{"korvenwyld-desktop"});
    EXPECT_TRUE(folder_listing(updater_temp_folder()).empty()) << "a download was left behind";
  }

  static inline KeyPair* release_key_ = nullptr;
  static inline KeyPair* other_key_ = nullptr;
  std::filesystem::path site_;
  std::unique_ptr<ReleaseServer> server_;
  std::filesystem::path install_folder_;
  std::filesystem::path target_;
  ClosedPort closed_port_;
};

}  // namespace updater_test
