#include "json_object.h"

#include <sodium.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

using Object = Json::object_t;
// Objects keep their entries in a vector; appending to it directly skips the search for an equal key
// that each insert through the object would make, which is what made reading quadratic.
using Entries = Object::Container;

// Keys hashed with a key of this run's own, so that no page can send keys made to collide.
uint64_t key_hash(const std::string& key) {
  static const auto secret = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> made{};
    if (sodium_init() >= 0) randombytes_buf(made.data(), made.size());
    return made;
  }();
  uint64_t hash = 0;
  crypto_shorthash(reinterpret_cast<unsigned char*>(&hash),
                   reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret.data());
  return hash;
}

// For each entry, the index of the first entry with the same key.
std::vector<uint32_t> first_entries(const Entries& entries) {
  const size_t size = entries.size();
  std::vector<uint32_t> first(size);
  constexpr size_t kSmall = 8;
  if (size <= kSmall) {
    for (uint32_t i = 0; i < size; ++i) {
      first[i] = i;
      for (uint32_t j = 0; j < i; ++j) {
        if (entries[j].first == entries[i].first) {
          first[i] = j;
          break;
        }
      }
    }
    return first;
  }
  // Each slot holds an entry's index and the upper half of its key's hash, so that probing compares
  // keys only when their hashes agree.
  constexpr uint64_t kEmpty = UINT64_MAX;
  const size_t mask = std::bit_ceil(size * 2) - 1;
  std::vector<uint64_t> slots(mask + 1, kEmpty);
  for (uint32_t i = 0; i < size; ++i) {
    const uint64_t hash = key_hash(entries[i].first);
    const uint64_t tag = hash & 0xffffffff00000000;
    size_t slot = hash & mask;
    while (slots[slot] != kEmpty &&
           (slots[slot] >> 32 << 32 != tag || entries[uint32_t(slots[slot])].first != entries[i].first)) {
      slot = (slot + 1) & mask;
    }
    if (slots[slot] == kEmpty) slots[slot] = tag | i;
    first[i] = uint32_t(slots[slot]);
  }
  return first;
}

// A key written more than once keeps its first place and takes its last value.
void merge_repeated_keys(Object& object) {
  Entries& entries = object;
  if (entries.size() < 2) return;
  const std::vector<uint32_t> first = first_entries(entries);
  bool repeated = false;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (first[i] != i) {
      entries[first[i]].second = std::move(entries[i].second);
      repeated = true;
    }
  }
  if (!repeated) return;
  Object kept;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (first[i] == i) kept.Entries::emplace_back(entries[i].first, std::move(entries[i].second));
  }
  object = std::move(kept);
}

// Builds the value from the parser's events without recursion, so that deep nesting costs no stack.
class Builder {
 public:
  bool null() { return put(Json()); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has none
  bool start_object(size_t) { return open(Json::object()); }
  bool key(std::string& key) {
    Entries& entries = open_.back()->get_ref<Object&>();
    entries.emplace_back(key, Json());
    return true;
  }
  bool end_object() {
    merge_repeated_keys(open_.back()->get_ref<Object&>());
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json& result() { return root_; }

 private:
  // Where the next value goes: the root, the end of the open array, or the open object's last key.
  Json* place() {
    if (open_.empty()) return &root_;
    Json& container = *open_.back();
    if (container.is_array()) {
      container.get_ref<Json::array_t&>().emplace_back();
      return &container.get_ref<Json::array_t&>().back();
    }
    return &static_cast<Entries&>(container.get_ref<Object&>()).back().second;
  }

  // Outside every container only the one object that the text must be may start.
  bool put(Json value) {
    if (open_.empty()) return false;
    *place() = std::move(value);
    return true;
  }

  // A container stays where it is while it is open: only the innermost open one grows.
  bool open(Json container) {
    if (open_.empty() && !container.is_object()) return false;
    Json* at = place();
    *at = std::move(container);
    open_.push_back(at);
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
};

// The UTF-16 unit of the four hexadecimal digits at text[at], if they are four such digits.
std::optional<uint16_t> escaped_unit(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  uint16_t unit = 0;
  for (char c : text.substr(at, 4)) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = static_cast<uint16_t>(unit << 4 | digit);
  }
  return unit;
}

bool is_high_surrogate(std::optional<uint16_t> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<uint16_t> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> replaced;
  for (size_t at = text.find('\\'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('\\', at)) {
    if (text[at + 1] != 'u') {
      at += 2;  // any other escape, an escaped backslash among them
      continue;
    }
    const std::optional<uint16_t> unit = escaped_unit(text, at + 2);
    const size_t next = at + 6;
    const bool paired = is_high_surrogate(unit) && text.substr(next, 2) == "\\u" &&
                        is_low_surrogate(escaped_unit(text, next + 2));
    if (paired) {
      at = next + 6;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!replaced) replaced.emplace(text);
      replaced->replace(at + 2, 4, "FFFD");
    }
    at = next;
  }
  return replaced;
}

std::optional<Json> parse_json_object(std::string_view text) {
  if (text == "{}") return Json::object();  // most calls have no arguments
  const std::optional<std::string> replaced = replace_lone_surrogates(text);
  if (replaced) text = *replaced;
  Builder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return std::move(builder.result());
}

}  // namespace platform
