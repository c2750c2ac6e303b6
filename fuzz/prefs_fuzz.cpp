// Any bytes as the preferences file: never a crash; a record that reads back the same once written,
// or nothing (the defaults).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pill/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<korvenwyld::DesktopPrefs> prefs = korvenwyld::parse_prefs(text);
  if (prefs && korvenwyld::parse_prefs(korvenwyld::render_prefs(*prefs)) != prefs) std::abort();
  return 0;
}
