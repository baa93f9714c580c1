#include "shell/each.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/batch.h"
#include "app/startup.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/headless_platform.h"
#include "shell/main_loop.h"

namespace kelvaro {

namespace {

// The extensions a folder's files must have to be taken as inputs (compared without case).
constexpr const char* kImageExtensions[] = {"bmp", "png", "jpg", "jpeg", "jpe", "jfif"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a file name without the dot ("" when none).
std::string ExtensionOf(const std::string& path) {
  const std::string name = BaseName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

bool IsImageName(const std::string& path) {
  const std::string ext = Lower(ExtensionOf(path));
  return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                     [&](const char* e) { return ext == e; });
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// A folder's image files in name order, then (recursive) its subfolders' in name order.
void WalkFolder(const std::string& folder, bool recursive, std::vector<std::string>& out) {
  for (const std::string& name : ListFolder(folder, "*"))
    if (IsImageName(name)) out.push_back(JoinPath(folder, name));
  if (!recursive) return;
  for (const std::string& sub : ListSubfolders(folder))
    if (sub != "..") WalkFolder(JoinPath(folder, sub), recursive, out);
}

// The names a quoted glob matches, sorted; false when it matches nothing.
bool ExpandGlob(const std::string& pattern, std::vector<std::string>& out) {
  glob_t g{};
  const int result = ::glob(pattern.c_str(), 0, nullptr, &g);
  if (result == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  return result == 0;
}

// The file a name stands for, to compare outputs with outputs and inputs: the absolute,
// normalised path with the links of its existing part resolved.
std::string Identity(const std::string& path) {
  if (path == "-") return path;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) p = std::filesystem::absolute(path, ec).lexically_normal();
  return p.string();
}

// The extension of what a save writes when no vt is given: the format the load sets, told by
// the file's first bytes (JPEG, PNG and GIF keep their format; BMP is saved as BMP).
std::string DefaultExtension(const std::string& input) {
  File f;
  if (f.OpenReadOnly(input)) {
    const uint16_t signature = f.ReadU16LE();
    if (signature == 0xD8FF) return "jpg";
    if (signature == 0x5089) return "png";
    if (signature == 0x4947) return "gif";
  }
  return "bmp";
}

bool ReadJobCount(const std::string& text, int& count) {
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, count);
  return !text.empty() && error == std::errc() && next == end && count >= 1 && count <= 256;
}

}  // namespace

std::string EachOutputName(const std::string& input, const std::string& pattern,
                           const std::string& extension) {
  if (input == "-" && pattern.empty()) return "-";
  std::string stem = input == "-" ? "stdin" : BaseName(input);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  if (pattern.empty()) {
    const size_t slash = input.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : input.substr(0, slash + 1);
    return folder + stem + "." + extension;
  }
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "%s") == 0) {
      out += stem;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

namespace {

// The options before "--", the inputs among them, and the commands after it.
bool ReadOptions(const std::vector<std::string>& arguments, EachPlan& plan, std::string& error) {
  size_t i = 0;
  bool sawSeparator = false;
  for (; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--") {
      sawSeparator = true;
      ++i;
      break;
    }
    if (a == "-j" || a == "-o" ||
        (a.size() > 2 && (a[1] == 'j' || a[1] == 'o') && a[0] == '-' &&
         a.compare(0, 2, "--") != 0)) {
      // "-j 2" or "-j2", "-o PATTERN" or "-oPATTERN".
      if (a.size() == 2 && i + 1 >= arguments.size()) {
        error = a + " needs a value; kelvaro --help shows each";
        return false;
      }
      const std::string value = a.size() == 2 ? arguments[++i] : a.substr(2);
      if (a[1] == 'o') {
        plan.pattern = value;
      } else if (!ReadJobCount(value, plan.workers)) {
        error = "-j takes a whole number from 1 to 256, not '" + value + "'";
        return false;
      }
    } else if (a == "--fail-fast") {
      plan.failFast = true;
    } else if (a == "-r" || a == "--recursive") {
      plan.recursive = true;
    } else if (a == "--overwrite") {
      plan.overwrite = true;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "each: unknown option " + a + "; kelvaro --help shows each";
      return false;
    } else {
      plan.inputs.push_back(a);
    }
  }
  if (!sawSeparator) {
    error = "each needs -- between the inputs and the commands; kelvaro --help shows each";
    return false;
  }
  plan.commands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  if (plan.inputs.empty()) {
    error = "each: no input given";
    return false;
  }
  return true;
}

// Every command parses and none opens or writes a file of its own; `extension` is that of the
// format the last vt sets ("" without vt).
bool CheckCommands(const EachPlan& plan, std::string& extension, std::string& error) {
  for (const std::string& c : plan.commands) {
    BatchArgument parsed;
    std::string reason;
    if (c.empty() || !ParseBatchArgument(c, parsed, reason)) {
      error = c + ": " + (c.empty() ? "an empty command" : reason);
      return false;
    }
    const std::string word = parsed.command->word;
    if (word == "o" || word == "s" || word == "w") {
      error = c + ": each opens and saves every input itself; name the outputs with -o";
      return false;
    }
    if (word == "k") {
      error = c + ": k writes the clipboard file, which every input would write at once";
      return false;
    }
    if (parsed.command->operand == OperandKind::kFormat) {
      for (const SaveFormatName& f : SaveFormatNames())
        if (f.format == parsed.number) extension = f.extension;
    }
  }
  return true;
}

// The inputs' files: files, folders and globs in the order given.
bool ExpandInputs(const EachPlan& plan, std::vector<std::string>& files, std::string& error) {
  for (const std::string& input : plan.inputs) {
    if (input == "-" || !HasWildcards(input) || FileExists(input)) {
      if (input != "-" && IsFolder(input)) {
        WalkFolder(input, plan.recursive, files);
      } else {
        files.push_back(input);
      }
    } else if (!ExpandGlob(input, files)) {
      error = input + ": no file matches";
      return false;
    }
  }
  if (files.empty()) {
    error = "each: the inputs hold no image files";
    return false;
  }
  return true;
}

// One output per input, none over another input, two inputs never on one output.
bool NameOutputs(EachPlan& plan, const std::vector<std::string>& files,
                 const std::string& formatExtension, std::string& error) {
  std::map<std::string, size_t> inputIndex;
  for (size_t k = 0; k < files.size(); ++k)
    if (files[k] != "-") inputIndex.emplace(Identity(files[k]), k);
  std::map<std::string, size_t> outputOwner;
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string& input = files[k];
    const std::string extension = !formatExtension.empty() ? formatExtension
                                  : input == "-"           ? "bmp"
                                                           : DefaultExtension(input);
    const std::string output = EachOutputName(input, plan.pattern, extension);
    const std::string id = Identity(output);
    const auto [owner, fresh] = outputOwner.emplace(id, k);
    if (!fresh) {
      error = files[owner->second] + " and " + input + " would both be written to " + output +
              "; give -o a pattern with %s";
      return false;
    }
    const auto over = inputIndex.find(id);
    if (over != inputIndex.end() && !(over->second == k && plan.overwrite)) {
      error = over->second == k
                  ? input + ": the output would overwrite the input; --overwrite allows it"
                  : output + " is both an input and the output of " + input;
      return false;
    }
    plan.jobs.push_back({input, output});
  }
  return true;
}

}  // namespace

bool PlanEach(const std::vector<std::string>& arguments, EachPlan& plan, std::string& error,
              int& exitCode) {
  plan = EachPlan{};
  exitCode = kExitUsage;
  if (!ReadOptions(arguments, plan, error)) return false;
  exitCode = kExitCommandFailed;
  std::string formatExtension;
  std::vector<std::string> files;
  if (!CheckCommands(plan, formatExtension, error) || !ExpandInputs(plan, files, error) ||
      !NameOutputs(plan, files, formatExtension, error))
    return false;
  if (plan.workers == 0)
    plan.workers = UsableCores();
  plan.workers = std::min<int>(plan.workers, static_cast<int>(plan.jobs.size()));
  return true;
}

namespace {

// One console or error line of an input, kept until the input's turn to print.
struct Line {
  bool error;
  std::string text;
};

// The platform of one input: no display, the lines collected in the order written.
class CollectingPlatform : public HeadlessPlatform {
 public:
  void ConsoleLine(const std::string& text) override { lines.push_back({false, text}); }
  void ErrorLine(const std::string& text) override { lines.push_back({true, text}); }
  std::vector<Line> lines;
};

struct JobResult {
  bool done = false;
  int exitCode = 0;
  std::vector<Line> lines;
};

// The console: whole lines, the progress line (on a terminal only) redrawn below them.
class Console {
 public:
  Console(std::FILE* consoleStream, size_t total)
      : stream_(consoleStream), total_(total), progress_(::isatty(fileno(stderr)) == 1) {}

  void Print(const std::vector<Line>& lines) {
    ClearProgress();
    for (const Line& l : lines) {
      if (l.error) {
        std::fflush(stream_);
        std::fprintf(stderr, "%s\n", l.text.c_str());
      } else {
        std::fprintf(stream_, "%s\r\n", l.text.c_str());
      }
    }
    std::fflush(stream_);
  }

  void Progress(size_t finished, double seconds) {
    if (!progress_ || finished == 0) return;
    const double rate = finished / std::max(seconds, 1e-3);
    const double left = static_cast<double>(total_ - finished) / rate;
    std::fprintf(stderr, "\r%zu/%zu done, %.1f per second, %d:%02d left\x1b[K", finished, total_,
                 rate, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(stderr);
    shown_ = true;
  }

  void ClearProgress() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }

 private:
  std::FILE* stream_;
  size_t total_;
  bool progress_;
  bool shown_ = false;
};

}  // namespace

namespace {

// The clipboard file's bytes when a command pastes, read once for all inputs; false when it
// cannot be read.
bool ReadClipboardOnce(const EachPlan& plan, const EachSetup& setup,
                       std::vector<uint8_t>& clipboard, bool& pastes) {
  pastes = std::find(plan.commands.begin(), plan.commands.end(), "p") != plan.commands.end();
  if (!pastes) return true;
  App paths;
  paths.programFolder = setup.programFolder;
  paths.configFolder = setup.configFolder;
  paths.clipboardFile = setup.clipboardFile;
  const std::string name = ClipboardFilePath(paths);
  if (ReadWholeFile(name, clipboard)) return true;
  std::fprintf(stderr, "kelvaro: %s: the clipboard file cannot be read\n", name.c_str());
  return false;
}

// The folders of the outputs, made when missing ("-o thumbs/%s.jpg").
void MakeOutputFolders(const EachPlan& plan) {
  for (const EachJob& job : plan.jobs) {
    std::error_code ec;
    if (job.output != "-")
      std::filesystem::create_directories(std::filesystem::path(job.output).parent_path(), ec);
  }
}

// One input as its own batch run: a fresh App and platform, "o<input> COMMANDS s<output>".
JobResult RunInput(const EachPlan& plan, const EachJob& job, const EachSetup& setup,
                   const std::vector<uint8_t>* clipboard) {
  auto app = std::make_unique<App>();
  CollectingPlatform platform;
  app->platform = &platform;
  app->programFolder = setup.programFolder;
  app->configFolder = setup.configFolder;
  app->clipboardFile = setup.clipboardFile;
  app->clipboardData = clipboard;
  app->arguments = {"kelvaro", "batch", "o" + job.input};
  app->arguments.insert(app->arguments.end(), plan.commands.begin(), plan.commands.end());
  app->arguments.push_back("s" + job.output);
  StartUp(*app);
  // The workers share the threads: with as many inputs at once as cores, each image runs on one.
  app->codecThreads = std::max(1, app->codecThreads / plan.workers);
  app->batch.argumentsChecked = true;  // the commands were checked once, before any input
  JobResult result;
  result.exitCode = RunMainLoop(*app);
  result.lines = std::move(platform.lines);
  result.done = true;
  return result;
}

// The inputs on the worker threads, their lines printed by the calling thread.
class EachRun {
 public:
  EachRun(const EachPlan& plan, const EachSetup& setup, const std::vector<uint8_t>* clipboard,
          Console& console)
      : plan_(plan),
        setup_(setup),
        clipboard_(clipboard),
        console_(console),
        results_(plan.jobs.size()),
        running_(plan.workers) {}

  // Runs every input; returns the exit code after the summary line.
  int Run() {
    std::vector<std::thread> workers;
    for (int w = 0; w < plan_.workers; ++w) workers.emplace_back([this] { Work(); });
    PrintInOrder();
    for (std::thread& t : workers) t.join();
    console_.ClearProgress();
    const size_t skipped = results_.size() - printed_;
    std::fprintf(stderr, "kelvaro: %zu converted, %zu failed%s in %.2f s\n", converted_, failed_,
                 skipped ? (", " + std::to_string(skipped) + " not started").c_str() : "",
                 Seconds());
    return failed_ > 0 ? kExitCommandFailed : kExitSuccess;
  }

 private:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // A worker: the next input not yet taken, until none is left or --fail-fast stops the run.
  void Work() {
    for (;;) {
      const size_t i = next_.fetch_add(1);
      if (i >= results_.size() || stop_.load()) break;
      JobResult result = RunInput(plan_, plan_.jobs[i], setup_, clipboard_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result.exitCode != kExitSuccess && plan_.failFast) stop_ = true;
        results_[i] = std::move(result);
        ++finished_;
      }
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }

  // Prints each input's lines whole, in input order, as soon as it and those before it are
  // done; inputs are taken in order, so the first one not done when every worker has ended was
  // never started, nor were those after it.
  void PrintInOrder() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (printed_ < results_.size()) {
      changed_.wait(lock, [&] { return results_[printed_].done || running_ == 0; });
      if (!results_[printed_].done) break;
      while (printed_ < results_.size() && results_[printed_].done) {
        JobResult& r = results_[printed_++];
        std::vector<Line> lines = std::move(r.lines);
        (r.exitCode == kExitSuccess ? converted_ : failed_) += 1;
        lock.unlock();
        console_.Print(lines);
        lock.lock();
      }
      console_.Progress(finished_, Seconds());
    }
  }

  const EachPlan& plan_;
  const EachSetup& setup_;
  const std::vector<uint8_t>* clipboard_;
  Console& console_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;  // guards results_, finished_, running_
  std::condition_variable changed_;
  std::vector<JobResult> results_;
  int running_;
  size_t finished_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  // Written by the printing thread only.
  size_t printed_ = 0, converted_ = 0, failed_ = 0;
};

}  // namespace

int RunEach(const std::vector<std::string>& arguments, const EachSetup& setup) {
  EachPlan plan;
  std::string error;
  int exitCode = 0;
  if (!PlanEach(arguments, plan, error, exitCode)) {
    std::fprintf(stderr, "kelvaro: %s\n", error.c_str());
    return exitCode;
  }
  std::vector<uint8_t> clipboard;
  bool pastes = false;
  if (!ReadClipboardOnce(plan, setup, clipboard, pastes)) return kExitCommandFailed;
  MakeOutputFolders(plan);
  // While the standard output carries an image, the console lines go to the error output.
  const bool toStdout = std::any_of(plan.jobs.begin(), plan.jobs.end(),
                                    [](const EachJob& job) { return job.output == "-"; });
  Console console(toStdout ? stderr : stdout, plan.jobs.size());
  EachRun run(plan, setup, pastes ? &clipboard : nullptr, console);
  return run.Run();
}

}  // namespace kelvaro
