#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/program_start.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int code = tolvane::shell::main(arguments);
  // Request and job threads may still run; end the process without running static destructors
  // under them, as daemon threads would die with it.
  std::fflush(nullptr);
  std::_Exit(code);
}
