// "kelvaro each": one command list run on many inputs, each opened first and saved last, on a
// pool of worker threads.
//
// Every input runs as its own batch run would: a fresh App with its own platform, so the
// results are byte for byte those of "kelvaro batch o<input> COMMANDS s<output>". The console
// lines of an input are collected and printed whole, in input order, after the inputs before
// it; failures go on with the next input and are counted in a summary line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvaro {

// What main() knows about the program's folders (see App).
struct EachSetup {
  std::string programFolder;
  std::string configFolder;
  std::string clipboardFile;
};

struct EachJob {
  std::string input;   // a file name, or "-" for the standard input
  std::string output;  // a file name, or "-" for the standard output
};

// A parsed "each" command line, its inputs expanded and their outputs named.
struct EachPlan {
  int workers = 0;  // -j; 0 until planned, then at least 1
  bool failFast = false;
  bool recursive = false;
  bool overwrite = false;
  std::string pattern;                // -o; empty: "%s.<extension>" beside the input
  std::vector<std::string> inputs;    // as given
  std::vector<std::string> commands;  // after "--"
  std::vector<EachJob> jobs;
};

// Parses the arguments after "each" and plans the jobs. False with `error` (a whole sentence
// after "kelvaro: ") and `exitCode` (2 for a malformed command line, 1 for a refused plan) when
// nothing may run: an unknown option, no "--", a command that does not parse or that each
// does itself (o, s, w) or that would share a file between inputs (k), a glob that matches
// nothing, two inputs with one output, or an output over an input (allowed for the input's
// own file with --overwrite).
bool PlanEach(const std::vector<std::string>& arguments, EachPlan& plan, std::string& error,
              int& exitCode);

// The output name for `input` under `pattern` ("%s" is the name without folder and extension)
// with `extension` for the default pattern.
std::string EachOutputName(const std::string& input, const std::string& pattern,
                           const std::string& extension);

// Runs "kelvaro each ..." (`arguments` are those after "each"); returns the exit code.
int RunEach(const std::vector<std::string>& arguments, const EachSetup& setup);

}  // namespace kelvaro
