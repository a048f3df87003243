// The command line of a tool with subcommands, read the way Python's argparse reads one, so that
// the tool's usage lines, help texts and mistakes read as its users know them: "usage: PROGRAM
// [-h] {info,move,...} ...", options with or without "=", "-h" anywhere, exit status 2 for a
// mistake. A program is a table of commands, each row carrying the handler that runs it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::project::command_line {

struct OptionSpec {
  std::string name;     // "--x"
  std::string metavar;  // "X"; empty for a flag
  std::string help;
  bool required = false;
};

struct Parsed;

struct CommandSpec {
  std::string name;
  std::string help;
  std::vector<std::pair<std::string, std::string>> positionals;  // after the file: name, help
  bool last_positional_optional = false;
  std::vector<OptionSpec> options;
  // Runs the command; returns the exit status.
  std::function<int(const Parsed& parsed, std::ostream& out)> run;
};

struct Program {
  std::string name;
  std::string description;
  std::vector<CommandSpec> commands;
};

// A mistake in the command line: the usage and this message, exit status 2.
struct UsageError {
  std::string usage;
  std::string message;
};

// Printed as asked and the program ends with status 0 (help texts).
struct Finished {
  std::string text;
};

// A command line read against its program: the command, the project file every command takes
// first, the positionals after it, the options' values and the flags given.
struct Parsed {
  const Program* program = nullptr;
  const CommandSpec* spec = nullptr;
  std::filesystem::path file;
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  std::optional<std::string> value(const std::string& name) const;
  bool flag(const std::string& name) const { return flags.count(name) > 0; }
  // A mistake in the value of one of this command's options.
  UsageError mistake(const std::string& message) const;
};

// Reads `arguments` (without the program name). Throws UsageError for a mistake and Finished when
// help was asked for.
Parsed parse(const Program& program, const std::vector<std::string>& arguments);

// "usage: PROGRAM COMMAND [-h] ... file ...", one line.
std::string command_usage(const Program& program, const CommandSpec& spec);

// The line a mistake is told with: the usage, then "PROGRAM COMMAND: error: MESSAGE" (the command
// only when it is one of the program's).
std::string mistake_text(const Program& program, const std::vector<std::string>& arguments, const UsageError& mistake);

}  // namespace tolvane::project::command_line
