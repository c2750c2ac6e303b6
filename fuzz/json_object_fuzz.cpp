// Any text as the arguments of a page call: read exactly as nlohmann's own reader reads it with lone
// surrogate escapes replaced (the same object, keys in the same order), or refused when that reader
// finds no object; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<platform::Json> read = platform::parse_json_object(text);
  const std::optional<std::string> replaced = platform::replace_lone_surrogates(text);
  if (replaced && replaced->size() != text.size()) std::abort();
  platform::Json reference =
      platform::Json::parse(replaced ? std::string_view(*replaced) : text, nullptr, false);
  const bool object = !reference.is_discarded() && reference.is_object();
  if (read.has_value() != object) std::abort();
  if (read && (*read != reference || read->dump() != reference.dump())) std::abort();
  return 0;
}
