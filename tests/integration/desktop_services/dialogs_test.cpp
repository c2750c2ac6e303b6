/*
 * Checks that asking a yes/no question from a worker thread lets that thread go on at once, shows
 * a non-modal info dialog with no parent that the X server maps under its own title, and delivers
 * the answer exactly once, off the main thread. Three cases answer the same dialog by Yes, by No
 * and by closing it. Each case pumps the main loop until the callback has counted one answer and
 * the dialog is gone. A shared Received record outlives the asker thread, so the callback can
 * write to it whenever it runs.
 */
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop_session.h"
#include "platform/services.h"

namespace desktop_test {
namespace {

const platform::dialogs::MessageDialog kOffer{"Korvenwyld", "Start Korvenwyld when you sign in?"};

// The shown message dialog with this title, if any.
GtkMessageDialog* shown_dialog(const std::string& title) {
  // When several mapped message dialogs share the title, the last one in the list is kept; windows
  // that are not mapped are skipped.
  GtkMessageDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        title == gtk_window_get_title(window)) {
      found = GTK_MESSAGE_DIALOG(window);
    }
  }
  // Only the list is freed; the windows in it are not released here.
  g_list_free(toplevels);
  return found;
}

std::string text_of(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  // g_object_get hands back its own copy of the string, hence the g_free; a null text gives an
  // empty string.
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

enum class Answer { Yes, No, Close };

// Written by the answer callback on whatever thread runs it and read by the main loop, so every
// field is atomic; the shared_ptr keeps it alive even when the asker thread is detached.
struct Received {
  std::atomic<int> count{0};
  std::atomic<bool> agreed{false};
  std::atomic<bool> on_main{false};
  std::atomic<bool> asker_returned{false};
};

TEST(Dialogs, ShowWithoutBlockingAndAnswerOffTheMainThread) {
  app();
  struct Case {
    const char* name;
    Answer answer;
    bool agreed;
  };
  const Case cases[] = {
      {"yes", Answer::Yes, true}, {"no", Answer::No, false}, {"closed", Answer::Close, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = std::make_shared<Received>();
    // Asked from another thread, which goes on at once and gets its answer later.
    std::thread asker([received] {
      platform::dialogs::ask_yes_no(app(), kOffer, [received](bool agreed) {
        received->on_main = app().on_main_thread();
        received->agreed = agreed;
        ++received->count;
      });
      received->asker_returned = true;
    });
    // A caller that has not returned in time is detached rather than joined, so a blocking
    // ask_yes_no fails the test instead of hanging it.
    bool returned = pump_until([&] { return received->asker_returned.load(); });
    returned ? asker.join() : asker.detach();
    ASSERT_TRUE(returned) << "asking held up the caller";
    EXPECT_EQ(received->count, 0);

    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = shown_dialog(kOffer.title)) != nullptr; }));
    EXPECT_EQ(text_of(dialog), kOffer.message);
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_INFO);
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
    // The desktop sees it as a window of its own, by its title, once the X server has mapped it.
    EXPECT_TRUE(pump_until([] {
      // The anchored pattern matches only a window titled exactly Korvenwyld; the wait ends once
      // xdotool exits with 0.
      return run_command({"xdotool", "search", "--onlyvisible", "--name", "^Korvenwyld$"});
    }));
    GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    ASSERT_TRUE(yes && no);

    switch (c.answer) {
      case Answer::Yes:
        gtk_button_clicked(GTK_BUTTON(yes));
        break;
      case Answer::No:
        gtk_button_clicked(GTK_BUTTON(no));
        break;
      case Answer::Close:
        // Closing uses no response button at all, and the case expects it to count as not agreed.
        gtk_window_close(GTK_WINDOW(dialog));
        break;
    }
    ASSERT_TRUE(pump_until([&] { return received->count == 1; }));
    EXPECT_EQ(received->agreed, c.agreed);
    EXPECT_FALSE(received->on_main);
    EXPECT_TRUE(pump_until([&] { return shown_dialog(kOffer.title) == nullptr; }));
  }
}

}  // namespace
}  // namespace desktop_test
