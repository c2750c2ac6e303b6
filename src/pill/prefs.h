// The preferences file desktop-prefs.json in the per-user configuration folder. There is no cache:
// every use reads the file, and every change reads it, applies one change and rewrites it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/result.h"

namespace korvenwyld {

inline constexpr char kPrefsFileName[] = "desktop-prefs.json";
// Added to the file's name for the copy of a file that could not be read, kept by the next update.
inline constexpr char kUnreadablePrefsSuffix[] = ".unreadable";

// Fields in the order of the keys in the file.
struct DesktopPrefs {
  bool autostartAsked = false;
  bool pillVisible = false;
  std::optional<int32_t> pillX;  // physical pixels
  std::optional<int32_t> pillY;
  bool stopRemindersEnabled = false;
  std::optional<std::string> stopAlertsDay;  // "%Y-%m-%d", the day the two fired flags belong to
  bool stopAlertsFired30m = false;
  bool stopAlertsFiredStop = false;
  bool operator==(const DesktopPrefs&) const = default;
};

// The record the text holds; absent when it is not a valid preferences text.
std::optional<DesktopPrefs> parse_prefs(std::string_view text);

// The written form: the eight keys indented by two spaces, no line break after the closing brace.
std::string render_prefs(const DesktopPrefs& prefs);

std::optional<std::filesystem::path> prefs_file_path(platform::App& app);

// The stored preferences, or the defaults when they cannot be read. Never writes.
DesktopPrefs read_app_prefs(platform::App& app);

// Creates missing folders and replaces the file through a temporary file and a rename; a linked
// file is replaced where the link points and keeps its permission bits.
platform::Status write_prefs_to_path(const std::filesystem::path& path, const DesktopPrefs& prefs);

// Reads the record, merges a pending pill position, applies change, writes and returns the result.
// A file that could not be read is first copied beside it (kUnreadablePrefsSuffix). Updates within
// the process are serialised; write errors are dropped.
DesktopPrefs update_app_prefs(platform::App& app, const std::function<void(DesktopPrefs&)>& change);

void set_pill_visible(platform::App& app, bool visible);

}  // namespace korvenwyld
