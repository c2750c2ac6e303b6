/*
 * Integration tests for the clipboard handle from platform::clipboard::open, run against a live X
 * display through the CaptureTest fixture. Each test opens one handle and checks both directions.
 * What the handle writes must come back through the handle and through a separate client
 * (read_clipboard_elsewhere). What another client owns (own_clipboard_elsewhere, an xclip child or
 * an OddOwner thread) must come back through the handle. Further cases cover the PRIMARY
 * selection, clearing, owners that answer oddly or never, and use from a worker thread while the
 * main loop runs, with every outcome checked through ok() and error().message.
 */
#include "capture_fixture.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace capture_test {
namespace {

using namespace std::string_literals;

// The only addition is open(), which turns a failed open into an exception. A test then stops at
// once instead of going on with no handle.
class ClipboardTest : public CaptureTest {
 protected:
  platform::Clipboard open() {
    auto clipboard = platform::clipboard::open(app());
    // The runtime_error carries the platform error's message, so the test output says why the
    // clipboard could not be opened.
    if (!clipboard.ok()) throw std::runtime_error(clipboard.error().message);
    return *clipboard;
  }
};

// Long enough that X hands it over in pieces, with NULs and multi-byte characters throughout.
std::string long_text() {
  // Each line begins with a NUL, holds two-, three- and four-byte UTF-8 characters and ends with
  // the text's length so far, so no two lines are alike and a dropped or repeated piece changes
  // the result. The loop stops at the first length of 409600 bytes or more.
  std::string text;
  while (text.size() < 400 * 1024) text += "\0line é ✓ 𝄞 "s + std::to_string(text.size()) + "\n";
  return text;
}

TEST_F(ClipboardTest, WhatItWritesReadsBackByteForByteHereAndElsewhere) {
  // The cases are a leading NUL, multi-byte UTF-8 up to four bytes, inner and trailing NULs, the
  // empty string and the long text. The s suffix keeps the NULs, which a plain literal would cut
  // at the first one.
  const std::string texts[] = {
      "\0korvenwyld-grab:4242:1734350000123456789"s,
      "Größe — ✓ 日本語 𝄞",
      "inner\0and trailing\0"s,
      "",
      long_text(),
  };
  auto clipboard = open();
  for (const std::string& text : texts) {
    // Each write replaces the one before. The same bytes are then read by this process and by
    // another client, so both ways of reading are checked for every case.
    ASSERT_TRUE(clipboard.write_text(text).ok());
    auto read = clipboard.read_text();
    ASSERT_TRUE(read.ok()) << read.error().message;
    // The failure message gives only the two sizes, so a mismatch on the long text does not print
    // hundreds of kilobytes.
    EXPECT_TRUE(*read == text) << "read back " << read->size() << " bytes of " << text.size();
    auto elsewhere = read_clipboard_elsewhere();
    ASSERT_TRUE(elsewhere.has_value()) << "another client got nothing for " << text.size() << " bytes";
    EXPECT_TRUE(*elsewhere == text) << "another client read " << elsewhere->size() << " bytes of "
                                    << text.size();
  }
}

TEST_F(ClipboardTest, OffersTheTextUnderEachTextTarget) {
  struct Case {
    std::string target;
    std::string bytes;
  };
  // UTF8_STRING, the MIME type and TEXT must give the UTF-8 bytes unchanged. STRING must give
  // Latin-1, where é is the single byte 0xE9 and ✓, which Latin-1 has no code for, comes out as
  // '?'.
  const Case cases[] = {
      {"UTF8_STRING", "café ✓"},
      {"text/plain;charset=utf-8", "café ✓"},
      {"TEXT", "café ✓"},
      {"STRING", "caf\xe9 ?"},  // Latin-1, with a stand-in for what it cannot hold
  };
  auto clipboard = open();
  ASSERT_TRUE(clipboard.write_text("café ✓").ok());
  for (const Case& c : cases) {
    EXPECT_EQ(read_clipboard_elsewhere(c.target), std::optional(c.bytes)) << c.target;
  }
  // A target that is not offered gives no data at all, which is distinct from an empty string.
  EXPECT_EQ(read_clipboard_elsewhere("image/png"), std::nullopt);
}

TEST_F(ClipboardTest, ReadsTheTextThatAnotherClientOwns) {
  auto clipboard = open();
  for (const std::string& text : {"Größe 日本 — \"quoted\"\n"s, long_text()}) {
    // Another client now owns CLIPBOARD, so read_text has to fetch that client's bytes, including
    // the long text, and return them exactly.
    own_clipboard_elsewhere(text);
    auto read = clipboard.read_text();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_TRUE(*read == text) << "read " << read->size() << " bytes of " << text.size();
  }
}

TEST_F(ClipboardTest, ReadsTheTextUnderWhicheverTextTargetTheOwnerOffers) {
  struct Case {
    std::string target;
    std::string bytes;
    std::string text;
  };
  // The handle must decode whatever target the owner offers. The UTF-8 targets pass through
  // unchanged. STRING is Latin-1, so 0xE9 becomes é, 0xB0 becomes ° and the NUL is kept. TEXT is
  // taken as UTF-8 when it is valid and as Latin-1 otherwise.
  const Case cases[] = {
      {"UTF8_STRING", "caf\xc3\xa9 \xe2\x9c\x93", "café ✓"},
      {"text/plain;charset=utf-8", "caf\xc3\xa9 \xe2\x9c\x93", "café ✓"},
      {"STRING", "caf\xe9 3\xb0"s + '\0' + "C", "café 3°"s + '\0' + "C"},  // Latin-1
      {"TEXT", "caf\xc3\xa9", "café"},
      {"TEXT", "caf\xe9", "café"},  // not UTF-8: taken as Latin-1
  };
  auto clipboard = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.text);
    own_clipboard_elsewhere(c.bytes, c.target);
    auto read = clipboard.read_text();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, c.text);
  }
}

TEST_F(ClipboardTest, TheSelectedTextIsThePrimarySelection) {
  auto clipboard = open();
  own_clipboard_elsewhere("on the clipboard");
  // PRIMARY loses its owner while CLIPBOARD still holds text, so read_selected_text must look only
  // at PRIMARY and fail.
  XSetSelectionOwner(test_display(), atom("PRIMARY"), None, CurrentTime);
  // XSync makes the server apply the change before the handle asks. Without it the request could
  // still sit in this connection's buffer.
  XSync(test_display(), False);
  EXPECT_FALSE(clipboard.read_selected_text().ok()) << "nothing is selected";

  // With -i, xclip takes the text from its standard input. Ownership is only awaited after the
  // input is closed, not assumed at start.
  GSubprocess* xclip =
      start({"xclip", "-quiet", "-selection", "primary", "-i"},
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                             G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  ASSERT_TRUE(xclip);
  const std::string selected = "selected — not copied";
  GOutputStream* input = g_subprocess_get_stdin_pipe(xclip);
  ASSERT_TRUE(g_output_stream_write_all(input, selected.data(), selected.size(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(g_output_stream_close(input, nullptr, nullptr));
  // The read waits until PRIMARY has an owner, so it cannot race xclip taking the selection.
  ASSERT_TRUE(pump_until([] { return XGetSelectionOwner(test_display(), atom("PRIMARY")) != None; }));
  auto read = clipboard.read_selected_text();
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, selected);
  // CLIPBOARD still holds its own text after PRIMARY changed, so the two selections stay separate.
  EXPECT_EQ(clipboard.read_text().value(), "on the clipboard");
}

TEST_F(ClipboardTest, AClipboardWithoutTextReadsAsAnError) {
  auto clipboard = open();
  // Only image/png is offered. With no text target, the read fails instead of returning the PNG
  // bytes.
  own_clipboard_elsewhere("\x89PNG\r\n\x1a\n not really an image", "image/png");
  EXPECT_FALSE(clipboard.read_text().ok()) << "an image only";

  // A clipboard with no owner also reads as a failure, which keeps it distinct from a written
  // empty text.
  XSetSelectionOwner(test_display(), atom("CLIPBOARD"), None, CurrentTime);
  XSync(test_display(), False);
  EXPECT_FALSE(clipboard.read_text().ok()) << "nothing at all";
}

TEST_F(ClipboardTest, ClearEmptiesTheClipboardWhoeverOwnsIt) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard.write_text("\0marker"s).ok());
  // Clearing while this handle owns the clipboard leaves no text for either this handle or another
  // client.
  ASSERT_TRUE(clipboard.clear().ok());
  EXPECT_FALSE(clipboard.read_text().ok());
  EXPECT_EQ(read_clipboard_elsewhere(), std::nullopt);

  own_clipboard_elsewhere("someone else's");
  // Clearing also works while another client owns the clipboard: the owner becomes None, which
  // clipboard_owner() checks directly.
  ASSERT_TRUE(clipboard.clear().ok());
  EXPECT_FALSE(clipboard.read_text().ok());
  EXPECT_EQ(clipboard_owner(), ::Window(None));

  // Clearing an empty clipboard is no failure, and writing afterwards works as before.
  EXPECT_TRUE(clipboard.clear().ok());
  // A write after repeated clears takes ownership again and is served to other clients.
  ASSERT_TRUE(clipboard.write_text("again").ok());
  EXPECT_EQ(read_clipboard_elsewhere(), std::optional("again"s));
}

TEST_F(ClipboardTest, AnOwnerThatNeverAnswersDoesNotHoldTheReadForLong) {
  Display* x = test_display();
  // The test's connection owns the clipboard and never looks at the requests it gets.
  ::Window silent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  // A window on the test's connection now owns CLIPBOARD and nothing serves it. The handle's
  // request gets no SelectionNotify and must end by its own timeout.
  XSetSelectionOwner(x, atom("CLIPBOARD"), silent, CurrentTime);
  XSync(x, False);
  auto clipboard = open();
  auto started = std::chrono::steady_clock::now();
  auto read = clipboard.read_text();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(read.ok());
  EXPECT_LT(waited, 10s) << "GTK's own limit is 30 s";
  // Destroying the owner window drops its ownership, so the write below meets an unowned
  // clipboard.
  XDestroyWindow(x, silent);
  XSync(x, False);

  // The abandoned request does not disturb the next one.
  ASSERT_TRUE(clipboard.write_text("next").ok());
  EXPECT_EQ(clipboard.read_text().value(), "next");
}

// An owner of the clipboard on a connection of its own, on a thread of its own, that answers each
// request with what answer() does to it (which may be nothing at all).
class OddOwner {
 public:
  // The owner has its own display connection, so the requests sent to it are not read from the
  // fixture's connection. Ownership is taken and synced before the thread starts, so a read issued
  // right after construction finds this owner.
  explicit OddOwner(std::function<void(Display*, const XSelectionRequestEvent&)> answer)
      : display_(XOpenDisplay(nullptr)), answer_(std::move(answer)) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ makes serve() leave its loop within one 20 ms poll. The thread is joined before
  // the display is closed, because serve() uses the display until it returns.
  ~OddOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

  // Answers the request with data of this type and format (a refusal when type is None).
  static void reply(Display* x, const XSelectionRequestEvent& request, Atom type, int format,
                    const std::string& bytes) {
    // The notification names the request's requestor, selection, target and time. A property of
    // None is the refusal.
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    notify.property = None;
    // The property is written before the event is sent, so the requestor finds the data when the
    // notification arrives. The item count is bytes × 8 / format: 8 bytes in format 32 give 2
    // items.
    if (type != None) {
      XChangeProperty(x, request.requestor, request.property, type, format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size() * 8 / format));
      notify.property = request.property;
    }
    // With an empty event mask, X delivers the event to the client that created the requestor
    // window.
    XSendEvent(x, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    // The flush is needed because serve() goes back to poll next, which would leave the reply
    // sitting in Xlib's buffer.
    XFlush(x);
  }

 private:
  // Every queued event is drained before polling, because XPending may already have read events
  // into Xlib's queue, and poll on the socket would not report those. The 20 ms timeout bounds how
  // long a set stop_ goes unseen.
  void serve() {
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        // Only SelectionRequest events reach answer_. All other events are dropped.
        if (event.type == SelectionRequest) answer_(display_, event.xselectionrequest);
      }
      poll(&connection, 1, 20);
    }
  }

  // This connection is opened in the constructor and closed in the destructor.
  Display* display_;
  ::Window window_;
  std::function<void(Display*, const XSelectionRequestEvent&)> answer_;
  // The flag is atomic because the test thread writes it while the serve thread reads it.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST_F(ClipboardTest, AnOwnerThatAnswersOddlyGivesItsTextOrAnErrorWithinTheLimit) {
  auto clipboard = open();
  struct Case {
    const char* name;
    std::function<void(Display*, const XSelectionRequestEvent&)> answer;
    std::optional<std::string> text;
  };
  // The first owner sends UTF8_STRING as 32-bit integers and STRING as Latin-1, so the handle must
  // pass over the wrong type and settle on café. Each of the other owners must end in an error.
  const Case cases[] = {
      {"numbers under UTF8_STRING, the text under STRING",
       [](Display* x, const XSelectionRequestEvent& request) {
         if (request.target == XInternAtom(x, "STRING", False)) {
           OddOwner::reply(x, request, XA_STRING, 8, "caf\xe9");
         } else {
           OddOwner::reply(x, request, XA_INTEGER, 32, std::string(8, '\x7f'));
         }
       },
       "café"},
      {"an image under every target",
       [](Display* x, const XSelectionRequestEvent& request) {
         OddOwner::reply(x, request, XInternAtom(x, "image/png", False), 8, "\x89PNG");
       },
       std::nullopt},
      {"refuses everything",
       [](Display* x, const XSelectionRequestEvent& request) { OddOwner::reply(x, request, None, 8, ""); },
       std::nullopt},
      {"goes away when asked",
       [](Display* x, const XSelectionRequestEvent& request) {
         // The owner window is destroyed without any answer, and the read still has to end within
         // the 5 s bound.
         XDestroyWindow(x, request.owner);
         XFlush(x);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh owner that takes CLIPBOARD from the one before and is destroyed when
    // the iteration ends.
    OddOwner owner(c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto read = clipboard.read_text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // A failed read maps to nullopt, so one comparison checks both whether the read succeeded and
    // what text it gave.
    EXPECT_EQ(read.ok() ? std::optional(*read) : std::nullopt, c.text);
  }
}

TEST_F(ClipboardTest, AReadFromAnotherThreadNeverRunsTheMainLoopInsideItself) {
  // An owner that never answers, so the read waits its whole limit.
  OddOwner silent([](Display*, const XSelectionRequestEvent&) {});
  // The silent owner already holds CLIPBOARD when the handle opens, so the worker's read has to
  // run out its whole timeout.
  auto clipboard = open();
  std::atomic<bool> done = false;
  std::thread worker([&] {
    EXPECT_FALSE(clipboard.read_text().ok());
    done = true;
  });
  // Whatever the main loop runs meanwhile (a hotkey press, a tray click) runs at its own level, not
  // inside a loop that the read spins.
  int deepest = 0;
  // Every 2 ms this source records the deepest g_main_depth it has been dispatched at. A value of
  // 1 means only the outer loop in pump_until ran it. A read that spun a nested loop on the main
  // context would push the value to 2 or more.
  guint probe = g_timeout_add(
      2,
      [](gpointer data) -> gboolean {
        int& deepest = *static_cast<int*>(data);
        deepest = std::max(deepest, g_main_depth());
        return G_SOURCE_CONTINUE;
      },
      &deepest);
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  g_source_remove(probe);
  worker.join();
  // The probe is removed and the worker joined before the check, so deepest is no longer written.
  EXPECT_EQ(deepest, 1);
}

TEST_F(ClipboardTest, WorksFromAnotherThreadWhileTheMainLoopRuns) {
  auto clipboard = open();
  std::atomic<bool> done = false;
  std::string read;
  // The write and the read both run on the worker while the test thread pumps the main loop. read
  // is set only before done, and the worker is joined before the comparison.
  std::thread worker([&] {
    if (clipboard.write_text("\0from a worker"s).ok()) {
      auto answer = clipboard.read_text();
      if (answer.ok()) read = *answer;
    }
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(read, "\0from a worker"s);
}

}  // namespace
}  // namespace capture_test
