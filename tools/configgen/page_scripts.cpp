#include <algorithm>
#include <cstdio>

#include "configgen.h"
#include "cpp_writer.h"

namespace configgen {

int write_page_scripts(const std::filesystem::path& out, Paths scripts) {
  std::sort(scripts.begin(), scripts.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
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
    rows += "    std::string_view(" + name + ", sizeof " + name + " - 1),\n";
  }
  if (rows.empty()) {
    return write_generated(out, texts, "std::span<const std::string_view> page_scripts() { return {}; }\n");
  }
  return write_generated(out, texts + "constexpr std::string_view script_table[] = {\n" + rows + "};\n",
                         "std::span<const std::string_view> page_scripts() { return script_table; }\n");
}

}  // namespace configgen
