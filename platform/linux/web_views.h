// How the program's web views are made: WebKit's settings for a tray companion that shows a few
// small pages of its own and one web application, and which views share a web process.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/app.h"

namespace platform::linux_backend::web_views {

// A new web view with the program's settings and the given user content, on the main thread. It
// shares the web process of the application's first live view while that one shows a page of the
// program's own or of the web host, as every window of the program does: the pill and the capture
// window then start no web process of their own.
WebKitWebView* create(App& app, WebKitUserContentManager* user_content);

// Makes the view refuse to show local files in place of its page. No page of the program is one, and
// a remote page cannot go there, yet WebKit opens a file dropped onto any page: the window would then
// show that file, without its page, for the rest of the run.
void keep_off_local_files(WebKitWebView* view);

}  // namespace platform::linux_backend::web_views
