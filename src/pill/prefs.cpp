#include "pill/prefs.h"

#include <array>
#include <limits>
#include <mutex>

#include "atomic_file.h"
#include "pill/pill_position.h"
#include "platform/json.h"

namespace korvenwyld {
namespace {

enum class Field {
  AutostartAsked,
  PillVisible,
  PillX,
  PillY,
  StopRemindersEnabled,
  StopAlertsDay,
  StopAlertsFired30m,
  StopAlertsFiredStop,
};

// In the order of Field.
constexpr std::array<std::string_view, 8> kKeys = {
    "autostartAsked",        //
    "pillVisible",           //
    "pillX",                 //
    "pillY",                 //
    "stopRemindersEnabled",  //
    "stopAlertsDay",         //
    "stopAlertsFired30m",    //
    "stopAlertsFiredStop",   //
};

// Reads a preferences text event by event, so that duplicated keys and the exact value types of
// every field are checked, and unknown keys are skipped with whatever well-formed value they hold.
class PrefsReader {
 public:
  using number_integer_t = platform::Json::number_integer_t;
  using number_unsigned_t = platform::Json::number_unsigned_t;
  using number_float_t = platform::Json::number_float_t;
  using string_t = platform::Json::string_t;
  using binary_t = platform::Json::binary_t;

  DesktopPrefs prefs;

  bool null() {
    return scalar([&](Field f) {
      switch (f) {
        case Field::PillX:
          prefs.pillX.reset();
          return true;
        case Field::PillY:
          prefs.pillY.reset();
          return true;
        case Field::StopAlertsDay:
          prefs.stopAlertsDay.reset();
          return true;
        default:
          return false;  // null is no boolean
      }
    });
  }
  bool boolean(bool value) {
    return scalar([&](Field f) {
      switch (f) {
        case Field::AutostartAsked:
          prefs.autostartAsked = value;
          return true;
        case Field::PillVisible:
          prefs.pillVisible = value;
          return true;
        case Field::StopRemindersEnabled:
          prefs.stopRemindersEnabled = value;
          return true;
        case Field::StopAlertsFired30m:
          prefs.stopAlertsFired30m = value;
          return true;
        case Field::StopAlertsFiredStop:
          prefs.stopAlertsFiredStop = value;
          return true;
        default:
          return false;
      }
    });
  }
  bool number_integer(number_integer_t value) {
    const bool fits =
        value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    return integer(fits ? std::optional<int32_t>(static_cast<int32_t>(value)) : std::nullopt);
  }
  bool number_unsigned(number_unsigned_t value) {
    const bool fits = value <= static_cast<number_unsigned_t>(std::numeric_limits<int32_t>::max());
    return integer(fits ? std::optional<int32_t>(static_cast<int32_t>(value)) : std::nullopt);
  }
  bool number_float(number_float_t, const string_t&) {
    return scalar([](Field) { return false; });
  }
  bool string(string_t& value) {
    return scalar([&](Field f) {
      if (f != Field::StopAlertsDay) return false;
      prefs.stopAlertsDay = value;
      return true;
    });
  }
  bool binary(binary_t&) { return false; }

  bool start_object(size_t) { return open(Container::Object); }
  bool start_array(size_t) { return open(Container::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (depth_ > 1) return true;
    target_.reset();
    for (size_t i = 0; i < kKeys.size(); ++i) {
      if (name != kKeys[i]) continue;
      if (seen_[i]) return false;
      seen_[i] = true;
      target_ = static_cast<Field>(i);
    }
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Container { Object, Array };

  // A value at depth one must suit its field; deeper values belong to a skipped unknown key.
  template <class Assign>
  bool scalar(Assign assign) {
    if (depth_ == 0) return false;  // a bare value is no preferences record
    if (depth_ > 1) return true;
    if (top_ == Container::Object) return !target_ || assign(*target_);
    if (array_index_ >= kKeys.size()) return false;  // a ninth value
    return assign(static_cast<Field>(array_index_++));
  }

  // value is absent when the number lies beyond the signed 32-bit range.
  bool integer(std::optional<int32_t> value) {
    return scalar([&](Field f) {
      if ((f != Field::PillX && f != Field::PillY) || !value) return false;
      (f == Field::PillX ? prefs.pillX : prefs.pillY) = *value;
      return true;
    });
  }

  bool open(Container kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      // A container is no field's value; under an unknown key it is skipped whole.
      if (top_ == Container::Array || target_) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Container top_ = Container::Object;
  std::optional<Field> target_;
  std::array<bool, 8> seen_{};
  size_t array_index_ = 0;
};

// Updates within the process take turns, so none is lost to a concurrent read-change-write.
std::mutex& update_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::optional<DesktopPrefs> parse_prefs(std::string_view text) {
  // The JSON reader would skip a byte-order mark and stop at a NUL byte; neither belongs in the file.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  PrefsReader reader;
  if (!platform::Json::sax_parse(text, &reader, platform::Json::input_format_t::json, true, false)) {
    return std::nullopt;
  }
  return reader.prefs;
}

std::string render_prefs(const DesktopPrefs& prefs) {
  const auto optional = [](const auto& value) {
    return value ? platform::Json(*value) : platform::Json(nullptr);
  };
  platform::Json json = platform::Json::object();
  json["autostartAsked"] = prefs.autostartAsked;
  json["pillVisible"] = prefs.pillVisible;
  json["pillX"] = optional(prefs.pillX);
  json["pillY"] = optional(prefs.pillY);
  json["stopRemindersEnabled"] = prefs.stopRemindersEnabled;
  json["stopAlertsDay"] = optional(prefs.stopAlertsDay);
  json["stopAlertsFired30m"] = prefs.stopAlertsFired30m;
  json["stopAlertsFiredStop"] = prefs.stopAlertsFiredStop;
  return json.dump(2, ' ', false, platform::Json::error_handler_t::replace);
}

std::optional<std::filesystem::path> prefs_file_path(platform::App& app) {
  platform::Result<std::filesystem::path> dir = app.app_config_dir();
  if (!dir) return std::nullopt;
  return dir.value() / kPrefsFileName;
}

namespace {

// The file as it stands: where it is, its text, and the preferences that text holds, where readable.
struct StoredPrefs {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> text;
  std::optional<DesktopPrefs> prefs;
};

StoredPrefs read_stored_prefs(platform::App& app) {
  StoredPrefs stored;
  stored.path = prefs_file_path(app);
  if (stored.path) stored.text = platform::read_regular_file(*stored.path);
  if (stored.text) stored.prefs = parse_prefs(*stored.text);
  return stored;
}

}  // namespace

DesktopPrefs read_app_prefs(platform::App& app) {
  return read_stored_prefs(app).prefs.value_or(DesktopPrefs{});
}

platform::Status write_prefs_to_path(const std::filesystem::path& path, const DesktopPrefs& prefs) {
  // A crash or a full disk mid-write leaves the old file whole.
  return platform::write_file_atomically(path, render_prefs(prefs));
}

DesktopPrefs update_app_prefs(platform::App& app, const std::function<void(DesktopPrefs&)>& change) {
  std::lock_guard lock(update_lock());
  const StoredPrefs stored = read_stored_prefs(app);
  DesktopPrefs prefs = stored.prefs.value_or(DesktopPrefs{});
  const auto pending =
      LAST_PILL_POS.with([](std::optional<platform::PhysicalPosition>& position) { return position; });
  if (pending && *pending) {
    prefs.pillX = (*pending)->x;
    prefs.pillY = (*pending)->y;
  }
  change(prefs);
  if (!stored.path) return prefs;
  // A file the user broke while editing it by hand is kept beside the new one rather than lost; when
  // it cannot be kept, it stays as it is and this change is dropped.
  if (stored.text && !stored.prefs && !stored.text->empty()) {
    std::filesystem::path kept = *stored.path;
    kept += kUnreadablePrefsSuffix;
    if (!platform::write_file_atomically(kept, *stored.text)) return prefs;
  }
  (void)write_prefs_to_path(*stored.path, prefs);
  return prefs;
}

void set_pill_visible(platform::App& app, bool visible) {
  update_app_prefs(app, [visible](DesktopPrefs& prefs) { prefs.pillVisible = visible; });
}

}  // namespace korvenwyld
