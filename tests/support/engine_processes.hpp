// Finding the engine processes a test started, without asking the code under test for their ids:
// the test marks its environment (which every engine it starts inherits) and looks for processes
// carrying the mark, so a test can check that no engine is left running after a cancel.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

inline constexpr const char* ENGINE_MARK_VARIABLE = "TOLVANE_TEST_ENGINE_MARK";

// The ids of the live processes (zombies included) whose environment holds
// TOLVANE_TEST_ENGINE_MARK=`mark`; the test program itself is never one.
inline std::vector<int> marked_processes(const std::string& mark) {
  const std::string wanted = std::string(ENGINE_MARK_VARIABLE) + "=" + mark;
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environment{std::istreambuf_iterator<char>(in), {}};
    std::size_t at = 0;
    while (at < environment.size()) {
      std::size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, wanted) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// Waits until `condition` holds, at most `limit`; whether it does.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sets TOLVANE_TEST_ENGINE_MARK to a mark of its own for its lifetime, so that the engines started
// meanwhile can be found; puts the former value back.
class EngineMark {
 public:
  EngineMark() : mark_(std::to_string(::getpid()) + "-" + std::to_string(next_number()++)) {
    if (const char* old = std::getenv(ENGINE_MARK_VARIABLE)) {
      had_value_ = true;
      former_ = old;
    }
    setenv(ENGINE_MARK_VARIABLE, mark_.c_str(), 1);
  }
  ~EngineMark() { had_value_ ? setenv(ENGINE_MARK_VARIABLE, former_.c_str(), 1) : unsetenv(ENGINE_MARK_VARIABLE); }
  EngineMark(const EngineMark&) = delete;
  EngineMark& operator=(const EngineMark&) = delete;

  const std::string& mark() const { return mark_; }
  // The engines started under this mark that still exist.
  std::vector<int> engines() const { return marked_processes(mark_); }
  // Waits until an engine started under this mark runs.
  bool engine_started() const {
    return eventually([this] { return !engines().empty(); });
  }

 private:
  static int& next_number() {
    static int number = 0;
    return number;
  }
  std::string mark_;
  bool had_value_ = false;
  std::string former_;
};

}  // namespace tolvane::testing
