#include "host/env_linux.h"

int main(int argc, char** argv) {
  host::clearLibrarySettings();
  return host::run(argc, argv);
}
