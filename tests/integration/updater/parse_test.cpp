// Keys, signatures and addresses as the updater reads them, without a network.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "support.h"
#include "updater_core.h"

namespace {

using platform::linux_backend::minisign::Algorithm;
using platform::linux_backend::minisign::parse_public_key;
using platform::linux_backend::minisign::parse_signature;
using platform::linux_backend::update::check_address;
using platform::linux_backend::update::parse_configured_key;
using updater_test::base64;

// Key id written into every key and signature blob built below; the parse tests check that it
// comes back unchanged in key_id.
const std::string kKeyId = "\x01\x02\x03\x04\x05\x06\x07\x08";

// Wraps one Base64 line in the two-line public-key file layout: a comment line, then the key line,
// each ending in "\n".
std::string key_file(std::string_view key_line) {
  return "untrusted comment: minisign public key 0807060504030201\n" + std::string(key_line) + "\n";
}

// Builds the four-line signature file layout the parser needs: untrusted comment, signature line,
// trusted comment line and global signature line, each ending in "\n".
std::string signature_file(std::string_view signature_line, std::string_view trusted_line,
                           std::string_view global_line) {
  return "untrusted comment: signature from minisign secret key\n" + std::string(signature_line) + "\n" +
         std::string(trusted_line) + "\n" + std::string(global_line) + "\n";
}

// Decoded, the signature line is a two-byte algorithm tag, the key id and a 64-byte signature; the
// tag "ED" gives Algorithm::Prehashed and "Ed" gives Algorithm::Legacy, as ReadsBothAlgorithms
// checks.
const std::string kSignatureLine = base64("ED" + kKeyId + std::string(64, 's'));
const std::string kTrustedLine = "trusted comment: timestamp:1700000000\tfile:update";
// The global signature line is 64 bytes alone, with no tag or key id before them.
const std::string kGlobalLine = base64(std::string(64, 'g'));

// A build for another architecture must not take this one's releases.
TEST(PlatformKeyTest, FollowsTheArchitectureTheBuildRunsOn) {
  // Zero-initialised so that machine.machine holds a terminated string whatever uname fills in.
  utsname machine{};
  ASSERT_EQ(uname(&machine), 0);
  std::string_view key = platform::linux_backend::update::kPlatformKey;
  ASSERT_TRUE(key.starts_with("linux-"));
  // Drops the six characters of "linux-". starts_with, not equality, lets the rest pass as long as
  // it begins the kernel's machine name.
  key.remove_prefix(6);
  EXPECT_TRUE(std::string_view(machine.machine).starts_with(key)) << key << " on " << machine.machine;
}

TEST(PublicKeyTest, ReadsKeyIdAndKey) {
  // A public key decodes to the tag "Ed", the key id and 32 key bytes; key_id and key are read
  // back as separate arrays.
  auto key = parse_public_key(key_file(base64("Ed" + kKeyId + std::string(32, 'k'))));
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(std::string(key->key_id.begin(), key->key_id.end()), kKeyId);
  EXPECT_EQ(std::string(key->key.begin(), key->key.end()), std::string(32, 'k'));

  // CRLF line ends, and a comment text other than the usual one, must still give a key.
  auto crlf =
      parse_public_key("untrusted comment: x\r\n" + base64("Ed" + kKeyId + std::string(32, 'k')) + "\r\n");
  EXPECT_TRUE(crlf.ok());
}

TEST(PublicKeyTest, RefusesMalformedKeyFiles) {
  const std::string valid = base64("Ed" + kKeyId + std::string(32, 'k'));
  // Each case carries a name so that a failing EXPECT reports which malformed file was accepted.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"comment only", "untrusted comment: minisign public key\n"},
      {"empty key line", key_file("")},
      {"not Base64", key_file("RWQ!!!not-base64")},
      {"space inside Base64", key_file(valid.substr(0, 20) + " " + valid.substr(20))},
      {"one byte short", key_file(base64("Ed" + kKeyId + std::string(31, 'k')))},
      {"one byte long", key_file(base64("Ed" + kKeyId + std::string(33, 'k')))},
      {"not Ed25519", key_file(base64("Xx" + kKeyId + std::string(32, 'k')))},
  };
  // Only ok() is checked, so the wording of each error can change freely.
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_public_key(c.file).ok()) << c.name;
  }
}

TEST(PublicKeyTest, ConfiguredKeyIsBase64OfTheKeyFile) {
  const std::string file = key_file(base64("Ed" + kKeyId + std::string(32, 'k')));
  // The configured form is Base64 of the whole key file, comment line included, so the key bytes
  // end up encoded twice.
  EXPECT_TRUE(parse_configured_key(base64(file)).ok());
  EXPECT_FALSE(parse_configured_key(file).ok()) << "the key file itself, not its Base64";
  EXPECT_FALSE(parse_configured_key("").ok());
  // A trailing newline after the Base64 is refused, not trimmed, so callers must strip it first.
  EXPECT_FALSE(parse_configured_key(base64(file) + "\n").ok());
}

TEST(PublicKeyTest, ShippedReleaseKeyParses) {
  // Found relative to this source file, three folders up, so the test reads the key from the
  // source tree.
  auto shipped = std::filesystem::path(__FILE__).parent_path() / "../../../config/update-pubkey.txt";
  std::string text = updater_test::read_file(shipped);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing newlines and spaces were stripped just above because parse_configured_key refuses
  // them.
  auto key = parse_configured_key(text);
  EXPECT_TRUE(key.ok()) << key.error().message;
}

TEST(SignatureTest, ReadsBothAlgorithms) {
  auto prehashed = parse_signature(signature_file(kSignatureLine, kTrustedLine, kGlobalLine));
  ASSERT_TRUE(prehashed.ok()) << prehashed.error().message;
  EXPECT_EQ(prehashed->algorithm, Algorithm::Prehashed);
  EXPECT_EQ(std::string(prehashed->key_id.begin(), prehashed->key_id.end()), kKeyId);
  EXPECT_EQ(std::string(prehashed->signature.begin(), prehashed->signature.end()), std::string(64, 's'));
  // trusted_comment holds only the text after the "trusted comment: " prefix, with the tab kept.
  EXPECT_EQ(prehashed->trusted_comment, "timestamp:1700000000\tfile:update");
  EXPECT_EQ(std::string(prehashed->global_signature.begin(), prehashed->global_signature.end()),
            std::string(64, 'g'));

  // The tag "Ed" selects the legacy algorithm here; an empty text after the prefix gives an empty
  // trusted_comment, not an error.
  auto legacy = parse_signature(
      signature_file(base64("Ed" + kKeyId + std::string(64, 's')), "trusted comment: ", kGlobalLine));
  ASSERT_TRUE(legacy.ok()) << legacy.error().message;
  EXPECT_EQ(legacy->algorithm, Algorithm::Legacy);
  EXPECT_EQ(legacy->trusted_comment, "");
}

TEST(SignatureTest, RefusesMalformedSignatureFiles) {
  // Besides the prefixes and Base64, the parser must insist on all four lines, a known tag,
  // exactly 64 signature bytes after tag and id, and exactly 64 global signature bytes.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"three lines", "untrusted comment: x\n" + kSignatureLine + "\n" + kTrustedLine + "\n"},
      {"no untrusted comment prefix",
       "comment: x\n" + kSignatureLine + "\n" + kTrustedLine + "\n" + kGlobalLine + "\n"},
      {"no trusted comment prefix", signature_file(kSignatureLine, "timestamp:1700000000", kGlobalLine)},
      {"signature not Base64", signature_file("RUQ*not*base64", kTrustedLine, kGlobalLine)},
      {"signature one byte short",
       signature_file(base64("ED" + kKeyId + std::string(63, 's')), kTrustedLine, kGlobalLine)},
      {"signature one byte long",
       signature_file(base64("ED" + kKeyId + std::string(65, 's')), kTrustedLine, kGlobalLine)},
      {"unknown algorithm",
       signature_file(base64("Xx" + kKeyId + std::string(64, 's')), kTrustedLine, kGlobalLine)},
      {"global signature not Base64", signature_file(kSignatureLine, kTrustedLine, "####")},
      {"global signature short", signature_file(kSignatureLine, kTrustedLine, base64(std::string(63, 'g')))},
      {"global signature missing", signature_file(kSignatureLine, kTrustedLine, "")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_signature(c.file).ok()) << c.name;
  }
}

TEST(AddressTest, PlainHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://github.com/korvenwyld/Korvenwyld/releases/latest/download/latest.json", true},
      {"https://203.0.113.7/latest.json", true},
      {"http://127.0.0.1:47814/latest.json", true},
      {"http://127.200.3.4/latest.json", true},
      {"http://[::1]:8080/latest.json", true},
      {"http://localhost:8080/latest.json", true},
      {"http://LocalHost/latest.json", true},
      {"http://example.com/latest.json", false},
      {"http://10.0.0.1/latest.json", false},
      {"http://128.0.0.1/latest.json", false},
      {"http://127.0.0.1.example.com/latest.json", false},
      {"http://localhost.example.com/latest.json", false},
      {"http://[::2]/latest.json", false},
      {"http://[::ffff:10.0.0.1]/latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1/latest.json", false},
      {"", false},
  };
  // The URL is streamed on failure so that the one wrong case is named.
  for (const auto& c : cases) {
    EXPECT_EQ(check_address(c.url).ok(), c.allowed) << c.url;
  }
}

}  // namespace
