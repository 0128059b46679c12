// Writes keepctl.1 from the command tree at build time: write_man_page OUT.
// KEEPCTL_VERSION comes from the build, as for the keepctl binary.

#include <iostream>

#include "shell/command_tree.hpp"
#include "shell/man_page.hpp"
#include "util/file_io.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_man_page OUT\n";
    return 2;
  }
  auto root = keepctl::buildCommandTree(KEEPCTL_VERSION);
  if (auto written = keepctl::writeFileAtomic(argv[1], keepctl::manPage(*root), 0644); !written) {
    std::cerr << "writing " << argv[1] << ": " << written.error().message() << "\n";
    return 1;
  }
  return 0;
}
