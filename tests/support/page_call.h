// Calling the app's commands as a page does: through the in-memory shell's page bridge, so that
// the invoke key, the page's origin and the permission table are checked before the command
// matcher sees the call, and refusals and not-found answers come back as a page would get them.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/call.h"
#include "shell/context.h"
#include "shell/memory/memory_app.h"

namespace testing_support {

// What the page's call got: whether it was answered within the wait, whether it resolved, and
// the answer's JSON text (a failure's message as a JSON string).
struct PageReply {
  bool answered = false;
  bool ok = false;
  std::string body;

  friend bool operator==(const PageReply&, const PageReply&) = default;
};
std::ostream& operator<<(std::ostream& out, const PageReply& reply);

// A resolved call with `body` (JSON text), and a rejected one with `message`.
PageReply resolved(std::string body);
PageReply rejected(const std::string& message);

// The default context of the in-memory shell with the product's permission table.
shell::AppContext product_context();

// `builder` with the product's command matcher as its command handler unless it has one.
shell::Builder product_builder(shell::Builder builder = {});

// The page of `window`, at that window's current address, calls `name` with `args` and waits up
// to `wait` for the answer. For a window that is not open, the page is the service's at the base
// address (the `Brivet` state must be managed). A `wait` of zero gives what a quick command
// answered before the matcher returned, and nothing more. Any thread but the app's loop thread.
PageReply page_call(shell::memory::MemoryApp& app, const std::string& name,
                    nlohmann::json args = nlohmann::json::object(),
                    const std::string& window = "main",
                    std::chrono::milliseconds wait = std::chrono::seconds(60));
// The same with raw bytes as the arguments.
PageReply page_call(shell::memory::MemoryApp& app, const std::string& name, shell::Bytes args,
                    const std::string& window = "main",
                    std::chrono::milliseconds wait = std::chrono::seconds(60));

// Opens the main window at `address`, a bare page that can call (no policies, no scripts).
void open_main_page(shell::memory::MemoryApp& app, const std::string& address);

}  // namespace testing_support
