// User notifications: posting one (for the page's `notify` and the update loop), and the click
// handler that opens the thread a notification names.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace brivet {

// The application bundle that holds an executable at `executable`: the folder above its
// folder's last components "Contents" and "MacOS", when that folder has the extension "app"
// (case-sensitive; a name whose only "." comes first has no extension); none otherwise. Empty
// and "." components are skipped (X.app//Contents/./MacOS/x is in X.app). Pure.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable);

// Whether an executable at `executable` sits inside an application bundle (`app_bundle_of`
// finds one). Pure.
bool in_app_bundle(const std::filesystem::path& executable);

// The running executable's path as the system reports it, none when it reports none. On Linux
// this is /proc/self/exe, which the kernel gives with its links already resolved. Any thread.
std::optional<std::filesystem::path> executable_path();

// Whether the running executable sits inside an application bundle. Any thread.
bool in_app_bundle();

// The identifier a notification is posted with: the whole nanoseconds from 1970 to `now` as an
// unsigned decimal (0 before 1970), then ":" and the thread id verbatim when there is one, even
// an empty one. Pure.
std::string notification_identifier(std::chrono::system_clock::time_point now,
                                    const std::optional<std::string>& thread_id);

// The thread a clicked notification opens: the text after the first ":" of its identifier, none
// when there is no ":" or nothing follows it. Pure.
std::optional<std::string> thread_to_open(std::string_view identifier);

// Posts a notification with `title` and `body`, delivered at once; a click on it opens
// `thread_id` when one is given. Does nothing where the platform shows notifications only to an
// application bundle and the process runs from none. Returns at once and never fails. Any thread.
void post_notification(shell::App& app, const std::string& title, const std::string& body,
                       const std::optional<std::string>& thread_id);

// The application that clicked notifications act on, set once and never changed.
class NotificationDelegate {
 public:
  // The process's own.
  static NotificationDelegate& process();

  // Takes `app` and installs the click handler on its notification host, unless an application
  // was taken before; answers whether it took this one. Does nothing where the platform shows
  // notifications only to an application bundle and the process runs from none. Main thread.
  bool install(shell::App& app);
  // A click on the notification `identifier`: opens its thread in the application taken, if any.
  // Any thread.
  void clicked(const std::string& identifier) const;

 private:
  std::atomic<shell::App*> app_{nullptr};
};

// Installs the process's notification click handler on `app` (once per process; later calls
// change nothing). Main thread, during setup.
void install_notification_delegate(shell::App& app);

}  // namespace brivet
