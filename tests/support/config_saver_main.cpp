// Saves the configuration over and over until killed, so a test can kill it in the middle of a
// save and check what is left on disk.
#include <string>

#include "stores/config_store.hpp"

int main() {
  for (int round = 0;; ++round) {
    tolvane::stores::Config config = tolvane::stores::Config::object();
    config["slicer"] = "bambu";
    config["round"] = round;
    config["padding"] = std::string(200000, static_cast<char>('a' + round % 26));
    tolvane::stores::config::save(config);
  }
}
