// Minisign keys and signatures (Ed25519), as the update server publishes them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::linux_backend::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm {
  Legacy,     // "Ed": signs the file itself
  Prehashed,  // "ED": signs the file's BLAKE2b-512 hash
};

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Strict standard Base64 with padding; an error for any other character.
Result<std::string> decode_base64(std::string_view text);

// The text of a public-key file: a comment line, then the Base64 key line.
Result<PublicKey> parse_public_key(std::string_view file_text);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The length and BLAKE2b-512 hash of the bytes that a verification read, so that a later copy can
// be checked against exactly what the signature covered.
struct Digest {
  uint64_t size = 0;
  std::array<uint8_t, 64> hash{};
  std::string hash_hex() const;
};

// Checks the key id, the signature over the file (or its hash) and the global signature over the
// signature and the trusted comment; answers the digest of the bytes it verified.
Result<Digest> verify_file(const std::filesystem::path& file, const Signature& signature,
                           const PublicKey& key);

}  // namespace platform::linux_backend::minisign
