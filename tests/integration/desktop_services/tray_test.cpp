/*
 * Drives platform::tray against the test session: each test creates a tray with a known id, waits
 * until the watcher lists it, then reads its properties, icon and menu over the bus. The reads go
 * either through the tray_client.py tool or through direct calls made while the main loop runs,
 * since the tray answers its bus calls on the main thread. Shared helpers build the same 32 x 32
 * icon and six-item menu for every tray, and a Clicks record collects the menu events handed to
 * on_menu_event. Later tests stop or restart the watcher, hold bus names, flood group queries and
 * feed bad input, checking that the tray still registers, answers, or refuses with a readable
 * error.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "desktop_session.h"
#include "platform/tray.h"

namespace desktop_test {
namespace {

using platform::Json;
using platform::Menu;
using platform::MenuItem;
using platform::Tray;
using platform::TrayOptions;
using Kind = MenuItem::Kind;

// A 32 x 32 icon whose every byte differs from its neighbours, so that a byte-order slip shows.
const std::vector<uint8_t>& icon_rgba() {
  // Built once and kept for the process, so every tray and every check compare against the same
  // bytes. Byte i is i * 7 + 3 modulo 256, so pixel 0 is 3, 10, 17, 24 and neighbours always
  // differ by 7.
  static const std::vector<uint8_t> rgba = [] {
    std::vector<uint8_t> bytes(32 * 32 * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
  }();
  return rgba;
}

// Fields run id, label, kind, enabled, checked, as the menu test reads them back: presence-now is
// the only disabled item and toggle-pill the only checked box.
Menu sample_menu() {
  return Menu{{
      {"presence-now", "Now: Write report", Kind::Plain, false, false},
      {"presence-done", "Mark done", Kind::Plain, true, false},
      {"toggle-pill", "Hide Now pill", Kind::Check, true, true},
      {"toggle-stop-reminders", "Stop reminders", Kind::Check, true, false},
      {"capture", "Quick capture  (Ctrl/Cmd+Shift+F)", Kind::Plain, true, false},
      {"quit", "Quit Korvenwyld", Kind::Plain, true, false},
  }};
}

// count and all_on_main are atomic so the loop can wait on them from a pump_until condition.
struct Clicks {
  std::atomic<int> count{0};
  std::atomic<bool> all_on_main{true};
  std::vector<std::string> ids;  // main thread only
};

// The default argument makes a fresh Clicks per call, so a test that passes none still gets a
// handler that records into a record nobody reads. all_on_main starts true and the handler clears
// it on the first call from any other thread; nothing sets it back.
TrayOptions options(const std::string& id, std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>()) {
  TrayOptions o;
  o.id = id;
  o.icon = {32, 32, icon_rgba()};
  o.tooltip = "Now: Write report · stops 5:30 pm";
  o.title = "Write report · 5:30 pm";
  o.menu = sample_menu();
  o.on_menu_event = [clicks](platform::App& app, const std::string& item_id) {
    if (!app.on_main_thread()) clicks->all_on_main = false;
    clicks->ids.push_back(item_id);
    ++clicks->count;
  };
  return o;
}

// Throws instead of asserting because a gtest ASSERT cannot sit in a function that returns a Tray;
// gtest reports the uncaught exception as a failure of the test.
Tray create(TrayOptions o) {
  auto tray = platform::tray::create(app(), std::move(o));
  if (!tray) throw std::runtime_error("the tray was not created: " + tray.error().message);
  return *tray;
}

// The address under which the watcher lists the tray with this id, once it has registered.
std::string registered_address(const std::string& tray_id) {
  Json address;
  // try_tool keeps each unfinished attempt from failing the test; when the wait times out the
  // address stays null and the empty string answers, which every caller asserts on.
  pump_until([&] { return try_tool("tray_client.py", {"--id", tray_id, "address"}, &address); });
  return address.is_string() ? address.get<std::string>() : "";
}

Json props(const std::string& tray_id) { return run_tool("tray_client.py", {"--id", tray_id, "props"}); }
Json menu(const std::string& tray_id) { return run_tool("tray_client.py", {"--id", tray_id, "menu"}); }

// Signals that an item's connection sends, in order.
class SignalLog {
 public:
  explicit SignalLog(const std::string& address) {
    // The address is the bus name, then the object path:
    // org.kde.StatusNotifierItem-123-1/StatusNotifierItem gives the part before the first slash.
    // Signals carry the sender's unique name, so the subscription filters on the unique owner of
    // that name.
    std::string bus_name = address.substr(0, address.find('/'));
    sender_ = name_owner(bus_name);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus(), sender_.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* args,
           gpointer data) {
          // Each signal is logged as its member name followed by its arguments printed without
          // type annotations, e.g. XAyatanaNewLabel('Plan sprint', 'Plan sprint'), which is the
          // form saw() and count_of() match.
          gchar* printed = g_variant_print(args, FALSE);
          static_cast<SignalLog*>(data)->signals_.push_back(std::string(name) + printed);
          g_free(printed);
        },
        this, nullptr);
  }
  // The callback holds this, so the subscription must end with the log; a later signal would
  // otherwise write into a destroyed object.
  ~SignalLog() { g_dbus_connection_signal_unsubscribe(bus(), subscription_); }
  bool saw(const std::string& signal) const {
    return std::find(signals_.begin(), signals_.end(), signal) != signals_.end();
  }
  size_t count_of(const std::string& prefix) const {
    return std::count_if(signals_.begin(), signals_.end(),
                         [&](const auto& s) { return s.starts_with(prefix); });
  }
  const std::vector<std::string>& signals() const { return signals_; }

 private:
  std::string sender_;
  guint subscription_ = 0;
  std::vector<std::string> signals_;
};

TEST(Tray, RegistersWithTheWatcherAndShowsWhatWasSet) {
  Tray tray = create(options("tray-properties"));
  ASSERT_FALSE(registered_address("tray-properties").empty());

  Json p = props("tray-properties");
  EXPECT_EQ(p["Id"], "tray-properties");
  EXPECT_EQ(p["Title"], "Korvenwyld");
  EXPECT_EQ(p["Category"], "ApplicationStatus");
  EXPECT_EQ(p["Status"], "Active");
  EXPECT_EQ(p["ToolTip"]["title"], "Now: Write report · stops 5:30 pm");
  EXPECT_EQ(p["ToolTip"]["body"], "");
  EXPECT_EQ(p["XAyatanaLabel"], "Write report · 5:30 pm");
  EXPECT_EQ(p["XAyatanaLabelGuide"], "Write report · 5:30 pm");
  EXPECT_EQ(p["ItemIsMenu"], true);
  // The tool reports only the size of the pixel data: 32 * 32 pixels * 4 bytes = 4096.
  EXPECT_EQ(p["IconPixmap"], Json::parse(R"([{"width": 32, "height": 32, "bytes": 4096}])"));
  EXPECT_EQ(p["Menu"], "/MenuBar");

  // by_id answers a live tray for a known id and nothing for an unknown one.
  ASSERT_TRUE(platform::tray::by_id(app(), "tray-properties"));
  EXPECT_EQ(platform::tray::by_id(app(), "tray-properties")->id(), "tray-properties");
  EXPECT_FALSE(platform::tray::by_id(app(), "no-such-tray"));
}

TEST(Tray, IconIsArgbInNetworkByteOrder) {
  Tray tray = create(options("tray-icon"));
  std::string address = registered_address("tray-icon");
  ASSERT_FALSE(address.empty());
  std::string bus_name = address.substr(0, address.find('/'));
  GVariant* reply = call(bus_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), "(v)");
  ASSERT_TRUE(reply);
  GVariant* pixmaps = nullptr;
  g_variant_get(reply, "(v)", &pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  int32_t width = 0, height = 0;
  GVariant* data = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &data);
  gsize size = 0;
  // Element size 1 reads the array as raw bytes, and size receives their count.
  auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(data, &size, 1));
  ASSERT_EQ(size, icon_rgba().size());
  const auto& rgba = icon_rgba();
  // Each pixel moves from R, G, B, A to A, R, G, B: pixel 0, given as 3, 10, 17, 24, must arrive
  // as 24, 3, 10, 17.
  for (size_t i = 0; i < size; i += 4) {
    ASSERT_EQ(argb[i], rgba[i + 3]) << "alpha of pixel " << i / 4;
    ASSERT_EQ(argb[i + 1], rgba[i]) << "red of pixel " << i / 4;
    ASSERT_EQ(argb[i + 2], rgba[i + 1]) << "green of pixel " << i / 4;
    ASSERT_EQ(argb[i + 3], rgba[i + 2]) << "blue of pixel " << i / 4;
  }
  g_variant_unref(data);
  g_variant_unref(pixmaps);
  g_variant_unref(reply);
}

TEST(Tray, MenuShowsItsItemsInOrderWithTheirStates) {
  Tray tray = create(options("tray-menu"));
  ASSERT_FALSE(registered_address("tray-menu").empty());
  Json items = menu("tray-menu");
  ASSERT_EQ(items.size(), 6u);

  struct Expected {
    const char* id;
    const char* label;
    bool enabled;
    const char* toggle_type;
    int toggle_state;
  };
  // A plain item has no toggle type and state -1; a checkbox reports checkmark, with 1 when
  // checked and 0 when not.
  const Expected expected[] = {
      {"presence-now", "Now: Write report", false, "", -1},
      {"presence-done", "Mark done", true, "", -1},
      {"toggle-pill", "Hide Now pill", true, "checkmark", 1},
      {"toggle-stop-reminders", "Stop reminders", true, "checkmark", 0},
      {"capture", "Quick capture  (Ctrl/Cmd+Shift+F)", true, "", -1},
      {"quit", "Quit Korvenwyld", true, "", -1},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(items[i]["id"], expected[i].id);
    EXPECT_EQ(items[i]["label"], expected[i].label);
    EXPECT_EQ(items[i]["enabled"], expected[i].enabled);
    EXPECT_EQ(items[i]["toggle_type"], expected[i].toggle_type);
    EXPECT_EQ(items[i]["toggle_state"], expected[i].toggle_state);
    EXPECT_EQ(items[i]["visible"], true);
  }
}

TEST(Tray, UnderscoresInLabelsShowAsThemselves) {
  TrayOptions o = options("tray-underscore");
  o.menu = Menu{{{"presence-now", "Now: fix_the __init__ bug", Kind::Plain, false, false}}};
  Tray tray = create(std::move(o));
  ASSERT_FALSE(registered_address("tray-underscore").empty());
  Json items = menu("tray-underscore");
  ASSERT_EQ(items.size(), 1u);
  // The raw label on the bus doubles each underscore, since a single one there marks the next
  // letter as an access key; the tool's label undoes the doubling.
  EXPECT_EQ(items[0]["raw_label"], "Now: fix__the ____init____ bug");
  EXPECT_EQ(items[0]["label"], "Now: fix_the __init__ bug");
}

TEST(Tray, SettersFromAnyThreadChangeTheItemAndSignalIt) {
  Tray tray = create(options("tray-setters"));
  std::string address = registered_address("tray-setters");
  ASSERT_FALSE(address.empty());
  SignalLog log(address);

  // All three setters are called and joined on a worker thread; their signals and the new values
  // are then awaited while the main loop runs.
  std::thread worker([&] {
    EXPECT_TRUE(tray.set_tooltip("Now: Plan sprint"));
    EXPECT_TRUE(tray.set_title("Plan sprint"));
    EXPECT_TRUE(tray.set_menu(Menu{{{"open", "Open Korvenwyld", Kind::Plain, true, false},
                                    {"toggle-pill", "Show Now pill", Kind::Check, true, false}}}));
  });
  worker.join();
  // LayoutUpdated comes from the last of the three changes; waiting for a count of exactly one
  // also shows the new menu sent a single layout signal.
  ASSERT_TRUE(pump_until([&] { return log.count_of("LayoutUpdated") == 1; }))
      << ::testing::PrintToString(log.signals());
  EXPECT_TRUE(log.saw("NewToolTip()"));
  EXPECT_TRUE(log.saw("XAyatanaNewLabel('Plan sprint', 'Plan sprint')"));

  Json p = props("tray-setters");
  EXPECT_EQ(p["ToolTip"]["title"], "Now: Plan sprint");
  EXPECT_EQ(p["XAyatanaLabel"], "Plan sprint");
  Json items = menu("tray-setters");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["label"], "Open Korvenwyld");
  EXPECT_EQ(items[1]["label"], "Show Now pill");
  EXPECT_EQ(items[1]["toggle_state"], 0);

  // Setting what is already shown sends nothing; the next real change is the only new signal.
  EXPECT_TRUE(tray.set_tooltip("Now: Plan sprint"));
  EXPECT_TRUE(tray.set_menu(Menu{{{"open", "Open Korvenwyld", Kind::Plain, true, false},
                                  {"toggle-pill", "Show Now pill", Kind::Check, true, false}}}));
  EXPECT_TRUE(tray.set_title(""));
  // Only the empty title is a real change; the test relies on its label signal arriving after
  // anything the two repeats before it could have sent, so counts still at one show the repeats
  // signalled nothing.
  ASSERT_TRUE(pump_until([&] { return log.saw("XAyatanaNewLabel('', '')"); }));
  EXPECT_EQ(log.count_of("NewToolTip"), 1u);
  EXPECT_EQ(log.count_of("LayoutUpdated"), 1u);
}

TEST(Tray, ClicksReachTheHandlerByItemIdOnTheMainThread) {
  auto clicks = std::make_shared<Clicks>();
  Tray tray = create(options("tray-clicks", clicks));
  ASSERT_FALSE(registered_address("tray-clicks").empty());

  // A click can name an item by its label, as here, or by id or numeric id, as below; the tool
  // answers with the id it resolved.
  Json clicked = run_tool("tray_client.py", {"--id", "tray-clicks", "click", "Mark done"});
  EXPECT_EQ(clicked["id"], "presence-done");
  ASSERT_TRUE(pump_until([&] { return clicks->count == 1; }));
  run_tool("tray_client.py", {"--id", "tray-clicks", "click", "toggle-pill"});
  ASSERT_TRUE(pump_until([&] { return clicks->count == 2; }));
  EXPECT_EQ(clicks->ids, (std::vector<std::string>{"presence-done", "toggle-pill"}));
  EXPECT_TRUE(clicks->all_on_main);

  // A disabled item cannot be clicked.
  run_tool("tray_client.py", {"--id", "tray-clicks", "click", "presence-now"});
  run_tool("tray_client.py", {"--id", "tray-clicks", "click", "quit"});
  // Only the click on quit counts, so reaching three after both clicks shows the click on
  // presence-now was dropped, and waiting for the later click covers the earlier one.
  ASSERT_TRUE(pump_until([&] { return clicks->count == 3; }));
  EXPECT_EQ(clicks->ids.back(), "quit");
}

TEST(Tray, AClickOnAMenuTheHostShowedBeforeAReplacementReachesTheItemItNamed) {
  auto clicks = std::make_shared<Clicks>();
  Tray tray = create(options("tray-stale", clicks));
  ASSERT_FALSE(registered_address("tray-stale").empty());
  Json before = menu("tray-stale");
  // Answers the numeric bus id an item had in the menu read before the replacement, or -1 when no
  // item had that id.
  auto numeric_id = [&](const std::string& id) {
    for (const auto& item : before) {
      if (item["id"] == id) return item["dbus_id"].get<int>();
    }
    return -1;
  };

  // The task is gone: its two items leave, and the others move up.
  ASSERT_TRUE(tray.set_menu(Menu{{{"toggle-pill", "Hide Now pill", Kind::Check, true, true},
                                  {"quit", "Quit Korvenwyld", Kind::Plain, true, false}}}));
  ASSERT_TRUE(pump_until([&] { return menu("tray-stale").size() == 2; }));

  Json ignored;
  // presence-done no longer exists, so a click on its old numeric id must fail rather than land on
  // whatever item now stands where it stood.
  EXPECT_FALSE(try_tool("tray_client.py",
                        {"--id", "tray-stale", "click", std::to_string(numeric_id("presence-done"))},
                        &ignored));
  // quit keeps its old numeric id across the replacement, so a click from the host's stale menu
  // still reaches it.
  run_tool("tray_client.py", {"--id", "tray-stale", "click", std::to_string(numeric_id("quit"))});
  ASSERT_TRUE(pump_until([&] { return clicks->count == 1; }));
  EXPECT_EQ(clicks->ids, std::vector<std::string>{"quit"});
}

// A menu client that names an item over and over in one query gets it once: an answer as long as
// the question would keep the main loop busy and, past the bus's message limit, cost the tray its
// connection.
TEST(Tray, AGroupQueryAnswersEachItemOnceHoweverOftenItIsNamed) {
  Tray tray = create(options("tray-group"));
  std::string address = registered_address("tray-group");
  ASSERT_FALSE(address.empty());
  std::string bus_name = address.substr(0, address.find('/'));
  int toggle_pill = -1;
  for (const auto& item : menu("tray-group")) {
    if (item["id"] == "toggle-pill") toggle_pill = item["dbus_id"].get<int>();
  }

  // A million copies of one id, then -7, which names no item, and 0, the root: the reply must list
  // 0 and toggle_pill once each and leave -7 out.
  std::vector<int32_t> ids(1'000'000, toggle_pill);
  ids.push_back(-7);
  ids.push_back(0);
  // The last argument is the element size, 4 bytes for INT32.
  GVariant* asked = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(int32_t));
  std::string error;
  GVariant* reply =
      call(bus_name, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
           g_variant_new("(@ai@as)", asked, g_variant_new_strv(nullptr, 0)), "(a(ia{sv}))", &error);
  ASSERT_TRUE(reply) << error;
  GVariant* answered = g_variant_get_child_value(reply, 0);
  std::vector<int32_t> answered_ids;
  for (gsize i = 0; i < g_variant_n_children(answered); ++i) {
    int32_t id = 0;
    // Passing nullptr skips each item's properties; only the ids are compared.
    g_variant_get_child(answered, i, "(i@a{sv})", &id, nullptr);
    answered_ids.push_back(id);
  }
  g_variant_unref(answered);
  g_variant_unref(reply);
  // Sorted so that only which ids came back is checked, not their order.
  std::sort(answered_ids.begin(), answered_ids.end());
  EXPECT_EQ(answered_ids, (std::vector<int32_t>{0, toggle_pill}));
  // A property read after the huge query shows the tray still answers on the bus.
  EXPECT_EQ(props("tray-group")["Id"], "tray-group");
}

// The names of this process's items on the bus, whether or not a watcher knows them.
std::vector<std::string> own_item_names() {
  GVariant* reply = g_dbus_connection_call_sync(
      bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> names;
  if (!reply) return names;
  // Item names take the form org.kde.StatusNotifierItem-<pid>-<n>; keeping only this process's pid
  // leaves out items of other processes on the shared bus.
  std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(reply, "(as)", &iter);
  // The &s format borrows each string from the reply rather than copying it, so names are copied
  // into the vector before the reply is freed.
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (std::string_view(name).starts_with(prefix)) names.push_back(name);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

TEST(Tray, StaysReadableWithoutAWatcherAndRegistersWhenOneAppears) {
  app();
  stop_watcher();
  Tray tray = create(options("tray-late-watcher"));
  std::string found;
  // With no watcher running, the tray is found by reading the props of each of this process's item
  // names; the watcher started next must then list it under that same name.
  for (const std::string& name : own_item_names()) {
    Json p;
    if (try_tool("tray_client.py", {"--item", name, "props"}, &p) && p["Id"] == "tray-late-watcher")
      found = name;
  }
  // Started before the assertion so that a failure does not leave the following tests without a
  // watcher.
  start_watcher();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(registered_address("tray-late-watcher"), found + "/StatusNotifierItem");
}

// Whether the watcher lists the tray with this id as one of this process's items.
bool registered_as_own_item(const std::string& tray_id) {
  const std::string address = registered_address(tray_id);
  for (const std::string& name : own_item_names()) {
    if (address == name + "/StatusNotifierItem") return true;
  }
  // ADD_FAILURE rather than an ASSERT, because this helper answers a bool.
  ADD_FAILURE() << "the watcher does not list the tray: " << address;
  return false;
}

// At sign-in the tray may come up before the desktop's watcher is ready to take it.
TEST(Tray, RegistersWithAWatcherThatServesOnlyAMomentAfterTakingItsName) {
  app();
  stop_watcher();
  start_watcher({"--serve-after", "3"});
  Tray tray = create(options("tray-watcher-not-ready"));
  EXPECT_TRUE(registered_as_own_item("tray-watcher-not-ready"));
}

TEST(Tray, StartsAWatcherThatTheBusStartsOnDemand) {
  app();
  stop_watcher();
  start_watcher_on_demand();
  Tray tray = create(options("tray-watcher-on-demand"));
  // Asked before anything else could ask the bus for the watcher.
  EXPECT_TRUE(pump_until([] { return !name_owner("org.kde.StatusNotifierWatcher").empty(); }, 10s));
  EXPECT_TRUE(registered_as_own_item("tray-watcher-on-demand"));
}

// A long list of wanted property names is read in time that grows with its length: read the way
// that grows with its square, it held the main loop for minutes and the client's call timed out.
TEST(Tray, AGroupQueryWithAFloodOfPropertyNamesIsAnswered) {
  Tray tray = create(options("tray-names"));
  std::string address = registered_address("tray-names");
  ASSERT_FALSE(address.empty());
  std::string bus_name = address.substr(0, address.find('/'));

  // 400,000 names the menu does not know, then label at the end; GetLayout gets them with the root
  // and depth -1, GetGroupProperties with the root alone.
  std::vector<const char*> names(400'000, "x-unknown");
  names.push_back("label");
  const int32_t root = 0;
  for (const char* method : {"GetGroupProperties", "GetLayout"}) {
    SCOPED_TRACE(method);
    GVariant* wanted = g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
    GVariant* args =
        std::string_view(method) == "GetLayout"
            ? g_variant_new("(ii@as)", root, -1, wanted)
            : g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &root, 1, 4), wanted);
    std::string error;
    // A null reply type accepts whatever the tray answers; only that the call succeeds is checked.
    GVariant* reply = call(bus_name, "/MenuBar", "com.canonical.dbusmenu", method, args, nullptr, &error);
    ASSERT_TRUE(reply) << error;
    g_variant_unref(reply);
  }
}

// Names of the usual form are not reserved: a program in another process-id namespace on the same
// bus may hold the one this process would take.
TEST(Tray, StartsWhenAnotherProgramHoldsItsBusName) {
  app();
  // Takes the names with suffixes 1 to 32 that this process's items would use; flag 4 asks not to
  // be queued for a name, and the reply is not inspected.
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  std::vector<std::string> held;
  for (int n = 1; n <= 32; ++n) {
    GVariant* reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
             g_variant_new("(su)", (prefix + std::to_string(n)).c_str(), 4u), "(u)");
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    held.push_back(prefix + std::to_string(n));
  }

  // Called directly rather than through create(), so a refusal shows its message in the assertion
  // instead of as an exception.
  auto tray = platform::tray::create(app(), options("tray-name-held"));
  ASSERT_TRUE(tray) << tray.error().message;
  EXPECT_FALSE(registered_address("tray-name-held").empty());
  EXPECT_EQ(props("tray-name-held")["Id"], "tray-name-held");

  // The names belong to the test's own bus connection, so they stay held for later tests until
  // released here.
  for (const std::string& name : held) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", name.c_str()), "(u)");
    if (reply) g_variant_unref(reply);
  }
}

TEST(Tray, ActivationsLeaveTheMenuToTheHost) {
  Tray tray = create(options("tray-activate"));
  std::string address = registered_address("tray-activate");
  ASSERT_FALSE(address.empty());
  std::string bus_name = address.substr(0, address.find('/'));

  struct Case {
    const char* method;
    // A function pointer rather than a value, so each call gets a variant made at that moment.
    GVariant* (*args)();
    bool succeeds;
  };
  // Activate and ContextMenu are expected to fail, leaving the host to show the menu itself;
  // SecondaryActivate and Scroll are expected to succeed, and only that is checked.
  const Case cases[] = {
      {"Activate", [] { return g_variant_new("(ii)", 10, 10); }, false},
      {"ContextMenu", [] { return g_variant_new("(ii)", 10, 10); }, false},
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 10); }, true},
      {"Scroll", [] { return g_variant_new("(is)", 1, "vertical"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string error;
    GVariant* reply = call(bus_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method, c.args(),
                           nullptr, &error);
    EXPECT_EQ(reply != nullptr, c.succeeds) << error;
    if (reply) g_variant_unref(reply);
  }
}

TEST(Tray, RefusesBadInputWithAClearError) {
  const std::string bad_utf8 = "Now: \xff\xfe";
  struct Case {
    const char* name;
    std::vector<MenuItem> items;
    const char* error;
  };
  const Case cases[] = {
      {"empty id", {{"", "Label"}}, "needs an id"},
      {"duplicate id", {{"open", "Open"}, {"open", "Open again"}}, "two items with the id \"open\""},
      {"label not UTF-8", {{"presence-now", bad_utf8}}, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad menu must be refused both by make_menu and when it reaches create inside
    // TrayOptions, with the same message for make_menu.
    auto made = platform::tray::make_menu(app(), c.items);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find(c.error), std::string::npos) << made.error().message;
    TrayOptions o = options(std::string("tray-bad-") + c.name);
    o.menu.items = c.items;
    EXPECT_FALSE(platform::tray::create(app(), o));
  }
  EXPECT_FALSE(platform::tray::make_item(app(), {"", "Label"}));
  auto item = platform::tray::make_item(app(), {"capture", "Quick capture", Kind::Check, true, true});
  ASSERT_TRUE(item);
  // A valid item comes back from make_item equal to what was given.
  EXPECT_EQ(*item, (MenuItem{"capture", "Quick capture", Kind::Check, true, true}));

  // An empty tray id is refused; so is a 32 x 31 icon, whose 4096 bytes differ from the 32 * 31 *
  // 4 = 3968 its size needs.
  EXPECT_FALSE(platform::tray::create(app(), options("")));
  TrayOptions wrong_icon = options("tray-bad-icon");
  wrong_icon.icon = {32, 31, icon_rgba()};
  EXPECT_FALSE(platform::tray::create(app(), wrong_icon));

  Tray tray = create(options("tray-bad-setters"));
  EXPECT_FALSE(tray.set_tooltip(bad_utf8));
  EXPECT_FALSE(tray.set_title(bad_utf8));
  // The refused setters leave the tray alive, which the next create with the same id shows by
  // failing with exists already.
  EXPECT_FALSE(tray.set_menu(Menu{{{"open", "Open"}, {"open", "Open"}}}));

  auto again = platform::tray::create(app(), options("tray-bad-setters"));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("exists already"), std::string::npos);
  // The refused trays left nothing behind.
  EXPECT_FALSE(platform::tray::by_id(app(), "tray-bad-icon"));
  // tray-bad-icon was refused above, so its id must still be free.
  EXPECT_TRUE(platform::tray::create(app(), options("tray-bad-icon")));
}

TEST(Tray, CreationFailsClearlyWithoutASessionBus) {
  app();
  // The real address is saved and put back right after create, before any assertion can end the
  // test early; a later test would otherwise connect to a path that cannot exist.
  std::string address = getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvenwyld-test-bus", 1);
  auto tray = platform::tray::create(app(), options("tray-no-bus"));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ASSERT_FALSE(tray);
  EXPECT_NE(tray.error().message.find("no session bus"), std::string::npos) << tray.error().message;
  // The id is free again once the bus is back.
  EXPECT_TRUE(platform::tray::create(app(), options("tray-no-bus")));
}

}  // namespace
}  // namespace desktop_test
