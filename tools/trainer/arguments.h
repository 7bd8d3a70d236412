// How the training tools (datagen, train, eval_loss) read their command
// lines, alike: each option is "--name", followed by its value unless it is
// a flag; "--help" anywhere asks for the tool's usage text; an argument that
// begins with "--" and is no option of the tool is refused as unknown (also
// when it comes last); a value that is itself an option name of the tool
// ("train --out --epochs 2") is refused rather than taken; every other
// argument is an operand (DATA), or refused by a tool that takes none.
// Numbers go through the tools' one number reader (tools/trainer/numbers.h).
//
// Plain values and functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/trainer/numbers.h"

struct ToolOption {
  std::string name;  // "--epochs"
  bool takesValue = true;
  // Takes the value (empty for a flag); false, with what is wrong in
  // `error`, for one the option cannot take.
  std::function<bool(const std::string& value, std::string& error)> take;
};

// A file name or another text, taken as it is.
ToolOption textOption(const std::string& name, std::string& target);
// A flag: present or not.
ToolOption flagOption(const std::string& name, bool& target);
// A whole number within [lo, hi], handed to `set`.
ToolOption wholeOption(const std::string& name, uint64_t lo, uint64_t hi, std::function<void(uint64_t)> set);
// A real number within `range`, handed to `set` with its text.
ToolOption realOption(const std::string& name, const RealRange& range,
                      std::function<void(double, const std::string&)> set);

enum class ArgumentsRead { kRun, kHelp, kWrong };

// Reads argv[1 ..] against `options`. kHelp when "--help" is among the
// arguments; kWrong, with what is wrong in `error`, for an argument the
// tool cannot take; operands go to `operands` (a null `operands`: the tool
// takes none).
ArgumentsRead readCommandLine(int argc, char* argv[], const std::vector<ToolOption>& options,
                            std::vector<std::string>* operands, std::string& error);
