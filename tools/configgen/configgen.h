// Build-time generators: each turns files of the source tree into a C++ source of constant data.
// They answer 0 on success; on bad input they print the reason and answer 1, failing the build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace configgen {

using Paths = std::vector<std::filesystem::path>;

// The permission catalogue and the grant table resolved from the grant groups.
int write_acl_tables(const std::filesystem::path& out, const std::filesystem::path& grants,
                     const Paths& manifests);

// The packaged pages as Brotli streams, with web_origin put in place of its placeholder.
int write_packaged_pages(const std::filesystem::path& out, const std::string& web_origin, const Paths& files);

// The icons decoded to raw RGBA, in the order given; the first, 32 x 32, is the default icon.
int write_icons(const std::filesystem::path& out, const Paths& pngs);

// The page scripts in file-name order.
int write_page_scripts(const std::filesystem::path& out, Paths scripts);

}  // namespace configgen
