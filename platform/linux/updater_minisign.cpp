/*
 * Parses minisign public-key and signature files and checks a file against them with libsodium.
 * The two parsers split the text into lines, decode the Base64 lines to exact lengths and copy the
 * bytes into fixed arrays. verify_file then checks, in order, the key id, the signature over the
 * file (or over its BLAKE2b-512 hash) and the global signature over the signature and its trusted
 * comment. It returns the length and hash of exactly the bytes it checked.
 */
#include "updater_minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace platform::linux_backend::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines without their line breaks; a trailing "\r" is dropped so CRLF files read the same.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty last line after a final "\n" is not produced, but inner empty lines are: "a\n\nb"
  // gives "a", "", "b".
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes a Base64 line that must hold exactly `size` bytes.
Result<std::string> decode_exact(std::string_view line, size_t size, std::string_view what) {
  auto bytes = decode_base64(line);
  if (!bytes) return make_error(std::string(what) + ": " + bytes.error().message);
  // copy_bytes later copies fixed counts out of these bytes, so the exact length checked here is
  // what keeps those copies inside the decoded string.
  if (bytes->size() != size) {
    return make_error(std::string(what) + ": expected " + std::to_string(size) + " bytes, found " +
                      std::to_string(bytes->size()));
  }
  return bytes;
}

template <size_t N>
void copy_bytes(std::array<uint8_t, N>& to, std::string_view from) {
  // Needs at least N bytes in from; every caller passes a slice of a length-checked decode_exact
  // result.
  std::memcpy(to.data(), from.data(), N);
}

Result<std::vector<unsigned char>> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("cannot read " + file.string());
  // Reads the whole file into memory, because Legacy signatures cover the file's bytes themselves.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + file.string());
  return bytes;
}

// The digest array must hold a full 64-byte BLAKE2b output, which is the hash Prehashed signatures
// cover.
static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<decltype(Digest::hash)>);

Digest digest_of(const unsigned char* bytes, size_t length) {
  Digest digest;
  digest.size = length;
  crypto_generichash(digest.hash.data(), digest.hash.size(), bytes, length, nullptr, 0);
  return digest;
}

Result<Digest> digest_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("cannot read " + file.string());
  Digest digest;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.hash.size());
  std::vector<char> buffer(1 << 16);
  // The last read stops short at end of file and may read nothing; its gcount bytes are still
  // hashed and counted. A 70000-byte file reads 65536, then 4464, for a size of 70000.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
    digest.size += static_cast<uint64_t>(in.gcount());
  }
  // Reaching end of file leaves failbit set, so only badbit counts as a read error.
  if (in.bad()) return make_error("cannot read " + file.string());
  crypto_generichash_final(&state, digest.hash.data(), digest.hash.size());
  return digest;
}

bool signature_holds(const std::array<uint8_t, 64>& signature, const unsigned char* message, size_t length,
                     const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return make_error("libsodium cannot start");
  // Every 4 Base64 characters give at most 3 bytes; a 56-character key line gets 45 bytes of room
  // and decodes to 42.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return make_error("malformed Base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // The first line is a free comment and is not checked.
  if (lines.size() < 2 || lines[1].empty()) {
    return make_error("public key: expected a comment line and a key line");
  }
  // 42 bytes: a 2-byte algorithm tag, an 8-byte key id and the 32-byte Ed25519 key.
  auto bytes = decode_exact(lines[1], 2 + 8 + 32, "public key");
  if (!bytes) return bytes.error();
  std::string_view view = *bytes;
  if (view.substr(0, 2) != "Ed") return make_error("public key: not an Ed25519 key");
  PublicKey key;
  copy_bytes(key.key_id, view.substr(2, 8));
  copy_bytes(key.key, view.substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() < 4) return make_error("signature: expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return make_error("signature: the first line must start with \"untrusted comment: \"");
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return make_error("signature: the third line must start with \"trusted comment: \"");
  }
  // 74 bytes: the algorithm tag, the key id and the 64-byte signature.
  auto signature_bytes = decode_exact(lines[1], 2 + 8 + 64, "signature");
  if (!signature_bytes) return signature_bytes.error();
  auto global_bytes = decode_exact(lines[3], 64, "global signature");
  if (!global_bytes) return global_bytes.error();

  std::string_view view = *signature_bytes;
  Signature signature;
  if (view.substr(0, 2) == "Ed") {
    signature.algorithm = Algorithm::Legacy;
  } else if (view.substr(0, 2) == "ED") {
    signature.algorithm = Algorithm::Prehashed;
  } else {
    return make_error("signature: unknown algorithm");
  }
  copy_bytes(signature.key_id, view.substr(2, 8));
  copy_bytes(signature.signature, view.substr(10, 64));
  // The comment is kept exactly as it stands after the prefix, because verify_file checks the
  // global signature over it.
  signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  copy_bytes(signature.global_signature, *global_bytes);
  return signature;
}

std::string Digest::hash_hex() const {
  std::string hex(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  // sodium_bin2hex writes a terminating NUL into the extra byte, which is dropped here, leaving
  // 128 hex characters.
  hex.pop_back();
  return hex;
}

Result<Digest> verify_file(const std::filesystem::path& file, const Signature& signature,
                           const PublicKey& key) {
  if (sodium_init() < 0) return make_error("libsodium cannot start");
  // A mismatched key id fails here, before the file is read.
  if (signature.key_id != key.key_id) return make_error("the update is signed with another key");

  bool holds = false;
  Digest digest;
  // Prehashed signs the 64-byte hash, so the file is streamed rather than held whole in memory.
  if (signature.algorithm == Algorithm::Prehashed) {
    auto hashed = digest_of_file(file);
    if (!hashed) return hashed.error();
    digest = *hashed;
    holds = signature_holds(signature.signature, digest.hash.data(), digest.hash.size(), key);
  } else {
    auto content = read_file(file);
    if (!content) return content.error();
    digest = digest_of(content->data(), content->size());
    holds = signature_holds(signature.signature, content->data(), content->size(), key);
  }
  if (!holds) return make_error("the update's signature does not match");

  // The global message is the 64 signature bytes followed by the trusted comment's bytes.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (!signature_holds(signature.global_signature,
                       reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                       key)) {
    return make_error("the update's trusted comment does not match its signature");
  }
  // The digest describes what was verified, so a later copy of the file can be compared with it.
  return digest;
}

}  // namespace platform::linux_backend::minisign
