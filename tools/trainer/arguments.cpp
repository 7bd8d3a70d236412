/*
 * Turns a command line into calls on a table of ToolOption entries. The maker functions wrap a
 * target or a setter in a closure, and readCommandLine looks up each argument by its exact name
 * and calls that closure with the text that follows. Numbers are checked before a setter runs, so
 * it sees only values in range. Options take effect as they are met, so an error later in the line
 * leaves the earlier ones applied.
 */
#include "tools/trainer/arguments.h"

#include <algorithm>
#include <utility>

namespace {

constexpr const char* kHelp = "--help";

const ToolOption* optionNamed(const std::vector<ToolOption>& options, const std::string& name) {
  const auto found =
      std::find_if(options.begin(), options.end(), [&](const ToolOption& o) { return o.name == name; });
  return found == options.end() ? nullptr : &*found;
}

}  // namespace

// The closure keeps a reference, so the target must outlive the returned option.
ToolOption textOption(const std::string& name, std::string& target) {
  return { name, true, [&target](const std::string& value, std::string&) {
            target = value;
            return true;
          } };
}

ToolOption flagOption(const std::string& name, bool& target) {
  return { name, false, [&target](const std::string&, std::string&) {
            target = true;
            return true;
          } };
}

ToolOption wholeOption(const std::string& name, uint64_t lo, uint64_t hi, std::function<void(uint64_t)> set) {
  return { name, true, [name, lo, hi, set = std::move(set)](const std::string& value, std::string& error) {
            uint64_t n = 0;
            if (!wholeArgument(name, value, lo, hi, n, error))
              return false;
            set(n);
            return true;
          } };
}

ToolOption realOption(const std::string& name, const RealRange& range,
                      std::function<void(double, const std::string&)> set) {
  return { name, true, [name, range, set = std::move(set)](const std::string& value, std::string& error) {
            double v = 0;
            if (!realArgument(name, value, range, v, error))
              return false;
            set(v, value);
            return true;
          } };
}

ArgumentsRead readCommandLine(int argc, char* argv[], const std::vector<ToolOption>& options,
                            std::vector<std::string>* operands, std::string& error) {
  // A pass of its own, before any option is taken: a request for help wins over a faulty argument
  // in front of it, and no target has changed yet.
  for (int i = 1; i < argc; ++i)
    if (argv[i] == std::string(kHelp))
      return ArgumentsRead::kHelp;
  auto isOptionName = [&](const std::string& text) { return optionNamed(options, text) != nullptr; };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const ToolOption* option = optionNamed(options, arg);
    if (!option) {
      // A search from position 0 can match only at the start, so this tests the prefix. An
      // argument such as "-x" is not caught here and counts as an operand.
      if (arg.rfind("--", 0) == 0)
        error = "unknown option " + arg;
      else if (!operands)
        error = "unexpected argument " + arg + " (every argument is an option)";
      else {
        operands->push_back(arg);
        continue;
      }
      return ArgumentsRead::kWrong;
    }
    std::string value;
    if (option->takesValue) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return ArgumentsRead::kWrong;
      }
      // Steps over the value, so that the loop does not read it again as an argument.
      value = argv[++i];
      if (isOptionName(value)) {
        error = arg + " needs a value, not the option " + value;
        return ArgumentsRead::kWrong;
      }
    }
    if (!option->take(value, error))
      return ArgumentsRead::kWrong;
  }
  return ArgumentsRead::kRun;
}
