/*
 * Packages web files as Brotli-compressed byte arrays, with a table of path, content type and data
 * behind packaged_page_table(). Files are sorted by file name first, so array names and table
 * order follow the names, not the argument order. Only .html and .png are accepted; in HTML the
 * origin placeholder is replaced by the given web origin before compressing. An unreadable,
 * unknown or uncompressible file stops with 1.
 */
#include <brotli/encode.h>

#include <cstdio>
#include <vector>

#include "configgen.h"
#include "cpp_writer.h"

namespace configgen {
namespace {

constexpr std::string_view origin_placeholder = "@KORVENWYLD_WEB_ORIGIN@";

std::optional<std::string> content_type_of(const std::filesystem::path& file) {
  if (file.extension() == ".html") return "text/html; charset=utf-8";
  if (file.extension() == ".png") return "image/png";
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a replacement that itself holds the placeholder
  // is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::optional<std::vector<uint8_t>> compress(const std::string& content, BrotliEncoderMode mode) {
  // The bound is the largest output Brotli can give for this input; size goes in as the capacity
  // and comes back as the real length, which the resize keeps.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
  size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, content.size(),
                             reinterpret_cast<const uint8_t*>(content.data()), &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

int write_packaged_pages(const std::filesystem::path& out, const std::string& web_origin,
                         const Paths& files) {
  Paths sorted = files;
  sort_by_file_name(sorted);
  std::string arrays, rows;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& file = sorted[i];
    auto content_type = content_type_of(file);
    auto content = read_file(file);
    if (!content_type || !content) {
      std::fprintf(stderr, "korvenwyld-configgen: cannot package %s\n", file.c_str());
      return 1;
    }
    if (file.extension() == ".html") replace_all(*content, origin_placeholder, web_origin);
    auto stream = compress(*content, file.extension() == ".html" ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
    if (!stream) {
      std::fprintf(stderr, "korvenwyld-configgen: cannot compress %s\n", file.c_str());
      return 1;
    }
    std::string name = "page" + std::to_string(i);
    arrays += cpp_byte_array(name, *stream);
    // Each page is served at "/" plus its bare file name, so dir/index.html becomes "/index.html".
    rows += "    {" + cpp_string_literal("/" + file.filename().string()) + ", " +
            cpp_string_literal(*content_type) + ", " + name + "},\n";
  }
  Table table = cpp_table("platform::PackagedPage", "page_table",
                          "std::span<const platform::PackagedPage> packaged_page_table()", rows);
  return write_generated(out, arrays + table.definition, table.accessor);
}

}  // namespace configgen
