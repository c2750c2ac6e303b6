/*
 * Decodes UTF-8 into scalar values, with U+FFFD for bad bytes, and re-encodes ranges of them. On
 * that basis it cleans task titles, cuts text to a character count and reads 24-hour "HH:MM"
 * times. Every text function works on the decoded array, so limits count characters, not bytes,
 * and the re-encoded output is always valid UTF-8.
 */
#include "main/text.h"

#include <cstdint>
#include <vector>

namespace korvenwyld {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code;
  size_t length;  // bytes taken from the text
};

// One scalar value from the front of text; an invalid sequence gives U+FFFD for its maximal invalid
// prefix (at least one byte), so every byte is consumed exactly once.
Decoded decode_one(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t need = 0;
  char32_t code = 0;
  // Only the second byte gets a narrowed range, because that is where overlong, surrogate and
  // above-U+10FFFF forms show up.
  uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) and 0xF5 to 0xFF start
    // no sequence, so each becomes one U+FFFD.
    return {kReplacement, 1};
  }
  for (size_t i = 1; i <= need; ++i) {
    // A sequence cut short by the end of the text gives one U+FFFD for the i bytes present.
    // Example: "\xE2\x82" gives {U+FFFD, 2}.
    if (i >= text.size()) return {kReplacement, i};
    const uint8_t b = byte(i);
    const uint8_t lo = i == 1 ? low : 0x80;
    const uint8_t hi = i == 1 ? high : 0xBF;
    // The bad byte is not consumed, so it starts the next decode. Example: "\xE2\x41" gives
    // U+FFFD, then 'A'.
    if (b < lo || b > hi) return {kReplacement, i};
    // Example for the bytes E2 82 AC: the lead leaves 0x2, then (0x2<<6)|0x02 = 0x82, then
    // (0x82<<6)|0x2C = 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1};
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> codes;
  codes.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    codes.push_back(d.code);
    text.remove_prefix(d.length);
  }
  return codes;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode(const std::vector<char32_t>& codes, size_t begin, size_t end) {
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) append_utf8(out, codes[i]);
  return out;
}

// Invisible characters and direction controls, which a title never shows.
bool is_dropped(char32_t c) {
  return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> sanitize_presence_task(const std::optional<std::string>& text, size_t limit) {
  if (!text) return std::nullopt;
  std::vector<char32_t> kept;
  for (char32_t c : decode(*text)) {
    if (is_dropped(c)) continue;
    // Control characters become spaces rather than vanishing, so words around a tab or newline
    // stay apart; any at either end are then trimmed as white space.
    kept.push_back(is_control(c) ? U' ' : c);
  }
  size_t begin = 0, end = kept.size();
  while (begin < end && is_white_space(kept[begin])) ++begin;
  while (end > begin && is_white_space(kept[end - 1])) --end;
  if (begin == end) return std::nullopt;
  // The limit is applied after trimming, so a cut can leave a trailing space. Example: "ab cd"
  // with limit 3 gives "ab ".
  if (end - begin > limit) end = begin + limit;
  return encode(kept, begin, end);
}

Truncated truncate_chars(std::string_view text, size_t limit) {
  const std::vector<char32_t> codes = decode(text);
  // The text is re-encoded even when nothing is cut, so invalid input comes back with U+FFFD.
  if (codes.size() > limit) return {encode(codes, 0, limit), true};
  return {encode(codes, 0, codes.size()), false};
}

std::optional<int> minutes_of_day(const std::optional<std::string>& text) {
  if (!text || text->size() != 5) return std::nullopt;
  const std::string& t = *text;
  if (!is_digit(t[0]) || !is_digit(t[1]) || t[2] != ':' || !is_digit(t[3]) || !is_digit(t[4])) {
    return std::nullopt;
  }
  const int hour = (t[0] - '0') * 10 + (t[1] - '0');
  const int minute = (t[3] - '0') * 10 + (t[4] - '0');
  // Example: "07:05" gives 7*60+5 = 425, while "24:00" is refused.
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

std::optional<std::string> parse_and_format_stop_at(const std::optional<std::string>& text) {
  const std::optional<int> minutes = minutes_of_day(text);
  if (!minutes) return std::nullopt;
  const int hour = *minutes / 60;
  // Hours 0 and 12 both show as 12. Examples: "00:30" gives "12:30 am" and "13:05" gives "1:05
  // pm"; the minutes are copied as typed.
  const int clock_hour = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(clock_hour) + ":" + text->substr(3, 2) + (hour < 12 ? " am" : " pm");
}

}  // namespace korvenwyld
