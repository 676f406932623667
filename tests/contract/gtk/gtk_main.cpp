// The GTK contract program. Listing the tests needs no display. A process that a restart test
// started and that restarted itself (its report says so) checks what it inherited instead of
// running tests: see restart_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>

#include "contract/gtk/gtk_driver.h"
#include "contract/gtk/restart_report.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (auto restarted = contract::check_restarted_process()) return *restarted;
  const char* identifier = std::getenv("BRIVET_CONTRACT_APP_ID");
  contract::GtkDriver::instance().run(identifier ? identifier : "example.brivet.contract");
}
