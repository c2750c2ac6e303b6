/*
 * Embeds each script, sorted by file name, as a character array and lists them as string views
 * behind page_scripts(); an unreadable file stops with 1.
 */
#include <cstdio>

#include "configgen.h"
#include "cpp_writer.h"

namespace configgen {

int write_page_scripts(const std::filesystem::path& out, Paths scripts) {
  sort_by_file_name(scripts);
  std::string texts, rows;
  for (size_t i = 0; i < scripts.size(); ++i) {
    auto content = read_file(scripts[i]);
    if (!content) {
      std::fprintf(stderr, "korvenwyld-configgen: cannot read %s\n", scripts[i].c_str());
      return 1;
    }
    std::string name = "script" + std::to_string(i);
    texts += "// " + scripts[i].filename().string() + "\nconstexpr char " + name + "[] =\n    " +
             cpp_string_literal(*content) + ";\n";
    // sizeof minus 1 drops the literal's terminating NUL yet keeps any NUL bytes inside the
    // script, which a strlen-based length would cut at.
    rows += "    std::string_view(" + name + ", sizeof " + name + " - 1),\n";
  }
  Table table =
      cpp_table("std::string_view", "script_table", "std::span<const std::string_view> page_scripts()", rows);
  return write_generated(out, texts + table.definition, table.accessor);
}

}  // namespace configgen
