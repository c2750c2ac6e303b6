// The CLIPBOARD and PRIMARY selections through GTK. Texts may hold NUL characters (the capture's
// marker starts with one), so every path carries explicit lengths and nothing treats a text as a C
// string.
#include "clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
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

// An owner that never answers would otherwise hold a read for GTK's own 30 s. One limit covers all
// the targets of a read, so such an owner costs it once.
constexpr guint kReadLimitMs = 2000;

enum TextEncoding : guint { kUtf8, kLatin1 };

// STRING is Latin-1 by convention; TEXT lets the owner choose, and we answer UTF-8.
const GtkTargetEntry kTextTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kUtf8},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kUtf8},
    {const_cast<gchar*>("STRING"), 0, kLatin1},
    {const_cast<gchar*>("TEXT"), 0, kUtf8},
};

GdkAtom atom(const char* name) { return gdk_atom_intern_static_string(name); }

void hand_out(GtkClipboard*, GtkSelectionData* data, guint encoding, gpointer owned) {
  const auto& text = *static_cast<const std::string*>(owned);
  if (encoding == kLatin1) {
    gsize length = 0;
    gchar* latin1 = g_convert_with_fallback(text.data(), gssize(text.size()), "ISO-8859-1", "UTF-8", "?",
                                            nullptr, &length, nullptr);
    // A text that is not UTF-8 has no Latin-1 form: the requester gets a refusal.
    if (latin1) {
      gtk_selection_data_set(data, atom("STRING"), 8, reinterpret_cast<const guchar*>(latin1), gint(length));
    }
    g_free(latin1);
    return;
  }
  GdkAtom type = gtk_selection_data_get_target(data);
  if (type == atom("TEXT")) type = atom("UTF8_STRING");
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
  // A clipboard manager may keep the text once this program has ended.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

std::string from_latin1(const std::string& bytes) {
  gsize length = 0;
  gchar* utf8 =
      g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", "ISO-8859-1", nullptr, &length, nullptr);
  std::string text(utf8 ? utf8 : "", utf8 ? length : 0);
  g_free(utf8);
  return text;
}

// The text of an answer, by the type the owner gave it; nothing for a refusal or for what is not
// text (some owners answer every request with what they hold, an image say).
std::optional<std::string> text_of(GtkSelectionData* data) {
  gint length = -1;
  const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  if (length < 0 || gtk_selection_data_get_format(data) != 8) return std::nullopt;
  std::string raw(bytes ? reinterpret_cast<const char*>(bytes) : "", size_t(length));
  const GdkAtom type = gtk_selection_data_get_data_type(data);
  if (type == atom("UTF8_STRING") || type == atom("text/plain;charset=utf-8")) return raw;
  if (type == atom("STRING")) return from_latin1(raw);
  // An owner answering TEXT as TEXT gives no encoding: UTF-8 when the bytes are, else Latin-1.
  if (type == atom("TEXT"))
    return g_utf8_validate(raw.data(), gssize(raw.size()), nullptr) ? raw : from_latin1(raw);
  if (type == atom("COMPOUND_TEXT")) {
    guchar* converted = gtk_selection_data_get_text(data);
    if (!converted) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(converted));
    g_free(converted);
    return text;
  }
  return std::nullopt;
}

// One read of a selection's text: the text targets are asked for in turn until the owner hands out
// text under one of them. It runs on the main thread; the owner may answer after the read has given
// up, so the state lives as long as GTK's callbacks too.
struct PendingRead {
  explicit PendingRead(GtkClipboard* clipboard) : clipboard(clipboard) {}

  GtkClipboard* const clipboard;
  size_t next_target = 0;
  bool answered = false;  // the owner answered at all
  std::optional<std::string> text;
  guint limit = 0;
  GMainLoop* nested_loop = nullptr;  // when the main thread itself waits

  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
};

using ReadHandle = std::shared_ptr<PendingRead>;

void finish(PendingRead& read) {
  if (read.limit) g_source_remove(read.limit);
  read.limit = 0;
  if (read.nested_loop) g_main_loop_quit(read.nested_loop);
  std::lock_guard lock(read.mutex);
  read.finished = true;
  read.finished_changed.notify_all();
}

bool is_finished(PendingRead& read) {
  std::lock_guard lock(read.mutex);
  return read.finished;
}

void request_next(const ReadHandle& read);

void receive(GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
  std::unique_ptr<ReadHandle> holder(static_cast<ReadHandle*>(user_data));
  PendingRead& read = **holder;
  if (is_finished(read)) return;
  read.answered = true;
  read.text = text_of(data);
  if (read.text || read.next_target == G_N_ELEMENTS(kTextTargets)) {
    finish(read);
  } else {
    request_next(*holder);
  }
}

void request_next(const ReadHandle& read) {
  const GdkAtom target = atom(kTextTargets[read->next_target++].target);
  // This program's own text is answered at once, inside the request; another owner's arrives
  // through the main loop.
  gtk_clipboard_request_contents(read->clipboard, target, receive, new ReadHandle(read));
}

gboolean give_up(gpointer data) {
  PendingRead& read = **static_cast<ReadHandle*>(data);
  read.limit = 0;
  finish(read);
  return G_SOURCE_REMOVE;
}

void start(const ReadHandle& read) {
  read->limit = g_timeout_add_full(G_PRIORITY_DEFAULT, kReadLimitMs, give_up, new ReadHandle(read),
                                   [](gpointer data) { delete static_cast<ReadHandle*>(data); });
  request_next(read);
}

// Off the main thread the caller waits for the main loop to finish the read; on it, a nested loop
// runs until then.
Result<std::string> read_text(GtkClipboard* clipboard) {
  auto read = std::make_shared<PendingRead>(clipboard);
  if (on_main_thread()) {
    start(read);
    if (!is_finished(*read)) {
      read->nested_loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(read->nested_loop);
      g_main_loop_unref(read->nested_loop);
      read->nested_loop = nullptr;
    }
  } else {
    post_to_main([read] { start(read); });
    std::unique_lock lock(read->mutex);
    read->finished_changed.wait(lock, [&] { return read->finished; });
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

void hand_over_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // Does nothing unless this program owns the clipboard and a clipboard manager runs.
  gtk_clipboard_store(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
}

}  // namespace linux_backend

Result<std::string> Clipboard::read_text() { return linux_backend::read_text(impl_->clipboard); }

Result<std::string> Clipboard::read_selected_text() {
  GtkClipboard* primary = linux_backend::call_on_main([this] {
    return gtk_clipboard_get_for_display(gtk_clipboard_get_display(impl_->clipboard), GDK_SELECTION_PRIMARY);
  });
  return linux_backend::read_text(primary);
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
