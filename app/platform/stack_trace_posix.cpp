/*
 * Asks the C++ runtime for the current exception's type and glibc for the stack, then passes the
 * mangled names of both through demangle. Text that cannot be made readable is returned as it
 * came.
 */
#include "platform/stack_trace.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tolvane::platform {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; show the function readably.
std::string readable_frame(const std::string& symbol) {
  // For example, "app(_Z3runv+0x1f) [0x12]" becomes "at run() in app", while "app(+0x1f) [0x12]"
  // has no name and stays unchanged.
  auto open = symbol.find('(');
  auto plus = symbol.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return symbol;
  std::string mangled = symbol.substr(open + 1, plus - open - 1);
  return "at " + demangle(mangled.c_str()) + " in " + symbol.substr(0, open);
}

}  // namespace

std::string current_exception_type_name() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type ? demangle(type->name()) : "unknown exception";
}

std::vector<std::string> current_stack_trace(int skip) {
  void* frames[64];
  int count = backtrace(frames, 64);
  // The array and its strings are one allocation, so a single free releases both.
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
  std::vector<std::string> lines;
  if (!symbols) return lines;
  // Frame 0 is this function; with `skip` 2 the first line is frame 3.
  for (int i = 1 + skip; i < count; ++i) lines.push_back(readable_frame(symbols.get()[i]));
  return lines;
}

}  // namespace tolvane::platform
