// Accelerator texts such as "CommandOrControl+Shift+F": modifiers and exactly one key joined by
// "+", in any order, names compared without regard to letter case and spaces around each part
// ignored. The key is kept as an upper-case letter, a digit, "F1" to "F24", or one of the names
// Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left
// and Right. Command-or-Control is Control here; Command, Super and Meta are the Super key.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "ascii_case.h"
#include "platform/services.h"

namespace platform::hotkey {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Sets the modifier that name stands for; false when it names none.
bool apply_modifier(const std::string& name, Accelerator& accelerator) {
  if (name == "commandorcontrol" || name == "cmdorctrl" || name == "control" || name == "ctrl") {
    accelerator.control = true;
  } else if (name == "shift") {
    accelerator.shift = true;
  } else if (name == "alt" || name == "option") {
    accelerator.alt = true;
  } else if (name == "super" || name == "command" || name == "cmd" || name == "meta") {
    accelerator.super = true;
  } else {
    return false;
  }
  return true;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kNamedKeys = {{
    {"space", "Space"},         {"tab", "Tab"},        {"enter", "Enter"},
    {"return", "Enter"},        {"escape", "Escape"},  {"esc", "Escape"},
    {"backspace", "Backspace"}, {"delete", "Delete"},  {"insert", "Insert"},
    {"home", "Home"},           {"end", "End"},        {"pageup", "PageUp"},
    {"pagedown", "PageDown"},   {"up", "Up"},          {"down", "Down"},
    {"left", "Left"},           {"right", "Right"},    {"arrowup", "Up"},
    {"arrowdown", "Down"},      {"arrowleft", "Left"}, {"arrowright", "Right"},
}};

// The key's kept name, or an empty text when name is no key.
std::string key_of(const std::string& name) {
  if (name.size() == 1 && (std::isalpha(static_cast<unsigned char>(name[0])) ||
                           std::isdigit(static_cast<unsigned char>(name[0])))) {
    return std::string(1, char(std::toupper(static_cast<unsigned char>(name[0]))));
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); }) &&
      name[1] != '0') {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  for (const auto& [alias, key] : kNamedKeys) {
    if (name == alias) return std::string(key);
  }
  return {};
}

Error invalid(std::string_view text, const std::string& reason) {
  return make_error("invalid accelerator \"" + std::string(text) + "\": " + reason);
}

}  // namespace

Result<Accelerator> parse(std::string_view text) {
  if (trim(text).empty()) return invalid(text, "empty");
  Accelerator accelerator;
  accelerator.text = std::string(text);
  std::string_view rest = text;
  for (;;) {
    const size_t plus = rest.find('+');
    const std::string_view part = trim(rest.substr(0, plus));
    if (part.empty()) return invalid(text, "empty part");
    const std::string name = ascii_lower(part);
    if (!apply_modifier(name, accelerator)) {
      std::string key = key_of(name);
      if (key.empty()) return invalid(text, "unknown modifier or key \"" + std::string(part) + "\"");
      if (!accelerator.key.empty()) return invalid(text, "more than one key");
      accelerator.key = std::move(key);
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (accelerator.key.empty()) return invalid(text, "no key");
  return accelerator;
}

}  // namespace platform::hotkey
