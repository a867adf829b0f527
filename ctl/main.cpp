#include <iostream>

#include "util/die.h"
#include "ctl/ctl.h"
#include "te/textexpander.h"

int main(int argc, char** argv) {
  quillo::install_die_handler();
  // Libraries keep the TextExpander data of their records through a round trip.
  quillo::te_install_library_hooks();
  return quillo::quilloctl_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
