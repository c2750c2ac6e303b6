// The CLIPBOARD selection through GTK. Texts may hold NUL characters (the capture's marker starts
// with one), so every path carries explicit lengths and nothing treats a text as a C string.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "main_thread.h"
#include "platform/services.h"

namespace platform {

struct ClipboardImpl {
  GtkClipboard* clipboard;  // GTK's own, kept for the life of the display
};

namespace linux_backend {

namespace {

// An owner that never answers would otherwise hold the main thread for GTK's own 30 s.
constexpr guint kReadLimitMs = 2000;

enum TextEncoding : guint { kUtf8, kLatin1 };

// STRING is Latin-1 by convention; TEXT lets the owner choose, and we answer UTF-8.
const GtkTargetEntry kTextTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kUtf8},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kUtf8},
    {const_cast<gchar*>("STRING"), 0, kLatin1},
    {const_cast<gchar*>("TEXT"), 0, kUtf8},
};

GdkAtom utf8_string() { return gdk_atom_intern_static_string("UTF8_STRING"); }

void hand_out(GtkClipboard*, GtkSelectionData* data, guint encoding, gpointer owned) {
  const auto& text = *static_cast<const std::string*>(owned);
  if (encoding == kLatin1) {
    gsize length = 0;
    gchar* latin1 = g_convert_with_fallback(text.data(), gssize(text.size()), "ISO-8859-1", "UTF-8", "?",
                                            nullptr, &length, nullptr);
    // A text that is not UTF-8 has no Latin-1 form: the requester gets a refusal.
    if (latin1) {
      gtk_selection_data_set(data, gdk_atom_intern_static_string("STRING"), 8,
                             reinterpret_cast<const guchar*>(latin1), gint(length));
    }
    g_free(latin1);
    return;
  }
  GdkAtom type = gtk_selection_data_get_target(data);
  if (type == gdk_atom_intern_static_string("TEXT")) type = utf8_string();
  gtk_selection_data_set(data, type, 8, reinterpret_cast<const guchar*>(text.data()), gint(text.size()));
}

void forget(GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

Status write_text(GtkClipboard* clipboard, const std::string& text) {
  if (text.size() > G_MAXINT) return make_error("the text is too long for the clipboard");
  auto* owned = new std::string(text);
  if (!gtk_clipboard_set_with_data(clipboard, kTextTargets, G_N_ELEMENTS(kTextTargets), hand_out, forget,
                                   owned)) {
    delete owned;
    return make_error("the clipboard cannot be taken over");
  }
  return {};
}

// One request for the clipboard's text. The owner may answer after the read has given up, so the
// state lives as long as GTK's callback too.
struct PendingRead {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool answered = false;
  std::optional<std::string> text;
  ~PendingRead() { g_main_loop_unref(loop); }
};

void receive(GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
  std::unique_ptr<std::shared_ptr<PendingRead>> holder(static_cast<std::shared_ptr<PendingRead>*>(user_data));
  PendingRead& read = **holder;
  read.answered = true;
  gint length = -1;
  const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  // Some owners answer every request with what they hold, an image say: only UTF-8 text counts.
  if (length >= 0 && gtk_selection_data_get_format(data) == 8 &&
      gtk_selection_data_get_data_type(data) == utf8_string()) {
    read.text.emplace(bytes ? reinterpret_cast<const char*>(bytes) : "", size_t(length));
  }
  g_main_loop_quit(read.loop);
}

gboolean give_up(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

Result<std::string> read_text(GtkClipboard* clipboard) {
  auto read = std::make_shared<PendingRead>();
  // This program's own text is answered at once, inside the request; another owner's arrives
  // through the main loop.
  gtk_clipboard_request_contents(clipboard, utf8_string(), receive, new std::shared_ptr<PendingRead>(read));
  if (!read->answered) {
    GSource* limit = g_timeout_source_new(kReadLimitMs);
    g_source_set_callback(limit, give_up, read->loop, nullptr);
    g_source_attach(limit, nullptr);
    g_main_loop_run(read->loop);
    g_source_destroy(limit);
    g_source_unref(limit);
  }
  if (!read->answered) return make_error("the clipboard's owner did not answer");
  if (!read->text) return make_error("the clipboard holds no text");
  return std::move(*read->text);
}

Status clear(GtkClipboard* clipboard) {
  // Whoever owns the clipboard, it ends up empty; GTK tells our own content that it is gone.
  if (!gtk_selection_owner_set_for_display(gtk_clipboard_get_display(clipboard), nullptr,
                                           GDK_SELECTION_CLIPBOARD, GDK_CURRENT_TIME)) {
    return make_error("the clipboard cannot be cleared");
  }
  return {};
}

}  // namespace

}  // namespace linux_backend

Result<std::string> Clipboard::read_text() {
  return linux_backend::call_on_main([this] { return linux_backend::read_text(impl_->clipboard); });
}

Status Clipboard::write_text(const std::string& text) {
  return linux_backend::call_on_main([&] { return linux_backend::write_text(impl_->clipboard, text); });
}

Status Clipboard::clear() {
  return linux_backend::call_on_main([this] { return linux_backend::clear(impl_->clipboard); });
}

namespace clipboard {

Result<Clipboard> open(App&) {
  return linux_backend::call_on_main([]() -> Result<Clipboard> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("the clipboard needs a display");
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    return Clipboard(std::make_shared<ClipboardImpl>(ClipboardImpl{clipboard}));
  });
}

}  // namespace clipboard

}  // namespace platform
