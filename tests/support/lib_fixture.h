// A fixture for tests of the app's own logic on the in-memory shell: a temporary HOME (so the
// application data folder is fresh), and helpers for the `Brivet` state and the data files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/result.h"
#include "service/environment.h"
#include "shell/memory/memory_app.h"
#include "support/page_call.h"
#include "support/temp_dir.h"

namespace testing_support {

class LibTest : public ::testing::Test {
 protected:
  LibTest()
      : home_env_("HOME", home_.path().c_str()),
        xdg_env_("XDG_DATA_HOME", nullptr),
        url_env_("BRIVET_URL", nullptr) {}

  // The in-memory app, made on first use with `builder`, the product's command matcher and its
  // permission table.
  shell::memory::MemoryApp& app(shell::Builder builder = {}) {
    if (!app_) {
      app_ = std::make_unique<shell::memory::MemoryApp>(product_builder(std::move(builder)),
                                                        product_context());
    }
    return *app_;
  }

  // The page of `window` calls `name` through the bridge, as the real page does (see
  // support/page_call.h).
  template <class Args = nlohmann::json>
  PageReply page_call(const std::string& name, Args args = nlohmann::json::object(),
                      const std::string& window = "main") {
    return testing_support::page_call(app(), name, std::move(args), window);
  }

  std::filesystem::path data_dir() const {
    return home_.path() / data_folder_in_home();
  }
  void write_data(const std::string& name, const std::string& content) {
    write_file(data_dir() / name, content);
  }
  std::optional<std::string> read_data(const std::string& name) const {
    if (!std::filesystem::exists(data_dir() / name)) return std::nullopt;
    return read_file(data_dir() / name);
  }
  void grant_access() { write_data("environment-access", "apps.admin"); }

  // Registers the `Brivet` state at `address`.
  void set_base(const std::string& address) {
    auto url = base::Url::parse(address);
    ASSERT_TRUE(url) << address;
    if (auto state = app().try_state<brivet::Brivet>()) {
      state->replace(*url);
    } else {
      app().manage(std::make_shared<brivet::Brivet>(*url));
    }
  }
  std::string base() { return brivet::base_address(app()).href(); }

  // Runs `f` on the app's main thread and answers what it answered; a loop that no longer takes
  // work fails the test (and gives f's error, when f answers a Result).
  template <class F>
  auto on_loop(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (base::is_result_v<R>) {
      return app().run_on_main(std::move(f));
    } else if constexpr (std::is_void_v<R>) {
      auto result = app().run_on_main(std::move(f));
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      auto result = app().run_on_main(std::move(f));
      EXPECT_TRUE(result.ok()) << result.error();
      return std::move(result).value();
    }
  }

  static base::Url url(const std::string& text) {
    auto parsed = base::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(base::Url());
  }

  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
  ScopedEnv url_env_;
  std::unique_ptr<shell::memory::MemoryApp> app_;
};

}  // namespace testing_support
