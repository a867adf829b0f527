#include <iostream>

#include "util/die.h"
#include "ctl/ctl.h"

int main(int argc, char** argv) {
  quillo::install_die_handler();
  return quillo::quilloctl_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
