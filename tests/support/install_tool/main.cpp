// brivet-test-install ARCHIVE BUNDLE EXECUTABLE: installs the gzip tar archive in the file
// ARCHIVE over the bundle folder BUNDLE, requiring the program at EXECUTABLE (relative to the
// bundle), as the update facility does. Prints "installed" or the failure and exits 0 or 1. The
// tests run it as a user who is not root.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "update/install.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: brivet-test-install ARCHIVE BUNDLE EXECUTABLE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cout << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto installed = update::install_bundle(archive, argv[2], argv[3]);
  std::cout << (installed ? std::string("installed") : installed.error()) << "\n";
  return installed ? 0 : 1;
}
