/*
 * Decodes one PNG with libpng's simplified API, requires it to be 32 by 32, and writes its pixels
 * as a byte array with the accessor default_icon_rgba() into a generated source; any failure
 * prints the reason and answers 1.
 */
#include <png.h>

#include <cstdio>
#include <vector>

#include "configgen.h"
#include "cpp_writer.h"

namespace configgen {

int write_default_icon(const std::filesystem::path& out, const std::filesystem::path& png) {
  constexpr uint32_t side = 32;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) {
    std::fprintf(stderr, "korvenwyld-configgen: %s: %s\n", png.c_str(), image.message);
    return 1;
  }
  if (image.width != side || image.height != side) {
    png_image_free(&image);
    std::fprintf(stderr, "korvenwyld-configgen: %s is not %u x %u\n", png.c_str(), side, side);
    return 1;
  }
  // Asking for RGBA makes the buffer 4 bytes per pixel, whatever the file's own format: 32 x 32 x
  // 4 = 4096 bytes, the size the emitted static_assert checks.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "korvenwyld-configgen: %s: %s\n", png.c_str(), image.message);
    return 1;
  }
  return write_generated(
      out,
      cpp_byte_array("icon_rgba", rgba) +
          "static_assert(sizeof icon_rgba == default_icon_side * default_icon_side * 4);\n",
      "std::span<const uint8_t> default_icon_rgba() { return icon_rgba; }\n");
}

}  // namespace configgen
