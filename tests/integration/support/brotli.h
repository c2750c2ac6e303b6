// Brotli streams made from texts, as the program's packaged pages are stored.
// Include it as "../support/brotli.h".
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support {

inline std::vector<uint8_t> brotli_compress(std::string_view content) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const uint8_t*>(content.data()), &size, out.data());
  out.resize(size);
  return out;
}

}  // namespace test_support
