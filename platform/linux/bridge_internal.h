// What the bridge's files share: the per-application state and what it keeps for each web view.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"

namespace platform::linux_backend::bridge {

// The URI scheme of packaged pages, served under the host "localhost".
inline constexpr char kScheme[] = "korvenwyld";

// The name pages post calls to: window.webkit.messageHandlers.korvenwyld.
inline constexpr char kChannel[] = "korvenwyld";

// The placeholder in the bridge's page script that install() replaces with the call key.
inline constexpr char kCallKeyPlaceholder[] = "__KORVENWYLD_CALL_KEY__";

// A call whose command name and arguments together are larger than this is refused.
inline constexpr size_t kMaxCallBytes = 4 * 1024 * 1024;

struct Listener {
  std::string event;
  int64_t id = 0;
};

// What the bridge keeps for one web view; owned by the view. Main thread only.
struct ViewState {
  std::weak_ptr<AppImpl> app;
  std::string window_label;
  // The address of the page now shown. It changes only when a new page commits, so a page that is
  // leaving cannot borrow the origin of the page it is navigating to.
  std::string committed_uri;
  std::vector<Listener> listeners;
};

// The bridge of one application, kept in its state registry.
struct BridgeState {
  BridgeState() = default;
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;
  ~BridgeState();

  CommandHandler handler;
  std::string call_key;                    // made at each start; only the top-frame script has it
  std::vector<WebKitUserScript*> scripts;  // the page scripts, the bridge's own with the key in it
  std::vector<WebKitWebView*> views;       // live web views, main thread only
};

// The state of a web view made by create_web_view; null for any other.
ViewState* view_state(WebKitWebView* view);

// The path of a packaged page's address ("/index.html"), or nothing for any other address.
std::optional<std::string> packaged_path(std::string_view url);

// Serves a request of the packaged-page scheme.
void serve_packaged_request(WebKitURISchemeRequest* request, gpointer);

}  // namespace platform::linux_backend::bridge
