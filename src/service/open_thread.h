// Opening a thread of the service: the main window comes forward and the pages are told which
// thread to open.
#pragma once

#include <string>

#include "shell/app.h"

namespace brivet {

// Shows, un-minimises and focuses the main window when it exists (it is not created here), then
// emits "desktop://open-thread" with {"threadId": id} to every listener. Failures are ignored.
// Any thread.
void open_thread(shell::App& app, const std::string& thread_id);

}  // namespace brivet
