// Inspect and edit Bambu Studio project 3MF files as text from a terminal.
#include <iostream>
#include <string>
#include <vector>

#include "project/edit_bambu_3mf_tool.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return tolvane::project::edit_bambu_3mf_main(arguments, std::cout, std::cerr);
}
