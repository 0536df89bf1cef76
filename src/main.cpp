#include "linux/env_linux.h"

int main(int argc, char** argv) {
  ovb::clearLibrarySettings();
  return ovb::run(argc, argv);
}
