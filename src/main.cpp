#include <string>
#include <vector>

#include "env_linux.h"

int main(int argc, char** argv) {
  ovb::clearLibrarySettings();
  return ovb::run(std::vector<std::string>(argv + 1, argv + argc));
}
