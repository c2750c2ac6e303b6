/*
 * Decodes each given PNG to RGBA and emits one byte array per image, plus a table of width, height
 * and pixels behind window_icons(), kept in the order given. The first image must be 32 by 32 and
 * also backs default_icon_rgba(); later images may be any size. A decode error or a wrong first
 * size stops with 1 before anything is written.
 */
#include <png.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "configgen.h"
#include "cpp_writer.h"

namespace configgen {
namespace {

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

std::optional<Decoded> decode_png(const std::filesystem::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) {
    std::fprintf(stderr, "korvenwyld-configgen: %s: %s\n", png.c_str(), image.message);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  // Width and height come from the header read by the begin call; with RGBA chosen, the buffer
  // holds width x height x 4 bytes.
  Decoded decoded{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "korvenwyld-configgen: %s: %s\n", png.c_str(), image.message);
    return std::nullopt;
  }
  return decoded;
}

}  // namespace

int write_icons(const std::filesystem::path& out, const Paths& pngs) {
  constexpr uint32_t side = 32;
  std::string arrays;
  std::string rows;
  for (size_t i = 0; i < pngs.size(); ++i) {
    std::optional<Decoded> icon = decode_png(pngs[i]);
    if (!icon) return 1;
    // Only the first icon is size-checked, since the static_assert emitted below ties icon_rgba_0
    // to default_icon_side.
    if (i == 0 && (icon->width != side || icon->height != side)) {
      std::fprintf(stderr, "korvenwyld-configgen: %s is not %u x %u\n", pngs[i].c_str(), side, side);
      return 1;
    }
    const std::string name = "icon_rgba_" + std::to_string(i);
    arrays += cpp_byte_array(name, icon->rgba);
    rows +=
        "    {" + std::to_string(icon->width) + ", " + std::to_string(icon->height) + ", " + name + "},\n";
  }
  const Table table = cpp_table("platform::Icon", "window_icon_table",
                                "std::span<const platform::Icon> window_icons()", rows);
  return write_generated(
      out,
      arrays + "static_assert(sizeof icon_rgba_0 == default_icon_side * default_icon_side * 4);\n" +
          table.definition,
      "std::span<const uint8_t> default_icon_rgba() { return icon_rgba_0; }\n" + table.accessor);
}

}  // namespace configgen
