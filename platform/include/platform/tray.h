// The tray icon with its title, tooltip and menu.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace platform {

class App;

struct MenuItem {
  enum class Kind { Plain, Check };
  std::string id;
  std::string label;
  Kind kind = Kind::Plain;
  bool enabled = true;
  bool checked = false;
  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::vector<MenuItem> items;
};

using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;

struct TrayOptions {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::string title;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;  // called on the main thread
};

struct TrayImpl;

class Tray {
 public:
  explicit Tray(std::shared_ptr<TrayImpl> impl) : impl_(std::move(impl)) {}
  const std::string& id() const;
  // Any thread; carried out on the main thread.
  Status set_tooltip(const std::string& tooltip);
  Status set_title(const std::string& title);
  Status set_menu(Menu menu);

 private:
  std::shared_ptr<TrayImpl> impl_;
};

namespace tray {
// Each item and the menu are made by the platform, which may refuse them.
Result<MenuItem> make_item(App& app, MenuItem item);
Result<Menu> make_menu(App& app, std::vector<MenuItem> items);
Result<Tray> create(App& app, TrayOptions options);
std::optional<Tray> by_id(App& app, std::string_view id);
}  // namespace tray

}  // namespace platform
