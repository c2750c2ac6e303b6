// What the builder collects is the same on every backend; each backend has its own build.
#include "platform/builder.h"

namespace platform {

Builder& Builder::service(Service service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace platform
