#include "main/selection_capture.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "main/terminal_apps.h"
#include "main/text.h"
#include "platform/services.h"

namespace korvenwyld {
namespace {

using namespace std::chrono_literals;

constexpr size_t kSourceLimit = 200;
constexpr auto kBeforeClipboard = 200ms;
constexpr auto kAfterKeystroke = 180ms;
constexpr auto kSecondReadDelay = 350ms;
// How long the copy keystroke waits for the user to let go of the keys (the hotkey's, say).
constexpr auto kKeysUpLimit = 2s;
constexpr auto kKeysUpPoll = 10ms;
constexpr char kUnavailableLine[] =
    "[korvenwyld] capture-selection: key simulation unavailable; opening blank capture";

// The shared clipboard handle, opened first when there is none yet; nothing when none can be had.
// The lock is treated as sound even when poisoned.
std::optional<platform::Clipboard> shared_clipboard(platform::App& app) {
  SharedClipboard* shared = app.state<SharedClipboard>();
  if (!shared) return std::nullopt;
  return shared->with_even_if_poisoned([&](std::optional<platform::Clipboard>& handle) {
    if (!handle) {
      platform::Result<platform::Clipboard> opened = platform::clipboard::open(app);
      if (opened.ok()) handle = std::move(opened).value();
    }
    return handle;
  });
}

// Runs one operation on the shared clipboard handle; nothing when no handle can be had. The lock
// covers finding the handle only, since the operation may wait for another program's answer.
template <class Operation>
auto with_clipboard(platform::App& app, Operation operation)
    -> std::optional<std::invoke_result_t<Operation, platform::Clipboard&>> {
  std::optional<platform::Clipboard> clipboard = shared_clipboard(app);
  if (!clipboard) return std::nullopt;
  return operation(*clipboard);
}

std::optional<std::string> read_clipboard_text(platform::App& app) {
  std::optional<platform::Result<std::string>> read =
      with_clipboard(app, [](platform::Clipboard& clipboard) { return clipboard.read_text(); });
  if (!read || !read->ok()) return std::nullopt;
  return std::move(*read).value();
}

std::optional<std::string> read_selected_text(platform::App& app) {
  std::optional<platform::Result<std::string>> read =
      with_clipboard(app, [](platform::Clipboard& clipboard) { return clipboard.read_selected_text(); });
  if (!read || !read->ok()) return std::nullopt;
  return std::move(*read).value();
}

void write_clipboard_text(platform::App& app, const std::string& text) {
  with_clipboard(app, [&](platform::Clipboard& clipboard) { return clipboard.write_text(text); });
}

// A text that no application puts on the clipboard by itself: it tells this capture's copy apart
// from whatever the clipboard held before.
std::string clipboard_marker(platform::App& app) {
  const auto since_epoch = app.system_time_since_epoch().count();
  const auto nanoseconds = since_epoch < 0 ? 0 : since_epoch;
  return std::string(1, '\0') + "korvenwyld-grab:" + std::to_string(app.process_id()) + ":" +
         std::to_string(nanoseconds);
}

// Keys still down would mix with the copy keystroke, and the hotkey held down keeps the keyboard
// with this program; so the keystroke waits until they are up, within a limit.
void wait_for_keys_up(platform::App& app) {
  const platform::Instant deadline = app.monotonic_now() + kKeysUpLimit;
  for (;;) {
    const platform::Result<bool> held = platform::keyboard::keys_held(app);
    if (!held.ok() || !held.value() || app.monotonic_now() >= deadline) return;
    app.sleep(kKeysUpPoll);
  }
}

// Control+C in the front application; false when the desktop lets us synthesise no keys.
bool send_copy_keystroke(platform::App& app) {
  platform::Result<platform::KeySynth> synth = platform::keyboard::create(app);
  if (!synth) return false;
  return synth->press(platform::Key::Control).ok() && synth->click(platform::Key::C).ok() &&
         synth->release(platform::Key::Control).ok();
}

// The clipboard after the keystroke: the copied text, or nothing while the marker is still there.
std::optional<std::string> read_copied_text(platform::App& app, const std::string& marker) {
  app.sleep(kAfterKeystroke);
  std::optional<std::string> copied = read_clipboard_text(app);
  if (copied == marker) {
    app.sleep(kSecondReadDelay);
    copied = read_clipboard_text(app);
    if (copied == marker) return std::nullopt;
  }
  return copied;
}

// Whether text repeats the last captured text; remembers text for the next capture.
bool note_capture(platform::App& app, const std::optional<std::string>& text) {
  LastCapture* last = app.state<LastCapture>();
  if (!last) return false;
  return last
      ->with([&](std::optional<std::string>& previous) {
        const bool duplicate = previous && text && *previous == *text;
        if (text) previous = *text;
        return duplicate;
      })
      .value_or(false);
}

}  // namespace

void restore_clipboard(platform::App& app, std::optional<std::string> previous, bool text_captured) {
  if (previous) {
    write_clipboard_text(app, *previous);
  } else if (!text_captured) {
    with_clipboard(app, [](platform::Clipboard& clipboard) { return clipboard.clear(); });
  }
}

namespace {

// The front application's selection through the clipboard, which holds the user's text again
// afterwards.
std::optional<std::string> copy_selection(platform::App& app) {
  wait_for_keys_up(app);
  std::optional<std::string> previous = read_clipboard_text(app);
  const std::string marker = clipboard_marker(app);
  write_clipboard_text(app, marker);

  if (!send_copy_keystroke(app)) {
    restore_clipboard(app, std::move(previous), false);
    app.write_stderr_line(kUnavailableLine);
    return std::nullopt;
  }
  std::optional<std::string> copied = read_copied_text(app, marker);
  restore_clipboard(app, std::move(previous), copied.has_value());
  return copied;
}

}  // namespace

SelectionCapture capture_selection_impl(platform::App& app) {
  SelectionCapture capture;
  bool terminal_in_front = false;
  if (platform::Result<platform::FrontWindow> front = platform::frontmost::query(app); front.ok()) {
    capture.sourceApp = truncate_chars(front->app_name, kSourceLimit).text;
    capture.sourceTitle = truncate_chars(front->title, kSourceLimit).text;
    terminal_in_front = is_terminal_window_class(front->app_name);
  }

  app.sleep(kBeforeClipboard);
  // Control+C would interrupt the command running in a terminal; its selection is readable as it is.
  capture.text = terminal_in_front ? read_selected_text(app) : copy_selection(app);

  capture.truncated = capture.text && truncate_chars(*capture.text, kCaptureTextLimit).cut;
  capture.hadSelection = capture.text.has_value();
  capture.duplicate = note_capture(app, capture.text);
  return capture;
}

bool start_capture(platform::App& app, std::function<void(SelectionCapture)> done) {
  CaptureInProgress* in_progress = app.state<CaptureInProgress>();
  if (in_progress && in_progress->running.exchange(true)) return false;
  // A quit or a log-out in the middle waits for the user's clipboard text to be back.
  app.spawn_awaited_at_exit([app, in_progress, done = std::move(done)]() mutable {
    SelectionCapture capture = capture_selection_impl(app);
    app.run_on_main([in_progress, done, capture = std::move(capture)] {
      if (in_progress) in_progress->running = false;
      done(capture);
    });
  });
  return true;
}

}  // namespace korvenwyld
