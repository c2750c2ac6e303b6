// The shared state of quick capture: the last capture, the one waiting for the capture page, and
// the clipboard handle.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/services.h"

namespace korvenwyld {

struct SelectionCapture {
  std::optional<std::string> text;  // whole, never cut; absent when nothing was captured
  bool truncated = false;           // text has more than 2000 characters
  std::string sourceApp;
  std::string sourceTitle;
  bool hadSelection = false;
  bool duplicate = false;  // text equals the previous capture that had one
};

// The text of the last capture that had one, for duplicate detection.
using LastCapture = platform::Guarded<std::optional<std::string>>;
// The last capture made for the capture page.
using PendingCapture = platform::Guarded<std::optional<SelectionCapture>>;
// Opened on first use and kept.
using SharedClipboard = platform::Guarded<std::optional<platform::Clipboard>>;
// Set while a capture runs, so that a press, a click or a call meanwhile starts no second one.
struct CaptureInProgress {
  std::atomic<bool> running{false};
};

// The six keys in declaration order.
platform::Json to_json(const SelectionCapture& capture);

}  // namespace korvenwyld
