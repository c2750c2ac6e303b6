// Key synthesis through XTest on a connection of its own.
#pragma once

#include <string>

#include "platform/services.h"

namespace platform::linux_backend {

// A synthesiser on the named X display; fails when the display cannot be reached or lacks XTEST.
Result<KeySynth> open_key_synth(const std::string& display_name);

}  // namespace platform::linux_backend
