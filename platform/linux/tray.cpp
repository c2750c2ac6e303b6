// The tray as a StatusNotifierItem on the session bus, with its menu over dbusmenu. Each tray has a
// connection of its own, so the item and its menu sit at the usual paths under one bus name.
#include "platform/tray.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <gio/gio.h>

#include "main_thread.h"
#include "platform/app.h"
#include "tray_menu.h"

namespace platform {
namespace {

// The item and its menu are exported on the tray's own connection. The Menu property returns
// kMenuPath, so the host finds the menu under the same bus name.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// item_property answers only names listed here; GDBus rejects any other name before
// on_get_property is called.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Activate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Scroll">
      <arg type="i" name="delta" direction="in"/>
      <arg type="s" name="orientation" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg type="s" name="status"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg type="s" name="label"/>
      <arg type="s" name="guide"/>
    </signal>
  </interface>
</node>)xml";

// Shared by every tray in the process, so two trays never get the same name. For example, the
// second tray created by process 1234 is named "org.kde.StatusNotifierItem-1234-2".
std::atomic<int> tray_count{0};

}  // namespace

// A tray is shared by its Tray handles and the registry. The bus callbacks hold only weak
// references to it, so being exported does not keep it alive.
struct TrayImpl {
  std::string id;
  std::string item_title;  // the product name
  // Taken from menu_on_left_click. When it is true, Activate is answered as a request to open the
  // menu.
  bool item_is_menu = true;
  uint32_t icon_width = 0, icon_height = 0;
  std::vector<uint8_t> icon_argb;  // ARGB32, network byte order
  // Starts as the well-known name built in create. put_on_bus replaces it with the connection's
  // unique name when the well-known name cannot be taken.
  std::string bus_name;

  // Main thread only once the tray is on the bus.
  std::string tooltip;
  std::string label;
  // The export holds its own reference to the same ExportedMenu.
  std::shared_ptr<linux_backend::tray_menu::ExportedMenu> menu;
  GDBusConnection* bus = nullptr;
  guint item_registration = 0;
  guint menu_registration = 0;
  // Zero until put_on_bus starts watching for a watcher.
  guint watcher_watch = 0;
  std::string watcher_owner;  // the unique name of the watcher there now, "" without one

  // A tray whose connection was never made has nothing to undo. Closing the connection makes the
  // bus drop every name it held.
  ~TrayImpl() {
    if (!bus) return;
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (item_registration) g_dbus_connection_unregister_object(bus, item_registration);
    if (menu_registration) g_dbus_connection_unregister_object(bus, menu_registration);
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }
};

namespace {

// The trays of one application, by id. A null entry is a tray being created.
struct TrayRegistry {
  // Guards trays, which create and by_id may use from different threads.
  std::mutex mutex;
  // std::less<> lets by_id look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<TrayImpl>, std::less<>> trays;
};

// The length is passed explicitly, so a string with an embedded NUL fails validation and later
// c_str() uses cannot cut it short. An empty string passes.
Status check_text(const std::string& text, const char* what) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return make_error(std::string("the tray ") + what + " is not valid UTF-8");
  }
  return {};
}

Status check_item(const MenuItem& item) {
  // An empty label is allowed; an empty id is not.
  if (item.id.empty()) return make_error("a menu item needs an id");
  if (Status s = check_text(item.id, "menu item id"); !s) return s;
  return check_text(item.label, ("label of menu item \"" + item.id + "\"").c_str());
}

Status check_menu(const std::vector<MenuItem>& items) {
  // The views point into items, which stays unchanged for the whole loop.
  std::set<std::string_view> seen;
  for (const MenuItem& item : items) {
    if (Status s = check_item(item); !s) return s;
    // Duplicate ids are refused because the menu numbers its items by string id, so two items with
    // one id would share one numeric id.
    if (!seen.insert(item.id).second)
      return make_error("the menu has two items with the id \"" + item.id + "\"");
  }
  return {};
}

// One pixmap, the tray icon, is sent in the a(iiay) shape: width, height, then the ARGB bytes.
GVariant* pixmaps(const TrayImpl& tray) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  GVariant* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, tray.icon_argb.data(), tray.icon_argb.size(), 1);
  g_variant_builder_add(&builder, "(ii@ay)", static_cast<int32_t>(tray.icon_width),
                        static_cast<int32_t>(tray.icon_height), bytes);
  return g_variant_builder_end(&builder);
}

// An empty a(iiay), used for the overlay and attention icons.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Returns a new floating value for a property name, or nullptr for a name it does not serve.
GVariant* item_property(const TrayImpl& tray, std::string_view name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray.id.c_str());
  if (name == "Title") return g_variant_new_string(tray.item_title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(tray);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // The fields are icon name, icon pixmap, title and description; only the pixmap and the tooltip
  // text are filled in.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(tray), tray.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(tray.item_is_menu);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // The label and its guide are the same text.
  if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide")
    return g_variant_new_string(tray.label.c_str());
  if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  return nullptr;
}

using TrayRef = std::weak_ptr<TrayImpl>;

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                          GError** error, gpointer user_data) {
  // A tray that is already gone has no values, so the read fails as an unknown property.
  auto tray = static_cast<TrayRef*>(user_data)->lock();
  GVariant* value = tray ? item_property(*tray, property) : nullptr;
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

// The host opens the menu from the Menu property itself. A host that asks the item to open it
// instead (ContextMenu, or Activate while the item is a menu) hears that it is there; the other
// activations have nothing to do.
void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
  auto tray = static_cast<TrayRef*>(user_data)->lock();
  std::string_view name = method;
  // Without a live tray only ContextMenu counts as opening the menu, so Activate then gets an
  // empty reply.
  bool opens_menu = name == "ContextMenu" || (name == "Activate" && tray && tray->item_is_menu);
  if (opens_menu) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                          "the item's menu is at its Menu property");
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// A null destination broadcasts the signal. Hosts answer NewToolTip by reading the property again.
void emit_item_signal(const TrayImpl& tray, const char* signal, GVariant* parameters = nullptr) {
  g_dbus_connection_emit_signal(tray.bus, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
}

// A watcher may take its name a moment before it serves its object, and then refuses the first
// registration; it is asked again while it is the one holding the name.
constexpr int kRegisterAttempts = 20;
constexpr guint kRegisterRetryMs = 500;

// One registration attempt. owner names the watcher it is aimed at, and attempt counts the
// failures so far.
struct Registration {
  TrayRef tray;
  std::string owner;
  int attempt;
};

void register_with(std::unique_ptr<Registration> registration);

void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that register_with released to the call.
  std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // A watcher that is only slow to answer has the call, and gets no second one.
  const bool slow = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_error_free(error);
  auto tray = registration->tray.lock();
  // Retries stop when the tray is gone, when the call only timed out, or when another watcher now
  // holds the name, since its appearance started a chain of its own. attempt starts at 0 and
  // reaches 20 after the 20th failure, so at most 20 calls are made, 19 waits of 500 ms apart,
  // about 9.5 seconds.
  if (!tray || slow || tray->watcher_owner != registration->owner ||
      ++registration->attempt >= kRegisterAttempts) {
    return;
  }
  // A lambda that captures nothing converts to the plain function pointer that g_timeout_add
  // takes; the Registration is its data.
  g_timeout_add(
      kRegisterRetryMs,
      [](gpointer data) {
        register_with(std::unique_ptr<Registration>(static_cast<Registration*>(data)));
        return G_SOURCE_REMOVE;
      },
      registration.release());
}

void register_with(std::unique_ptr<Registration> registration) {
  auto tray = registration->tray.lock();
  if (!tray || tray->watcher_owner != registration->owner) return;
  // The pointer passes to on_registered, which takes ownership of it again.
  Registration* pending = registration.release();
  // The name registered is tray->bus_name, which may be the connection's unique name.
  g_dbus_connection_call(tray->bus, pending->owner.c_str(), "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", tray->bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, pending);
}

// Called whenever a watcher takes the name. The owner is recorded before register_with checks it,
// and each appearance starts again at attempt 0.
void register_with_watcher(GDBusConnection*, const char*, const char* owner, gpointer user_data) {
  auto tray = static_cast<TrayRef*>(user_data)->lock();
  if (!tray) return;
  tray->watcher_owner = owner;
  register_with(std::make_unique<Registration>(Registration{*static_cast<TrayRef*>(user_data), owner, 0}));
}

void forget_watcher(GDBusConnection*, const char*, gpointer user_data) {
  // With no owner recorded, a pending retry finds a mismatch and ends.
  if (auto tray = static_cast<TrayRef*>(user_data)->lock()) tray->watcher_owner.clear();
}

// Each registration and each name watch gets its own heap weak reference, which GLib frees through
// free_ref.
gpointer new_ref(const std::shared_ptr<TrayImpl>& tray) { return new TrayRef(tray); }
void free_ref(gpointer data) { delete static_cast<TrayRef*>(data); }

std::string take_message(GError* error) {
  // A null error yields "unknown error".
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

GDBusInterfaceInfo* item_interface_info() {
  // Parsed once for the process; the XML is a fixed constant, so no parse error is collected.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, kItemInterface);
}

// Connects, exports the item and its menu, takes the bus name and starts looking for a watcher.
// Main thread: the bus calls are dispatched to the thread that registers the objects.
Status put_on_bus(const std::shared_ptr<TrayImpl>& tray) {
  // Each early return leaves what was already made in the tray. The caller then drops the tray,
  // and TrayImpl's destructor undoes that work.
  GError* error = nullptr;
  // A private connection is opened instead of the shared session bus, so this tray can own a name
  // and its object paths by itself.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return make_error("no session bus for the tray: " + take_message(error));
  // MESSAGE_BUS_CONNECTION makes GLib register with the bus daemon, which gives the connection its
  // unique name.
  tray->bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!tray->bus) return make_error("no session bus for the tray: " + take_message(error));

  // GDBus keeps a pointer to the vtable, so it must outlive every registration.
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  tray->item_registration = g_dbus_connection_register_object(tray->bus, kItemPath, item_interface_info(),
                                                              &vtable, new_ref(tray), free_ref, &error);
  if (!tray->item_registration) {
    return make_error("the tray could not be put on the session bus: " + take_message(error));
  }
  // The menu is exported before the name is taken, so a watcher that sees the name can already
  // read both objects.
  auto menu = linux_backend::tray_menu::export_menu(tray->bus, kMenuPath, tray->menu);
  if (!menu) return menu.error();
  tray->menu_registration = *menu;

  GVariant* reply = g_dbus_connection_call_sync(
      tray->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", tray->bus_name.c_str(), 4u /* no queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // The reply type is given, so a reply that is not (u) also ends up here.
  if (!reply) return make_error("the tray's bus name could not be taken: " + take_message(error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // A program in another process-id namespace may hold the same name; the connection's own name
  // serves the watcher as well.
  if (answer != 1 /* primary owner */) tray->bus_name = g_dbus_connection_get_unique_name(tray->bus);

  // Registers now when a watcher is there, and again whenever one appears. A desktop whose watcher
  // the bus starts on demand has it started now.
  tray->watcher_watch =
      g_bus_watch_name_on_connection(tray->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                     register_with_watcher, forget_watcher, new_ref(tray), free_ref);
  return {};
}

}  // namespace

// The id never changes after create, so it is read without a lock.
const std::string& Tray::id() const { return impl_->id; }

Status Tray::set_tooltip(const std::string& tooltip) {
  // Validation happens on the caller's thread, so errors come back at once. The fields are changed
  // on the main thread, where the bus reads them.
  if (Status s = check_text(tooltip, "tooltip"); !s) return s;
  linux_backend::post_to_main([impl = impl_, tooltip] {
    // An unchanged tooltip sends no signal.
    if (impl->tooltip == tooltip) return;
    impl->tooltip = tooltip;
    emit_item_signal(*impl, "NewToolTip");
  });
  return {};
}

// The title feeds the Ayatana label, not the Title property, which stays the product name.
Status Tray::set_title(const std::string& title) {
  if (Status s = check_text(title, "title"); !s) return s;
  linux_backend::post_to_main([impl = impl_, title] {
    if (impl->label == title) return;
    impl->label = title;
    emit_item_signal(*impl, "XAyatanaNewLabel", g_variant_new("(ss)", title.c_str(), title.c_str()));
  });
  return {};
}

Status Tray::set_menu(Menu menu) {
  // Checked before posting, so a bad menu returns an error at once. replace then ignores a menu
  // whose items equal the current ones.
  if (Status s = check_menu(menu.items); !s) return s;
  linux_backend::post_to_main([impl = impl_, menu = std::move(menu)]() mutable {
    linux_backend::tray_menu::replace(impl->bus, kMenuPath, *impl->menu, std::move(menu));
  });
  return {};
}

namespace tray {

// Only validates the item; the App is not used.
Result<MenuItem> make_item(App&, MenuItem item) {
  if (Status s = check_item(item); !s) return s.error();
  return item;
}

Result<Menu> make_menu(App&, std::vector<MenuItem> items) {
  if (Status s = check_menu(items); !s) return s.error();
  return Menu{std::move(items)};
}

// Validates everything, reserves the id, builds the tray, puts it on the bus on the main thread
// and only then publishes it in the registry.
Result<Tray> create(App& app, TrayOptions options) {
  if (options.id.empty()) return make_error("a tray needs an id");
  if (Status s = check_menu(options.menu.items); !s) return s.error();
  if (Status s = check_text(options.tooltip, "tooltip"); !s) return s.error();
  if (Status s = check_text(options.title, "title"); !s) return s.error();
  const Icon& icon = options.icon;
  // The pixel data must be exactly 4 bytes per pixel; for example, a 16 x 16 icon needs 1024
  // bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return make_error("the tray icon is not a " + std::to_string(icon.width) + " x " +
                      std::to_string(icon.height) + " RGBA image");
  }

  auto& registry = app.manage<TrayRegistry>();
  {
    std::lock_guard lock(registry.mutex);
    // The null placeholder reserves the id while the tray is built, so a second create with the
    // same id fails, and by_id does not return the unfinished tray.
    if (!registry.trays.emplace(options.id, nullptr).second) {
      return make_error("a tray with the id \"" + options.id + "\" exists already");
    }
  }

  auto tray = std::make_shared<TrayImpl>();
  tray->id = options.id;
  tray->item_title = app.context().config.product_name;
  tray->item_is_menu = options.menu_on_left_click;
  tray->icon_width = icon.width;
  tray->icon_height = icon.height;
  tray->icon_argb.resize(icon.rgba.size());
  // Each RGBA pixel is reordered to ARGB; for example, the bytes 10, 20, 30, 255 become 255, 10,
  // 20, 30.
  for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    tray->icon_argb[i] = icon.rgba[i + 3];
    tray->icon_argb[i + 1] = icon.rgba[i];
    tray->icon_argb[i + 2] = icon.rgba[i + 1];
    tray->icon_argb[i + 3] = icon.rgba[i + 2];
  }
  tray->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++tray_count);
  tray->tooltip = std::move(options.tooltip);
  tray->label = std::move(options.title);
  tray->menu = std::make_shared<linux_backend::tray_menu::ExportedMenu>();
  tray->menu->menu = std::move(options.menu);
  // The app is held weakly, so the exported menu does not keep it alive. Once the app is gone, or
  // when there is no handler, clicks are ignored.
  tray->menu->on_click = [app_ref = std::weak_ptr<AppImpl>(app.impl()),
                          handler = std::move(options.on_menu_event)](const std::string& item_id) {
    auto impl = app_ref.lock();
    if (!impl || !handler) return;
    App owner(impl);
    handler(owner, item_id);
  };

  // A tray that did not make it onto the bus is taken apart on the main thread too.
  Status placed = linux_backend::call_on_main([&] {
    Status s = put_on_bus(tray);
    if (!s) tray.reset();
    return s;
  });
  std::lock_guard lock(registry.mutex);
  if (!placed) {
    // Removing the placeholder frees the id for a later create.
    registry.trays.erase(options.id);
    return placed.error();
  }
  // The finished tray replaces its placeholder.
  registry.trays[tray->id] = tray;
  return Tray(tray);
}

std::optional<Tray> by_id(App& app, std::string_view id) {
  // state gives null when this app has never created a tray.
  auto* registry = app.state<TrayRegistry>();
  if (!registry) return std::nullopt;
  std::lock_guard lock(registry->mutex);
  auto it = registry->trays.find(id);
  // A placeholder counts as absent.
  if (it == registry->trays.end() || !it->second) return std::nullopt;
  return Tray(it->second);
}

}  // namespace tray
}  // namespace platform
