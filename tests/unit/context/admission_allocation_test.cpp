// The admission check that every page call passes allocates nothing, admitted or refused, whatever
// the length of the page's address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "context/inner.h"

namespace {

// The counter is thread_local, so only allocations made on the test's own thread move it between
// the before and after reads.
thread_local size_t allocations = 0;

}  // namespace

// Counts every allocation of this test program.
void* operator new(std::size_t size) {
  // Replacing the global operator new counts every allocation in the program.
  ++allocations;
  // malloc(0) may return null, which would wrongly throw, so zero is raised to one.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// The deletes must free with free() because the memory came from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

// Both admitted and refused calls are tried, with addresses up to 6000 characters long, so that
// neither the verdict nor the URL length leads to an allocation.
TEST(AdmissionCheck, AllocatesNothingAdmittedOrRefused) {
  auto context = korvenwyld::inner(korvenwyld::packaged_pages());
  ASSERT_TRUE(context.ok()) << context.error().message;
  const std::string packaged = "korvenwyld://localhost/pill.html";
  const std::string web_host = context->config.web_origin + "/desktop-auth";
  const std::string long_capture =
      context->config.web_origin + "/capture?source=desktop&initialText=" + std::string(6000, 'x');
  struct Case {
    const char* key;
    const char* window;
    bool packaged;
    const std::string& url;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:window|start_dragging", "now-pill", true, packaged, true},
      {"set-presence", "main", false, web_host, true},
      {"capture-context", "capture", false, long_capture, true},
      {"capture-selection", "main", true, packaged, false},
      {"set-presence", "capture", false, long_capture, false},
      {"plugin:event|listen", "main", false, "https://evil.example/a-page-with-a-long-address", false},
      {"plugin:no-such-service|no_such_command_with_a_long_name", "a-window-label-of-some-length", true,
       packaged, false},
  };
  for (const Case& c : cases) {
    const size_t before = allocations;
    // Only the admits call sits between the two counter reads, so any difference is its own.
    const bool admitted = context->acl.admits(c.key, c.window, c.window, {c.packaged, c.url});
    EXPECT_EQ(allocations, before) << c.key << " from " << c.window;
    EXPECT_EQ(admitted, c.admitted) << c.key << " from " << c.window;
  }
}

}  // namespace
