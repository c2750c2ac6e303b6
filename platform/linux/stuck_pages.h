// Pages whose web process no longer answers or has gone. A script that never returns holds its
// process, and WebKit queues every load asked of that process behind it, so reloading such a page
// does nothing; a process that has ended (killed, or crashed) leaves its views showing their last
// picture. The views of the program's windows may share one web process.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace platform::linux_backend::stuck_pages {

// Follows the view's web process, on the main thread, from the view's creation. A page of the
// program's own, and any page of a helper window, loads again as soon as its process ends, or a
// minute after it last did so.
void watch(WebKitWebView* view, bool helper_window);

// Loads `address` in the view. When the view's web process does not answer, now or before the load
// begins, the process is ended and the page loads in a fresh one; so it does when the process ends
// before the load begins. The other views that lost their web process, to this or before, load their
// pages again. A page that waits on a dialog it showed the user is left as it is, unless it is a
// helper window's.
void reload(WebKitWebView* view, const std::string& address);

}  // namespace platform::linux_backend::stuck_pages
