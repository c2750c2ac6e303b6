/*
 * Serves a tray's menu over dbusmenu as a flat list of items under one root whose id is 0.
 * export_menu numbers the items and registers the object. Each incoming call then reads the shared
 * ExportedMenu through the registration's own shared_ptr copy and builds its reply from the
 * current items. replace swaps in a new menu, keeps the numbers of ids seen before and announces
 * the change with a new revision. Click events are collected while the call is answered, and the
 * menu's handler runs only after the reply has been queued.
 */
#include "tray_menu.h"

#include <algorithm>
#include <span>
#include <vector>

namespace platform::linux_backend::tray_menu {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr int32_t kRootId = 0;

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the process; a function-local static is initialised only
// once, even when several threads reach it.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, kInterface);
}

// Only the current items are searched. A numeric id that belonged to a removed item stays in
// numeric_ids but is reported as unknown here.
const MenuItem* item_by_numeric_id(const ExportedMenu& exported, int32_t numeric_id) {
  for (const MenuItem& item : exported.menu.items) {
    auto it = exported.numeric_ids.find(item.id);
    if (it != exported.numeric_ids.end() && it->second == numeric_id) return &item;
  }
  return nullptr;
}

// The root, 0, is always known, even when the menu has no items.
bool knows(const ExportedMenu& exported, int32_t numeric_id) {
  return numeric_id == kRootId || item_by_numeric_id(exported, numeric_id) != nullptr;
}

// The properties of an item (or of the root when item is null), limited to the wanted names when any
// are given.
GVariant* properties(const MenuItem* item, std::span<const char* const> wanted) {
  // A null or empty list of wanted names selects every property.
  auto wants = [&](const char* name) {
    return wanted.empty() ||
           std::any_of(wanted.begin(), wanted.end(), [&](const char* w) { return g_strcmp0(w, name) == 0; });
  };
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // A value that is not wanted is still floating. Sinking and then unreferencing it frees it
  // instead of leaking it.
  auto add = [&](const char* name, GVariant* value) {
    if (wants(name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  // The root carries only children-display, which tells the host that it has a submenu.
  if (!item) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
  }
  // escape_label doubles each underscore, so the host shows the text as written instead of reading
  // the underscores as mnemonics.
  add("label", g_variant_new_string(escape_label(item->label).c_str()));
  add("enabled", g_variant_new_boolean(item->enabled));
  add("visible", g_variant_new_boolean(true));
  if (item->kind == MenuItem::Kind::Check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(item->checked ? 1 : 0));
  }
  // The string id travels with its numeric id, so a host can read the caller's own id.
  add("x-korvenwyld-id", g_variant_new_string(item->id.c_str()));
  return g_variant_builder_end(&builder);
}

// Every item is a leaf, so it is given an empty child list.
GVariant* no_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }

// Builds the layout tree in the (ia{sv}av) shape. The recursion depth only decides whether the
// root lists its items: 0 lists none, and any other value, -1 included, lists all of them.
GVariant* layout(const ExportedMenu& exported, int32_t parent, int32_t depth,
                 std::span<const char* const> wanted) {
  // A non-root parent is an item, which has no children, so its node is returned on its own. The
  // caller has already checked with knows that the item exists.
  if (parent != kRootId) {
    return g_variant_new("(i@a{sv}@av)", parent, properties(item_by_numeric_id(exported, parent), wanted),
                         no_children());
  }
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    for (const MenuItem& item : exported.menu.items) {
      // at() cannot throw here, because assign_numeric_ids has given every current item a number.
      int32_t id = exported.numeric_ids.at(item.id);
      g_variant_builder_add(&children, "v",
                            g_variant_new("(i@a{sv}@av)", id, properties(&item, wanted), no_children()));
    }
  }
  return g_variant_new("(i@a{sv}av)", kRootId, properties(nullptr, wanted), &children);
}

// The callers take the wanted names as "@as" rather than "^a&s": a format that borrows strings makes
// GLib flatten the whole message first, and it then reaches each name of the flattened list in time
// that grows with its place, so a long list took time that grew with its square.
std::span<const char* const> names_of(const char* const* names) {
  // A null vector gives an empty span, which properties reads as "all".
  size_t count = names ? g_strv_length(const_cast<char**>(names)) : 0;
  return {names, count};
}

void return_unknown(GDBusMethodInvocation* invocation, int32_t numeric_id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu item with id %d", numeric_id);
}

// Only a "clicked" event on an enabled item is a click.
void collect_click(const ExportedMenu& exported, int32_t numeric_id, const char* event_id,
                   std::vector<std::string>& clicked) {
  // An event on an unknown or disabled item, or any event other than "clicked", adds nothing.
  const MenuItem* item = item_by_numeric_id(exported, numeric_id);
  if (item && item->enabled && g_strcmp0(event_id, "clicked") == 0) clicked.push_back(item->id);
}

void deliver(const ExportedMenu& exported, const std::vector<std::string>& clicked) {
  // The handler may replace the menu, so it gets copies of the ids and of itself.
  auto on_click = exported.on_click;
  for (const std::string& id : clicked) on_click(id);
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  // user_data is the heap shared_ptr that the registration owns, so the menu stays alive for as
  // long as the object is exported.
  const ExportedMenu& exported = **static_cast<std::shared_ptr<ExportedMenu>*>(user_data);
  std::string_view name = method;

  if (name == "GetLayout") {
    int32_t parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    // The strings are borrowed from names. The array is freed with g_free before names is
    // unreferenced, because the strings live inside names.
    const char** wanted = g_variant_get_strv(names, nullptr);
    if (knows(exported, parent)) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", exported.revision,
                                                          layout(exported, parent, depth, names_of(wanted))));
    } else {
      return_unknown(invocation, parent);
    }
    g_free(wanted);
    g_variant_unref(names);
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    const char** wanted = g_variant_get_strv(names, nullptr);
    gsize count = 0;
    auto* fixed = static_cast<const int32_t*>(g_variant_get_fixed_array(ids, &count, sizeof(int32_t)));
    std::span<const int32_t> requested(fixed, count);
    // Each item is answered once, however often it is named, so the answer is never longer than the
    // menu; no ids at all ask for every item.
    auto asked = [&](int32_t id) {
      // Each lookup is a linear scan of the requested ids.
      return std::find(requested.begin(), requested.end(), id) != requested.end();
    };
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    // The root is included only when 0 is named, so an empty request returns the items without the
    // root.
    if (asked(kRootId))
      g_variant_builder_add(&result, "(i@a{sv})", kRootId, properties(nullptr, names_of(wanted)));
    for (const MenuItem& item : exported.menu.items) {
      int32_t id = exported.numeric_ids.at(item.id);
      if (requested.empty() || asked(id)) {
        g_variant_builder_add(&result, "(i@a{sv})", id, properties(&item, names_of(wanted)));
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    g_variant_unref(ids);
    g_free(wanted);
    g_variant_unref(names);
  } else if (name == "GetProperty") {
    int32_t id = 0;
    const char* property = nullptr;
    // "&s" borrows the name from parameters, which stays valid for the whole call.
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* value = nullptr;
    if (knows(exported, id)) {
      const char* const wanted[] = {property};
      // The one-name list limits the dictionary to that property. A property the item lacks, such
      // as toggle-state on a plain item, is then missing from the lookup.
      GVariant* found = properties(item_by_numeric_id(exported, id), wanted);
      value = g_variant_lookup_value(found, property, nullptr);
      g_variant_unref(g_variant_ref_sink(found));
    }
    if (value) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s on menu item %d", property, id);
    }
  } else if (name == "Event") {
    int32_t id = 0;
    const char* event_id = nullptr;
    // Only the id and the event name are read; the data and the timestamp are ignored.
    g_variant_get_child(parameters, 0, "i", &id);
    g_variant_get_child(parameters, 1, "&s", &event_id);
    if (!knows(exported, id)) {
      return_unknown(invocation, id);
      return;
    }
    std::vector<std::string> clicked;
    collect_click(exported, id, event_id, clicked);
    // The reply is queued before the handler runs, so a slow handler does not hold back the host's
    // answer.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    deliver(exported, clicked);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    size_t total = g_variant_iter_n_children(events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    size_t error_count = 0;
    std::vector<std::string> clicked;
    int32_t id = 0;
    const char* event_id = nullptr;
    // Borrowed strings are released at each loop step; event_id is read only inside the loop.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (knows(exported, id)) {
        collect_click(exported, id, event_id, clicked);
      } else {
        g_variant_builder_add(&errors, "i", id);
        ++error_count;
      }
    }
    g_variant_iter_free(events);
    // An empty list of events gets an empty error list. Only a non-empty list in which every id is
    // unknown fails as a whole; for example, 3 events with 3 unknown ids fail, while 3 events with
    // 2 unknown ids succeed.
    if (total > 0 && error_count == total) {
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "none of the menu items exist");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    deliver(exported, clicked);
  } else if (name == "AboutToShow") {
    int32_t id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (knows(exported, id)) {
      // The menu is never built lazily, so no update is ever needed.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {
      return_unknown(invocation, id);
    }
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    gsize count = 0;
    auto* fixed = static_cast<const int32_t*>(g_variant_get_fixed_array(ids, &count, sizeof(int32_t)));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < count; ++i) {
      if (!knows(exported, fixed[i])) g_variant_builder_add(&errors, "i", fixed[i]);
    }
    g_variant_unref(ids);
    // updatesNeeded is always empty; only unknown ids are listed, in idErrors.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// The values are the same for every menu, so user_data is not read.
GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                          GError** error, gpointer) {
  std::string_view name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// An id that is already numbered keeps its number, and a new id takes next_numeric_id, which then
// advances. For example, with next_numeric_id at 5, an existing item "a" numbered 3 and a new item
// "c", "a" stays 3, "c" becomes 5 and next_numeric_id becomes 6. Entries are never erased here, so
// no number is reused.
void assign_numeric_ids(ExportedMenu& exported) {
  for (const MenuItem& item : exported.menu.items) {
    if (exported.numeric_ids.emplace(item.id, exported.next_numeric_id).second) ++exported.next_numeric_id;
  }
}

}  // namespace

// For example, "Save_as" becomes "Save__as"; other characters are copied unchanged.
std::string escape_label(const std::string& label) {
  std::string escaped;
  escaped.reserve(label.size());
  for (char c : label) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

Result<guint> export_menu(GDBusConnection* bus, const char* path, std::shared_ptr<ExportedMenu> menu) {
  // Numbers are assigned before registering, so the first GetLayout already finds every item.
  assign_numeric_ids(*menu);
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  GError* error = nullptr;
  // The registration owns a heap copy of the shared_ptr, and the destroy notify deletes that copy
  // when the object is unregistered.
  guint id = g_dbus_connection_register_object(
      bus, path, interface_info(), &vtable, new std::shared_ptr<ExportedMenu>(std::move(menu)),
      [](gpointer data) { delete static_cast<std::shared_ptr<ExportedMenu>*>(data); }, &error);
  if (id == 0) {
    // GLib sets error whenever registration returns 0.
    std::string message = error->message;
    g_error_free(error);
    return make_error("the tray menu could not be put on the session bus: " + message);
  }
  return id;
}

void replace(GDBusConnection* bus, const char* path, ExportedMenu& exported, Menu menu) {
  // An identical item list changes nothing: the revision is not raised and no signal is sent.
  if (menu.items == exported.menu.items) return;
  exported.menu = std::move(menu);
  assign_numeric_ids(exported);
  // The higher revision, together with LayoutUpdated on the root, tells hosts to fetch the layout
  // again.
  ++exported.revision;
  g_dbus_connection_emit_signal(bus, nullptr, path, kInterface, "LayoutUpdated",
                                g_variant_new("(ui)", exported.revision, kRootId), nullptr);
}

}  // namespace platform::linux_backend::tray_menu
