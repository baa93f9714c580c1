// Batch mode: the command-line commands, one per main-loop iteration, with no display.
//
// Every command is one row of a table: the letters that name it, the kind of operand that
// follows them, its --help line and the function that runs it. --help is made from the table,
// and every argument is parsed against it before the first command runs.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"

namespace kelvaro {

// Exit codes of the program.
enum ExitCode : int {
  kExitSuccess = 0,        // every command succeeded (or the window was closed)
  kExitCommandFailed = 1,  // a batch command failed or was not understood
  kExitUsage = 2,  // an unknown option (--...), the window cannot open, or a setting that
                   // cannot be read (KELVARO_MAX_PIXELS)
};

// What follows the letters of a command.
enum class OperandKind {
  kNone,       // nothing: the argument is the word itself ("r", "fx")
  kFile,       // a file name, "-" for the standard streams ("ophoto.jpg")
  kInteger,    // a whole decimal number within the row's range ("vh640", "vcontrast-20")
  kFormat,     // a name from the save-format table ("vt70")
  kRectangle,  // x,y,w,h, four whole numbers ("c0,0,64,48")
  kSwitch,     // "+word" switches on, "-word" off
};

// How a command ended: kChanged (the image, a stage or a parameter may have changed, so the
// stages run again before the next write), kWrote (a file was written), kFailed (the command
// wrote its reason; the run ends with exit code 1).
enum class BatchOutcome { kChanged, kWrote, kFailed };

struct BatchCommand;

// One argument parsed against the table.
struct BatchArgument {
  const BatchCommand* command = nullptr;
  std::string text;     // the whole argument
  std::string operand;  // the text after the word (empty for kNone and kSwitch)
  std::string path;     // kFile: the file to open ("-" maps to the standard stream)
  int32_t number = 0;   // kInteger, kFormat
  int32_t rectangle[4] = {};
  bool on = false;  // kSwitch: '+'
};

struct BatchCommand {
  const char* word;     // the letters before the operand; for kSwitch the name after + or -
  OperandKind operand;  // what follows
  const char* help;     // the --help line; nullptr for an alias that --help leaves out
  BatchOutcome (*run)(App& app, const BatchArgument& argument);
  int32_t min = INT32_MIN;  // kInteger: the range accepted
  int32_t max = INT32_MAX;
};

// A value of "vt": its name, the SaveFormat it sets, the extension of its files (the default
// output names of "each") and its --help words.
struct SaveFormatName {
  const char* name;
  int format;
  const char* extension;
  const char* help;
};

// The command table and the save formats, in --help order.
std::span<const BatchCommand> BatchCommands();
std::span<const SaveFormatName> SaveFormatNames();

// Parses one argument: false with the reason when no row takes it, when its operand does not
// parse, or when the argument is itself the name of an existing file or folder (a forgotten
// "o": "sunset.png" would save over "unset.png"); a command that is its whole word ("r",
// "+grey") is taken whatever files exist.
bool ParseBatchArgument(const std::string& text, BatchArgument& out, std::string& reason);

// Runs the next command-line command; sets app.quit when the run is over. The first call
// parses every argument and ends the run, with nothing run, at one that does not parse.
void RunBatchCommand(App& app);

// True when a save command among the batch arguments (arguments[0] the program, [1] "batch")
// names this process's standard output (/dev/stdout, /proc/self/fd/1, a name of the same pipe or
// file): the console lines must then go to standard error.
bool BatchWritesToStandardOutput(const std::vector<std::string>& arguments);

// The text of "kelvaro --help": both modes, every batch command, exit codes, environment.
std::string BatchUsage();

}  // namespace kelvaro
