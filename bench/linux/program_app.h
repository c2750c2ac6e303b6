// The Linux benchmarks' application: the program's own context (grants and page scripts) with one
// packaged page, index.html, on an Xvfb of its own, and the given command handler. Once per program.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../../tests/integration/support/brotli.h"
#include "../../tests/integration/support/virtual_display.h"
#include "context/inner.h"
#include "platform/builder.h"

inline platform::App program_app(std::string_view index_page, platform::CommandHandler handler) {
  if (std::string failure = test_support::start_display(); !failure.empty())
    throw std::runtime_error(failure);
  static const std::vector<uint8_t> stream = test_support::brotli_compress(index_page);
  static const platform::PackagedPage pages[] = {{"/index.html", "text/html; charset=utf-8", stream}};
  auto context = korvenwyld::inner(platform::PackagedPages(pages));
  if (!context) throw std::runtime_error(context.error().message);
  platform::Builder builder;
  builder.command_handler(std::move(handler));
  auto app = builder.build(std::move(*context));
  if (!app) throw std::runtime_error(app.error().message);
  return *app;
}
