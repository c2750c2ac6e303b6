// A tray's menu exported over com.canonical.dbusmenu: a flat list of plain and check items whose
// clicks come back by item id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/result.h"
#include "platform/tray.h"

namespace platform::linux_backend::tray_menu {

// Main thread only: the bus calls it is exported for are dispatched there.
struct ExportedMenu {
  Menu menu;
  // Each item id keeps its numeric id for the life of the tray, so a click made on a menu the host
  // showed before a replacement still reaches the item it named (or none).
  std::map<std::string, int32_t> numeric_ids;
  int32_t next_numeric_id = 1;
  uint32_t revision = 1;
  std::function<void(const std::string& item_id)> on_click;
};

// Registers the menu object at path; answers the registration id for g_dbus_connection_unregister_object.
Result<guint> export_menu(GDBusConnection* bus, const char* path, std::shared_ptr<ExportedMenu> menu);

// Replaces the whole layout and tells the host; an equal menu changes nothing.
void replace(GDBusConnection* bus, const char* path, ExportedMenu& exported, Menu menu);

// How a label is written for dbusmenu, where a single underscore marks an access key.
std::string escape_label(const std::string& label);

}  // namespace platform::linux_backend::tray_menu
