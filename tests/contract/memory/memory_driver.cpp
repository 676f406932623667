// The contract on the in-memory shell: what the platform would show is read from its records.
#include <gtest/gtest.h>

#include <memory>

#include "contract/shell_driver.h"
#include "shell/memory/memory_app.h"

namespace contract {

namespace {

using shell::memory::MemoryApp;

// Like the test display: 1920 x 1080 and no panel that takes a work area.
shell::ScreenValues screen_of(shell::Size size) {
  shell::ScreenValues values;
  values.frame = {0, 0, size.width, size.height};
  values.visible_frame = values.frame;
  return values;
}

// The screen that reset() begins each test with and that change_screen() puts back when it is
// given no size.
const shell::Size kScreen{1920, 1080};

class MemoryDriver : public ShellDriver {
 public:
  std::string backend() const override { return "memory"; }
  // Valid only after a reset(), and the reference dies with the next one, which destroys the app.
  shell::App& app() override { return *app_; }

  void reset() override {
    app_.reset();  // its loop, which runs the hooks, ends first
    hooks_ = {};
    app_ = std::make_unique<MemoryApp>(hook_builder());
    // Set before start(), so that the shell runs with this screen from the beginning.
    app_->memory_screens().set_screen(screen_of(kScreen));
    ASSERT_TRUE(app_->start());
  }

  std::string page(const std::string& path) const override {
    return "http://127.0.0.1:8787" + path;
  }

  std::optional<shell::Rect> shown_frame(const std::string& label) override {
    auto window = find(label);
    if (!window || !window->visible) return std::nullopt;
    return frame_of(label, *window);
  }

  // Unlike shown_frame, this answers for a hidden window too.
  std::optional<shell::Size> page_size(const std::string& label) override {
    auto window = find(label);
    if (!window) return std::nullopt;
    shell::Rect frame = frame_of(label, *window);
    return shell::Size{frame.width, frame.height};  // the page fills the window
  }

  bool has_focus(const std::string& label) override {
    auto window = find(label);
    return window && window->focused;
  }

  std::optional<std::string> page_url(const std::string& label) override {
    auto window = find(label);
    if (!window) return std::nullopt;
    return window->url.href();
  }

  std::vector<std::string> scripts_run(const std::string& label) override {
    std::vector<std::string> names;
    auto window = find(label);
    if (!window) return names;
    const std::string prefix = marker_script("");
    // Cuts the empty name and what follows it off the marker, which leaves everything up to and
    // including ".push(".
    const std::string head = prefix.substr(0, prefix.find("\"\""));
    for (const auto& script : window->scripts) {
      if (script.rfind(head, 0) != 0) continue;
      std::string rest = script.substr(head.size());
      // For the name a, rest is "a"); and the cut at the last parenthesis leaves "a" in its
      // quotes, which parses to a. Searching from the end keeps a name that itself holds a
      // parenthesis whole.
      names.push_back(nlohmann::json::parse(rest.substr(0, rest.rfind(')'))).get<std::string>());
    }
    return names;
  }

  std::vector<std::string> menu_bar(const std::string& label) override {
    std::vector<std::string> titles;
    auto window = find(label);
    if (!window || !window->spec.decorations) return titles;  // frameless windows carry no bar
    auto menu = app_->memory_menus().inspect(
        [](const shell::memory::MenuRecords& records) { return records.app_menu; });
    if (!menu) return titles;
    for (const auto& item : menu->items) {
      // Only submenus count as titles; any other item at the top level is passed over.
      if (item.kind == shell::MenuItem::Kind::Submenu) titles.push_back(item.text);
    }
    return titles;
  }

  void click(const std::string&) override {}  // a click changes nothing the records hold

  void user_close(const std::string& label) override { app_->user_close(label); }

  // Walks down one menu level for each text: with Go, Reload it finds Go among the top items,
  // moves to its children and finds Reload there. An empty path, a window without a bar or a text
  // with no match answers false.
  bool pick(const std::string& label, const std::vector<std::string>& path) override {
    if (menu_bar(label).empty() || path.empty()) return false;
    // A copy that lives until the return; the pointers below point into it.
    auto menu = app_->memory_menus().inspect(
        [](const shell::memory::MenuRecords& records) { return records.app_menu; });
    const std::vector<shell::MenuItem>* items = menu ? &menu->items : nullptr;
    const shell::MenuItem* found = nullptr;
    for (const auto& text : path) {
      if (!items) return false;
      found = nullptr;
      for (const auto& item : *items) {
        // The search goes on after a match, so of several items with the same text the last is
        // taken.
        if (item.text == text && item.kind != shell::MenuItem::Kind::Separator) found = &item;
      }
      if (!found) return false;
      items = &found->items;
    }
    return found && app_->memory_menus().activate(found->id);
  }

  void page_navigate(const std::string& label, const std::string& address) override {
    (void)app_->page_navigate(label, *base::Url::parse(address));
  }

  void change_screen(std::optional<shell::Size> size) override {
    // The new screen is recorded before the change is posted, so that whoever handles the change
    // reads the new size.
    app_->memory_screens().set_screen(screen_of(size.value_or(kScreen)));
    app_->memory_screens().post_screen_change_on_main();
  }

 private:
  // Answers a copy taken inside inspect, so it stays usable afterwards but does not follow later
  // changes; a polling test gets a fresh one with each call.
  std::optional<shell::memory::MemoryWindow> find(const std::string& label) {
    return app_->inspect(
        [&](const MemoryApp::Records& records) -> std::optional<shell::memory::MemoryWindow> {
          auto it = records.windows.find(label);
          if (it == records.windows.end()) return std::nullopt;
          return it->second;
        });
  }

  // The panel's last frame, or the window's inner size where it was never placed.
  shell::Rect frame_of(const std::string& label, const shell::memory::MemoryWindow& window) {
    shell::Rect frame{0, 0, window.spec.inner_size.width, window.spec.inner_size.height};
    for (const auto& set : app_->memory_screens().frames()) {
      // No break here: a later frame for the same label replaces an earlier one.
      if (set.label == label) frame = set.frame;
    }
    return frame;
  }

  // Empty until the first reset().
  std::unique_ptr<MemoryApp> app_;
};

}  // namespace

// One driver, made at the first call, serves all tests of the program; reset() gives it a new app
// each time.
ShellDriver& driver() {
  static MemoryDriver instance;
  return instance;
}

}  // namespace contract
