// The app as the update tests run it: the product's own start-up, built with the tests' update key,
// whose update facility trusts the certificate authority in the PEM file that
// BRIVET_TEST_UPDATE_CA names in place of the system's roots (the stand-in's feed is served over
// https with a certificate of a test authority). Built only with the tests.
#include <cstdlib>
#include <utility>

#include "lib/run.h"
#include "update/loop.h"

int main() {
  update::TestOptions test;
  if (const char* ca = std::getenv("BRIVET_TEST_UPDATE_CA")) test.ca_file = ca;
  update::use_update_test_options(std::move(test));
  brivet::run();
}
