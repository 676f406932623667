// The page bridge: how a page of the main or island window calls a command and listens to events.
// This is the part every backend shares: the invoke key, the checks a call passes before anything
// runs (key, then origin, then the permission table), the routing to the shell's own areas and to
// the command handler, and the event listeners of each web view. A backend carries the calls in
// (the "ipc" URI scheme or the script-message fallback), the answers out, and the window actions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "shell/call.h"

namespace shell {

class App;
struct EventTarget;

// Only these windows get the page interface and may call commands: "main" and "island".
bool has_page_interface(std::string_view window_label);

// A new invoke key: 32 random bytes from the operating system, as 64 lower-case hex digits.
// A system without a random source ends the process. Any thread.
std::string make_invoke_key();

// The page interface script for one web view, with the invoke key and the labels filled in. Any
// thread. The result holds the key: inject it into the page and put it nowhere else.
std::string page_interface_script(std::string_view key, std::string_view window_label,
                                  std::string_view webview_label);

// The injected script's source text with its placeholders (embedded when the program is built).
extern const char* const kPageInterfaceSource;

// Event names may hold only ASCII letters and digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);
// "only alphanumeric, '-', '/', ':', '_' permitted for event names: {}".
std::string event_name_refusal(std::string_view name);

// What the bridge asks of the backend's windows. Called on the main thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual base::Result<void> toggle_maximize(const std::string& window_label) = 0;
  // Starts moving the window with the pointer button that is held down in its web view.
  virtual base::Result<void> start_dragging(const std::string& window_label) = 0;
};

// One call as the transport received it.
struct PageCall {
  std::string command;                     // the name exactly as the page sent it
  base::Result<Payload> args = Payload{};  // an error: the body could not be read as arguments
  std::string window_label;
  std::string webview_label;
  std::optional<std::string> key;     // the invoke key the call carried
  std::optional<base::Url> page_url;  // where the calling page comes from; none: unknown
};

// One listener callback to run in a page for an event.
struct Delivery {
  std::string webview_label;
  std::uint32_t handler = 0;      // the page's callback number
  std::uint64_t listener_id = 0;  // the id `listen` answered
  std::string event;
  std::string payload_json;
};

class Bridge {
 public:
  // `app` and `host` must outlive the bridge.
  Bridge(App& app, BridgeHost& host, std::string key = make_invoke_key());

  const std::string& key() const { return key_; }
  // Whether a call carrying `key` may go on: the process's key. Any thread.
  bool accepts_key(std::string_view key) const;

  // The page interface script for a web view of `window_label` (see page_interface_script).
  std::string script_for(const std::string& window_label, const std::string& webview_label) const;

  // Runs the checks and routes the call. Main thread. Answers false when the call was dropped for
  // its key: then nothing ran and `answer` is never used. Otherwise `answer` gets exactly one
  // answer, now or later, from any thread.
  bool invoke(PageCall call, Answer answer);

  // The web view started loading a new document in its main frame: the old page's listeners
  // are gone with it. Main thread.
  void page_load_started(const std::string& webview_label);

  // A web view went away. Main thread.
  void webview_destroyed(const std::string& webview_label) { page_load_started(webview_label); }

  // The listener callbacks that an event reaches, in listener order. `payload_json` is JSON text.
  // Every web view of the target's windows (all windows when the target names none) with a
  // listener for `event` gets it. Main thread.
  std::vector<Delivery> deliveries(std::string_view event, const std::string& payload_json,
                                   const std::optional<std::string>& target_label) const;

  // The script that runs `deliveries` (all for one web view) in its page. Any thread.
  static std::string delivery_script(const std::vector<Delivery>& deliveries);

  // The script that hands one answer of the script-message transport to the page's callback.
  static std::string answer_script(std::uint32_t callback, const std::string& body_json);

  // How many listeners a web view has. Main thread.
  std::size_t listener_count(const std::string& webview_label) const;

  // Hands deliveries to the backend, grouped by web view: set by the backend. Main thread.
  using Deliver = std::function<void(const std::string& webview_label, const std::string& script,
                                     const std::vector<Delivery>& deliveries)>;
  void set_deliver(Deliver deliver) { deliver_ = std::move(deliver); }

  // Sends an event to the page listeners through `set_deliver`'s function. Main thread.
  base::Result<void> emit(std::string_view event, const std::string& payload_json,
                          const std::optional<std::string>& target_label);

 private:
  struct Listener {
    std::uint64_t id = 0;
    std::string event;
    std::string window_label;
    std::string webview_label;
    std::optional<std::string> target;  // none: any; else events for all windows or this label
    std::uint32_t handler = 0;
  };

  void route_plugin(const std::string& command, const Payload& args,
                    const std::string& window_label, const std::string& webview_label,
                    const Answer& answer);
  void event_command(const std::string& command, const Payload& args,
                     const std::string& window_label, const std::string& webview_label,
                     const Answer& answer);
  void window_command(const std::string& command, const std::string& window_label,
                      const Answer& answer);

  App& app_;
  BridgeHost& host_;
  std::string key_;
  Deliver deliver_;
  std::vector<Listener> listeners_;  // in registration order
  std::uint64_t next_listener_id_ = 1;
};

}  // namespace shell
