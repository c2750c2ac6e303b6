// Whether the one start-at-sign-in offer of this run may be made, and whether it has been.
#pragma once

#include <atomic>

namespace korvenwyld {

struct AutostartPromptState {
  std::atomic<bool> eligible{false};  // the page has reported presence in this run
  std::atomic<bool> prompted{false};  // the one attempt of this run has started
};

}  // namespace korvenwyld
