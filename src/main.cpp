#include "env_linux.h"

int main(int argc, char** argv) { return ovb::run(argc, argv); }
