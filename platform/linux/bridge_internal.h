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

// The message handler that the bridge's world posts calls to: window.webkit.messageHandlers.korvenwyld
// there, and nowhere else.
inline constexpr char kChannel[] = "korvenwyld";

// A call whose command name and arguments together are larger than this is refused.
inline constexpr size_t kMaxCallBytes = 4 * 1024 * 1024;

// The refusal of such a call.
std::string call_too_large();

// Each committed document gets a token of this many hexadecimal digits.
inline constexpr size_t kDocumentTokenBytes = 32;

// Bounds of what a page may have the program keep for its listeners: a page of the web host may
// listen but never stop, so without them it could fill the program's memory.
inline constexpr size_t kMaxEventNameBytes = 256;
inline constexpr size_t kMaxListenersPerPage = 10000;

struct Listener {
  std::string event;
  int64_t id = 0;
};

// What the bridge keeps for one web view; owned by the view. Main thread only.
struct ViewState {
  std::weak_ptr<AppImpl> app;
  std::string window_label;
  // The page now shown: where it comes from, and the token that its calls carry. Both change only
  // when a new page commits, so a page that is leaving cannot borrow the origin of the page it is
  // navigating to, and a call that it sent cannot pass for one of the next page's, however late it
  // arrives.
  bool packaged = false;
  std::string url;
  std::string token;
  std::vector<Listener> listeners;

  // It views url, so it holds only until the next page commits.
  PageOrigin origin() const { return {packaged, url}; }
};

// The bridge of one application, kept in its state registry.
struct BridgeState {
  BridgeState() = default;
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;
  ~BridgeState();

  CommandHandler handler;
  std::vector<WebKitUserScript*> scripts;  // the bridge's world script, then the page scripts
  std::vector<WebKitWebView*> views;       // live web views, main thread only
};

// The state of a web view made by create_web_view; null for any other.
ViewState* view_state(WebKitWebView* view);

// The path of an address of the packaged-page scheme ("/index.html"), or nothing for any other
// address.
std::optional<std::string> packaged_path(std::string_view url);

// Serves a request of the packaged-page scheme.
void serve_packaged_request(WebKitURISchemeRequest* request, gpointer);

}  // namespace platform::linux_backend::bridge
