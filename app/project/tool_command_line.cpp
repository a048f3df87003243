/*
 * Turns an argument list into a Parsed by looking up the command in a table, then sorting what
 * follows into options, flags and loose arguments. parse either returns or throws one of two
 * structs: UsageError, with the usage line that fits how far the reading got, or Finished, with a
 * help text. Usage and help are built from the same table that parse reads, so a new row shows up
 * in all of them. mistake_text words a caught UsageError and needs the argument list that parse
 * was given.
 */
#include "project/tool_command_line.hpp"

#include <algorithm>
#include <cctype>

namespace tolvane::project::command_line {
namespace {

// The opening brace is there from the start, so a size above 1 means a name has been added and a
// comma is due: {info,move}.
std::string command_choices(const Program& program) {
  std::string choices = "{";
  for (const CommandSpec& spec : program.commands) choices += (choices.size() > 1 ? "," : "") + spec.name;
  return choices + "}";
}

std::string top_usage(const Program& program) {
  return "usage: " + program.name + " [-h] " + command_choices(program) + " ...\n";
}

}  // namespace

// Required options stand bare and the others in brackets, then come the file and the positionals,
// as in "usage: PROGRAM move [-h] --x X [--keep] file object [plate]". Only the last positional
// can be optional, because positionals are matched by their order alone.
std::string command_usage(const Program& program, const CommandSpec& spec) {
  std::string usage = "usage: " + program.name + " " + spec.name + " [-h]";
  for (const OptionSpec& option : spec.options) {
    std::string part = option.name + (option.metavar.empty() ? "" : " " + option.metavar);
    usage += option.required ? " " + part : " [" + part + "]";
  }
  usage += " file";
  for (std::size_t i = 0; i < spec.positionals.size(); ++i) {
    bool optional = spec.last_positional_optional && i + 1 == spec.positionals.size();
    usage += optional ? " [" + spec.positionals[i].first + "]" : " " + spec.positionals[i].first;
  }
  return usage + "\n";
}

namespace {

// The help starts after 24 characters. A left part of up to 21 is padded to that width; one of 22
// fills it together with the indent, so the help moves to the next line.
std::string help_line(const std::string& left, const std::string& help) {
  std::string line = "  " + left;
  if (line.size() < 24) {
    line.resize(24, ' ');
  } else {
    line += "\n" + std::string(24, ' ');
  }
  return line + help + "\n";
}

std::string top_help(const Program& program) {
  std::string text = top_usage(program) + "\n" + program.description + "\n\npositional arguments:\n  " +
                     command_choices(program) + "\n";
  for (const CommandSpec& spec : program.commands) text += help_line("  " + spec.name, spec.help);
  return text + "\noptions:\n" + help_line("-h, --help", "show this help message and exit");
}

std::string command_help(const Program& program, const CommandSpec& spec) {
  std::string text = command_usage(program, spec) + "\n" + spec.help + "\n\npositional arguments:\n" +
                     help_line("file", "path to the .3mf project file");
  for (const auto& [name, help] : spec.positionals) text += help_line(name, help);
  text += "\noptions:\n" + help_line("-h, --help", "show this help message and exit");
  for (const OptionSpec& option : spec.options)
    text += help_line(option.name + (option.metavar.empty() ? "" : " " + option.metavar), option.help);
  return text;
}

}  // namespace

std::optional<std::string> Parsed::value(const std::string& name) const {
  auto found = values.find(name);
  return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Needs a Parsed that parse has filled, since both pointers are followed.
UsageError Parsed::mistake(const std::string& message) const { return UsageError{command_usage(*program, *spec), message}; }

Parsed parse(const Program& program, const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw UsageError{top_usage(program), "the following arguments are required: command"};
  if (arguments[0] == "-h" || arguments[0] == "--help") throw Finished{top_help(program)};
  Parsed parsed;
  // Parsed keeps pointers into the program's table, so the program must outlive it.
  parsed.program = &program;
  for (const CommandSpec& spec : program.commands)
    if (spec.name == arguments[0]) parsed.spec = &spec;
  if (!parsed.spec) {
    const std::string choices = command_choices(program);
    // The message lists the names without braces, so the first and last characters are cut off:
    // {info,move} becomes info,move.
    throw UsageError{top_usage(program), "argument command: invalid choice: '" + arguments[0] + "' (choose from " +
                                             choices.substr(1, choices.size() - 2) + ")"};
  }
  const CommandSpec& spec = *parsed.spec;
  // From here on a mistake shows the command's own usage instead of the top one.
  const std::string usage = command_usage(program, spec);
  std::vector<std::string> loose;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (argument == "-h" || argument == "--help") throw Finished{command_help(program, spec)};
    // A dash followed by a digit or a point starts a negative number, so -5 and -.5 count as loose
    // arguments, and so does a lone dash.
    bool looks_like_option = argument.size() > 1 && argument[0] == '-' &&
                             !(std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
    if (!looks_like_option) {
      loose.push_back(argument);
      continue;
    }
    std::string name = argument, inline_value;
    bool has_inline = false;
    // Only the first equals sign splits: --name=a=b gives the value a=b, and --name= gives an
    // empty one.
    if (std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      inline_value = argument.substr(equals + 1);
      has_inline = true;
    }
    auto option = std::find_if(spec.options.begin(), spec.options.end(), [&](const OptionSpec& o) { return o.name == name; });
    if (option == spec.options.end()) throw UsageError{usage, "unrecognized arguments: " + argument};
    if (option->metavar.empty()) {
      if (has_inline) throw UsageError{usage, "argument " + name + ": ignored explicit argument '" + inline_value + "'"};
      parsed.flags.insert(name);
    } else if (has_inline) {
      parsed.values[name] = inline_value;
    } else if (i + 1 < arguments.size()) {
      // Takes the next argument even when it starts with a dash, so --x -5 works, and steps over
      // it. A repeated option keeps its last value.
      parsed.values[name] = arguments[++i];
    } else {
      throw UsageError{usage, "argument " + name + ": expected one argument"};
    }
  }
  // The file counts as one loose argument. With two positionals, the last of them optional, wanted
  // is 3 and least is 2.
  std::size_t wanted = 1 + spec.positionals.size();
  std::size_t least = spec.last_positional_optional ? wanted - 1 : wanted;
  if (loose.size() < least) {
    std::vector<std::string> missing;
    if (loose.empty()) missing.push_back("file");
    // One loose argument is the file, so two of them mean the first positional is present and the
    // missing ones start at index 1.
    for (std::size_t i = loose.empty() ? 0 : loose.size() - 1; i < spec.positionals.size(); ++i)
      if (!(spec.last_positional_optional && i + 1 == spec.positionals.size())) missing.push_back(spec.positionals[i].first);
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    throw UsageError{usage, "the following arguments are required: " + list};
  }
  if (loose.size() > wanted) {
    std::string extra;
    for (std::size_t i = wanted; i < loose.size(); ++i) extra += (extra.empty() ? "" : " ") + loose[i];
    throw UsageError{usage, "unrecognized arguments: " + extra};
  }
  for (const OptionSpec& option : spec.options)
    if (option.required && !parsed.values.count(option.name))
      throw UsageError{usage, "the following arguments are required: " + option.name};
  parsed.file = loose[0];
  parsed.positionals.assign(loose.begin() + 1, loose.end());
  return parsed;
}

std::string mistake_text(const Program& program, const std::vector<std::string>& arguments, const UsageError& mistake) {
  // An empty list makes this false, which also keeps arguments[0] from being read below.
  bool known = std::any_of(program.commands.begin(), program.commands.end(),
                           [&](const CommandSpec& spec) { return !arguments.empty() && spec.name == arguments[0]; });
  return mistake.usage + program.name + (known ? " " + arguments[0] : "") + ": error: " + mistake.message + "\n";
}

}  // namespace tolvane::project::command_line
