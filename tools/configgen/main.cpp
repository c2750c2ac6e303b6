// korvenwyld-configgen: turns the configuration data and the packaged files into C++ sources.
//   acl <out.cpp> <grants.json> <manifest.json>...
//   pages <out.cpp> <web origin> <file>...
//   icons <out.cpp> <32x32 png> <png>...
//   scripts <out.cpp> <script.js>...
#include <cstdio>
#include <string>

#include "configgen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s acl|pages|icons|scripts <out.cpp> <inputs>...\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path out = argv[2];
  configgen::Paths rest(argv + 3, argv + argc);
  if (mode == "acl" && !rest.empty()) {
    return configgen::write_acl_tables(out, rest[0], configgen::Paths(rest.begin() + 1, rest.end()));
  }
  if (mode == "pages" && !rest.empty()) {
    return configgen::write_packaged_pages(out, rest[0].string(),
                                           configgen::Paths(rest.begin() + 1, rest.end()));
  }
  if (mode == "icons" && !rest.empty()) return configgen::write_icons(out, rest);
  if (mode == "scripts") return configgen::write_page_scripts(out, rest);
  std::fprintf(stderr, "korvenwyld-configgen: bad arguments for \"%s\"\n", mode.c_str());
  return 2;
}
