/*
 * Serves packaged pages by finding the entry with exactly the given path by a linear scan, then
 * running its whole Brotli span through one streaming decoder into a buffer that grows while the
 * decoder asks for more output.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "platform/context.h"

namespace platform {

const PackagedPage* PackagedPages::find(std::string_view path) const {
  for (const PackagedPage& page : pages_) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

Result<std::vector<uint8_t>> PackagedPages::serve(std::string_view path) const {
  const PackagedPage* page = find(path);
  if (!page) return make_error("no packaged page at " + std::string(path));
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return make_error("out of memory decoding " + std::string(path));

  std::vector<uint8_t> out;
  size_t available_in = page->brotli.size();
  const uint8_t* next_in = page->brotli.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t written = out.size();
    // Grows by at least 16 KiB, else by as much as already written, so the buffer roughly doubles:
    // 16 KiB, then 32 KiB, then 64 KiB.
    out.resize(written + std::max<size_t>(16 * 1024, written));
    size_t available_out = out.size() - written;
    uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                           nullptr);
    out.resize(out.size() - available_out);
  }
  // Input left over after a finished stream means trailing bytes, which also count as corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return make_error("corrupt packaged page " + std::string(path));
  }
  return out;
}

}  // namespace platform
