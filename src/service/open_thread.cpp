/*
 * Raises the window first and emits afterwards, outside the check, so listeners hear of the thread
 * without a main window.
 */
#include "service/open_thread.h"

#include <nlohmann/json.hpp>

namespace brivet {

void open_thread(shell::App& app, const std::string& thread_id) {
  if (app.has_window("main")) {
    (void)app.show("main");
    (void)app.unminimize("main");
    (void)app.focus("main");
  }
  (void)app.emit("desktop://open-thread", nlohmann::json{{"threadId", thread_id}});
}

}  // namespace brivet
