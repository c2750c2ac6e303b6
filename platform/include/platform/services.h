// Platform services beyond windows and the tray.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace platform {

namespace login_item {
Result<bool> is_enabled(App& app);
Status enable(App& app);
Status disable(App& app);
}  // namespace login_item

namespace notifications {
Status notify(App& app, const std::string& title, const std::string& body);
// The handler runs off the main thread with the clicked notification's action ("tap" for its body).
Status on_action(App& app, std::function<void(App&, const std::string& action)> handler);
}  // namespace notifications

namespace dialogs {
struct MessageDialog {
  std::string title;
  std::string message;
};
// Shown without a parent, without blocking the caller; the answer (true for Yes) arrives later on a
// thread of the dialog service.
void ask_yes_no(App& app, MessageDialog dialog, std::function<void(bool agreed)> on_answer);
}  // namespace dialogs

struct ClipboardImpl;
class Clipboard {
 public:
  explicit Clipboard(std::shared_ptr<ClipboardImpl> impl) : impl_(std::move(impl)) {}
  // Byte-exact: a text may hold NUL characters.
  Result<std::string> read_text();  // an error when the clipboard holds no text
  // The text selected last, which the desktop keeps apart from the clipboard (the X11 PRIMARY
  // selection, which programs set when text is selected in them); an error when there is none.
  Result<std::string> read_selected_text();
  Status write_text(const std::string& text);
  Status clear();

 private:
  std::shared_ptr<ClipboardImpl> impl_;
};

namespace clipboard {
Result<Clipboard> open(App& app);
}

enum class Key { Control, C };

struct KeySynthImpl;
class KeySynth {
 public:
  explicit KeySynth(std::shared_ptr<KeySynthImpl> impl) : impl_(std::move(impl)) {}
  ~KeySynth();  // releases keys still held
  KeySynth(KeySynth&&) = default;
  KeySynth& operator=(KeySynth&&) = default;
  Status press(Key key);
  Status click(Key key);
  Status release(Key key);

 private:
  std::shared_ptr<KeySynthImpl> impl_;
};

namespace keyboard {
// The synthesiser types as if the user held no other key: keys still down when it is created do
// not reach what it types.
Result<KeySynth> create(App& app);
// Whether the user holds any key down now.
Result<bool> keys_held(App& app);
}  // namespace keyboard

struct FrontWindow {
  std::string app_name;
  std::string title;
};

namespace frontmost {
Result<FrontWindow> query(App& app);
}

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // upper-case letter or key name, e.g. "F"
  std::string text;
};

enum class HotkeyState { Pressed, Released };

namespace hotkey {
Result<Accelerator> parse(std::string_view text);
using Handler = std::function<void(App&, const Accelerator&, HotkeyState)>;
// Creates the hotkey service with its accelerators and registers them with the desktop.
Status add_service(App& app, std::vector<Accelerator> accelerators, Handler handler);
}  // namespace hotkey

struct UpdateImpl;
class Update {
 public:
  explicit Update(std::shared_ptr<UpdateImpl> impl) : impl_(std::move(impl)) {}
  const std::string& version() const;
  Status download_and_install(std::function<void(size_t chunk, std::optional<uint64_t> total)> on_chunk,
                              std::function<void()> on_finish);

 private:
  std::shared_ptr<UpdateImpl> impl_;
};

namespace updater {
struct UpdaterImpl;
class Updater {
 public:
  explicit Updater(std::shared_ptr<UpdaterImpl> impl) : impl_(std::move(impl)) {}
  Result<std::optional<Update>> check();

 private:
  std::shared_ptr<UpdaterImpl> impl_;
};
Result<Updater> get(App& app);
}  // namespace updater

namespace opener {
// Opens an http, https, mailto or tel address with the desktop's handler.
Status open_url(App& app, std::string_view url);
}  // namespace opener

}  // namespace platform
