// The archive tool for Bambu-format project files. Its commands arrive with the archive engine.
#include <cstdio>

int main() {
  std::fputs("edit_bambu_3mf: no commands are available in this build yet.\n", stderr);
  return 2;
}
