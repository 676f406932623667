/*
 * Turns a test's call into a page invocation on the in-memory shell and reduces the outcome to a
 * PageReply. Both page_call overloads, JSON and raw bytes, go through one template that picks the
 * calling page's address, posts the call and waits on the future it gets back. The context and
 * builder helpers give an app the product's permission table and command handler, and
 * open_main_page gives it a window whose address later calls use.
 */
#include "support/page_call.h"

#include <future>
#include <ostream>
#include <utility>

#include <gtest/gtest.h>

#include "lib/commands.h"
#include "lib/context.h"
#include "service/environment.h"

namespace testing_support {

namespace {

template <class Args>
PageReply call_through_bridge(shell::memory::MemoryApp& app, const std::string& name, Args args,
                              const std::string& window, std::chrono::milliseconds wait) {
  // A window that is not open shows the service's page at the base address once it is.
  auto address = app.current_url(window);
  // The base address is looked up only when the window has no current address.
  std::string page_url = address ? address->href() : brivet::base_address(app).href();
  auto future = app.page_invoke(window, page_url, name, std::move(args));
  if (wait == std::chrono::milliseconds::zero()) {
    // The call ran in a turn of the loop posted before this one.
    (void)app.run_on_main([] {});
  }
  // With a zero wait this only polls. A call still pending gives the default reply: not answered,
  // not ok, empty body.
  if (future.wait_for(wait) != std::future_status::ready) return {};
  // A promise destroyed without a value also makes the future ready, and get() then throws, so
  // this case ends like a timeout.
  try {
    auto [ok, body] = future.get();
    return {true, ok, std::move(body)};
  } catch (const std::future_error&) {
    return {};  // every copy of the answer handle went away unanswered
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PageReply& reply) {
  return out << (reply.answered ? (reply.ok ? "resolved " : "rejected ") : "unanswered ")
             << reply.body;
}

PageReply resolved(std::string body) { return {true, true, std::move(body)}; }

PageReply rejected(const std::string& message) {
  // Dumping the message quotes and escapes it, so the text no becomes the body "no" with its
  // quotes, as a JSON string answer reads.
  return {true, false, nlohmann::json(message).dump()};
}

shell::AppContext product_context() {
  shell::AppContext context = shell::memory::MemoryApp::default_context();
  context.permissions = brivet::build_context(brivet::packaged_assets()).permissions;
  return context;
}

shell::Builder product_builder(shell::Builder builder) {
  if (!builder.command_handler) builder.command_handler = brivet::dispatch_command;
  return builder;
}

PageReply page_call(shell::memory::MemoryApp& app, const std::string& name, nlohmann::json args,
                    const std::string& window, std::chrono::milliseconds wait) {
  return call_through_bridge(app, name, std::move(args), window, wait);
}

PageReply page_call(shell::memory::MemoryApp& app, const std::string& name, shell::Bytes args,
                    const std::string& window, std::chrono::milliseconds wait) {
  return call_through_bridge(app, name, std::move(args), window, wait);
}

void open_main_page(shell::memory::MemoryApp& app, const std::string& address) {
  shell::WindowSpec spec;
  spec.label = "main";
  auto url = base::Url::parse(address);
  // A failed ASSERT returns from this function only; the calling test goes on unless it checks for
  // the fatal failure.
  ASSERT_TRUE(url) << address;
  spec.url = *url;
  ASSERT_TRUE(app.create_window(spec).ok()) << address;
}

}  // namespace testing_support
