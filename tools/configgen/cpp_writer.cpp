#include "cpp_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace configgen {

std::string cpp_string_literal(std::string_view bytes) {
  std::string out = "\"";
  size_t line_length = 0;
  for (unsigned char c : bytes) {
    if (line_length >= 100) {
      out += "\"\n    \"";
      line_length = 0;
    }
    char escaped[8];
    if (c == '"' || c == '\\') {
      std::snprintf(escaped, sizeof escaped, "\\%c", c);
    } else if (c >= 0x20 && c < 0x7f) {
      std::snprintf(escaped, sizeof escaped, "%c", c);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);  // octal: never runs into the next byte
    }
    out += escaped;
    line_length += std::char_traits<char>::length(escaped);
    if (c == '\n') {
      out += "\"\n    \"";
      line_length = 0;
    }
  }
  return out + "\"";
}

std::string cpp_byte_array(std::string_view name, std::span<const uint8_t> bytes) {
  std::string out = "constexpr uint8_t " + std::string(name) + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    out += (i % 16 == 0 ? "\n    " : " ");
    out += hex;
  }
  return out + "\n};\n";
}

Table cpp_table(std::string_view element_type, std::string_view name, std::string_view accessor_signature,
                const std::string& rows) {
  std::string signature(accessor_signature);
  if (rows.empty()) return {"", signature + " { return {}; }\n"};
  return {"constexpr " + std::string(element_type) + " " + std::string(name) + "[] = {\n" + rows + "};\n",
          signature + " { return " + std::string(name) + "; }\n"};
}

void sort_by_file_name(std::vector<std::filesystem::path>& files) {
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool write_file(const std::filesystem::path& path, const std::string& content) {
  if (read_file(path) == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

int write_generated(const std::filesystem::path& path, const std::string& definitions,
                    const std::string& accessors) {
  std::string source =
      "// Generated at build time by korvenwyld-configgen; do not edit.\n"
      "#include \"config/tables.h\"\n\nnamespace korvenwyld::config_data {\nnamespace {\n\n" +
      definitions + "\n}  // namespace\n\n" + accessors + "\n}  // namespace korvenwyld::config_data\n";
  if (!write_file(path, source)) {
    std::fprintf(stderr, "korvenwyld-configgen: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace configgen
