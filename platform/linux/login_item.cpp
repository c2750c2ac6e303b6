#include "login_item.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app_internal.h"
#include "atomic_file.h"
#include "platform/services.h"
#include "process.h"

namespace platform::linux_backend {

namespace {

// Characters that make an argument need quotes in an Exec value.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_argument(const std::string& argument) {
  std::string out;
  bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  if (quoted) out += '"';
  for (char c : argument) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';  // a literal percent sign, not a field code
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

// The string-value escapes of the key file, applied over the quoted command line.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::filesystem::path> autostart_file(const App& app) {
  const std::string& identifier = app.context().config.app_identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos) {
    return make_error("the application identifier cannot name an autostart entry");
  }
  auto folder = config_home();
  if (!folder) return folder.error();
  return *folder / "autostart" / (identifier + ".desktop");
}

}  // namespace

Result<std::string> desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  // GLib's loader, which desktop sessions start autostart entries with, looks for the program before
  // it turns %% back into %, and drops the entry when the path holds one; a shell finds it instead.
  if (program.find('%') != std::string::npos)
    line = "/bin/sh -c " + quote_argument(R"(exec "$0" "$@")") + ' ';
  line += quote_argument(program);
  for (const auto& arg : args) line += ' ' + quote_argument(arg);
  if (!g_utf8_validate(line.data(), gssize(line.size()), nullptr) || line.find('\0') != std::string::npos) {
    return make_error("the command line is not valid UTF-8 text");
  }
  return escape_value(line);
}

Result<std::string> autostart_entry(const std::string& name, const std::string& program,
                                    const std::vector<std::string>& args) {
  auto exec = desktop_exec_line(program, args);
  if (!exec) return exec.error();
  return "[Desktop Entry]\nType=Application\nName=" + escape_value(name) + "\nExec=" + *exec +
         "\nTerminal=false\n";
}

}  // namespace platform::linux_backend

namespace platform::login_item {

Result<bool> is_enabled(App& app) {
  auto file = linux_backend::autostart_file(app);
  if (!file) return file.error();
  std::error_code ec;
  if (!std::filesystem::exists(*file, ec)) {
    if (ec) return make_error("cannot read " + file->string() + ": " + ec.message());
    return false;
  }
  // Only a file can start the program at sign-in; a pipe in its place would hold the caller for ever.
  std::optional<std::string> content = read_regular_file(*file);
  if (!content) return make_error("cannot read " + file->string() + " as a file");
  // An entry switched off counts as absent, as the session treats it: Hidden=true is the standard's
  // switch, X-GNOME-Autostart-enabled=false the one GNOME's startup-applications settings write.
  GKeyFile* entry = g_key_file_new();
  bool switched_off = false;
  if (g_key_file_load_from_data(entry, content->data(), content->size(), G_KEY_FILE_NONE, nullptr)) {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    GError* missing = nullptr;
    bool enabled = g_key_file_get_boolean(entry, group, "X-GNOME-Autostart-enabled", &missing);
    switched_off = g_key_file_get_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr) ||
                   (!missing && !enabled);
    g_clear_error(&missing);
  }
  g_key_file_free(entry);
  return !switched_off;
}

Status enable(App& app) {
  const auto& service = app.impl()->login_item;
  if (!service) return make_error("the login item service is not registered");
  auto file = linux_backend::autostart_file(app);
  if (!file) return file.error();
  auto program = linux_backend::program_path();
  if (!program) return program.error();
  auto entry = linux_backend::autostart_entry(app.context().config.product_name, *program, service->args);
  if (!entry) return entry.error();
  // A link in the autostart folder usually points to an application's launcher, which must not
  // become this entry.
  return write_file_atomically(*file, *entry, AtLink::Replace);
}

Status disable(App& app) {
  auto file = linux_backend::autostart_file(app);
  if (!file) return file.error();
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
    return make_error("cannot remove " + file->string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace platform::login_item
