/*
 * Loads the layer table, then walks src/, splits each file into logical lines the way the
 * preprocessor sees them, pulls the operand out of each include directive, resolves it as the
 * compiler would, and checks where it lands against the layer order and the narrow lists.
 * CheckTree drives everything and reads only a table that ParseLayerTable or ReadLayerTable has
 * filled. Layer order is table order, index 0 at the bottom, and every decision goes through
 * LayerOf and MayInclude. Each refusal becomes a Violation that Describe turns into one line of
 * text.
 */
#include "layer_guard/layer_guard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvaro::guard {
namespace fs = std::filesystem;

namespace {

// Splits on any whitespace, so extra spaces or tabs between the words of a table line don't
// matter.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Gives the table position, where 0 is the bottom layer, or -1 for an unknown name, including "",
// which MayInclude treats as a refusal.
int LayerIndex(const LayerTable& table, const std::string& layer) {
  for (size_t i = 0; i < table.layers.size(); ++i) {
    if (table.layers[i].name == layer) return static_cast<int>(i);
  }
  return -1;
}

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the quote at `i` follows a token that starts with a digit.
bool InsideNumber(const std::string& source, size_t i) {
  // Walks back over identifier characters and quotes to the start of the token. In "1'000" the
  // quote at 1 backs up to '1', a digit, so it is true; in "u8'a" the token starts with 'u', so it
  // is false.
  size_t start = i;
  while (start > 0 && (IsIdentifierChar(source[start - 1]) || source[start - 1] == '\'')) --start;
  return start < i && source[start] >= '0' && source[start] <= '9';
}

// The source as the preprocessor sees its directives: line splices joined and comments replaced
// by a blank (so "/* */ #include" and "#\<newline>include" are found), one entry per logical line
// with the number of its first physical line. String, character and raw string literals are
// kept whole so that a "//" or "/*" inside them starts no comment.
std::vector<std::pair<int, std::string>> LogicalLines(const std::string& source) {
  std::vector<std::pair<int, std::string>> lines;
  std::string current;
  int line = 1;
  int currentStart = 1;
  enum class State { kCode, kString, kChar, kLineComment, kBlockComment, kRaw } state = State::kCode;
  std::string rawEnd;
  const size_t n = source.size();
  for (size_t i = 0; i < n; ++i) {
    char c = source[i];
    // The splice is dropped but the physical line count still advances, so the logical line keeps
    // the number of its first physical line. Inside a raw string the backslash and newline stay as
    // they are.
    if (c == '\\' && i + 1 < n && source[i + 1] == '\n' && state != State::kRaw) {
      ++i;
      ++line;
      continue;
    }
    // A newline ends a line comment; an unterminated string or character literal also ends here,
    // so one stray quote can't hide the directives that follow.
    if (c == '\n') {
      if (state == State::kLineComment) state = State::kCode;
      if (state == State::kString || state == State::kChar) state = State::kCode;
      // The state is kept, so the next physical line starts inside the comment or raw string and
      // can't be read as a directive.
      if (state == State::kBlockComment || state == State::kRaw) {
        // A comment or raw string spanning lines: the directive, if any, ended before it.
        lines.emplace_back(currentStart, current);
        current.clear();
        ++line;
        currentStart = line;
        continue;
      }
      lines.emplace_back(currentStart, current);
      current.clear();
      ++line;
      currentStart = line;
      continue;
    }
    switch (state) {
      case State::kCode:
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
          state = State::kLineComment;
          current += ' ';
          ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
          state = State::kBlockComment;
          current += ' ';
          ++i;
        } else if (c == '"' && i > 0 && source[i - 1] == 'R' &&
                   (i < 2 || !IsIdentifierChar(source[i - 2]) || source[i - 2] == 'u' ||
                    source[i - 2] == 'U' || source[i - 2] == 'L' || source[i - 2] == '8')) {
          // The delimiter is what lies between the quote and '(': R"x(...)x" gives rawEnd ")x\"".
          // With no '(' at all, only the lines collected so far are returned.
          const size_t open = source.find('(', i + 1);
          if (open == std::string::npos) return lines;
          rawEnd = ")" + source.substr(i + 1, open - i - 1) + "\"";
          // The prefix and opening delimiter are copied into the line so the literal stays whole
          // in the output.
          current.append(source, i, open - i + 1);
          i = open;
          state = State::kRaw;
        } else {
          if (c == '"') state = State::kString;
          // A quote inside a number is a digit separator (1'000); after a prefix (u8'a', L'a')
          // or anything else it opens a character literal.
          if (c == '\'' && !InsideNumber(source, i)) state = State::kChar;
          current += c;
        }
        break;
      case State::kString:
      case State::kChar:
        current += c;
        // The escaped character is copied along with the backslash, so \" or \' doesn't close the
        // literal. A backslash before a newline is left alone, so the newline rule above still
        // applies.
        if (c == '\\' && i + 1 < n && source[i + 1] != '\n') {
          current += source[++i];
        } else if ((state == State::kString && c == '"') || (state == State::kChar && c == '\'')) {
          state = State::kCode;
        }
        break;
      case State::kLineComment:
        break;
      case State::kBlockComment:
        if (c == '*' && i + 1 < n && source[i + 1] == '/') {
          state = State::kCode;
          ++i;
        }
        break;
      case State::kRaw:
        // The closing sequence is matched in full, so a ")" on its own, or ")" followed by another
        // delimiter, stays inside the literal.
        if (source.compare(i, rawEnd.size(), rawEnd) == 0) {
          current += rawEnd;
          i += rawEnd.size() - 1;
          state = State::kCode;
        }
        break;
    }
  }
  // Keeps a last line that has no newline after it.
  if (!current.empty()) lines.emplace_back(currentStart, current);
  return lines;
}

// Skips only horizontal whitespace, starting at `from`, so a caller can skip a '#' or "%:" and the
// blanks after it in one step.
std::string TrimLeft(const std::string& s, size_t from = 0) {
  size_t i = from;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f')) ++i;
  return s.substr(i);
}

// The operand of an #include, #include_next or #import directive on this logical line;
// false when the line is no such directive.
bool IncludeOperand(const std::string& line, std::string& operand) {
  std::string rest = TrimLeft(line);
  // rfind at position 0 is a starts-with test.
  if (rest.rfind("#", 0) == 0) {
    rest = TrimLeft(rest, 1);
  } else if (rest.rfind("%:", 0) == 0) {  // the digraph of '#'
    rest = TrimLeft(rest, 2);
  } else {
    return false;
  }
  size_t end = 0;
  while (end < rest.size() && IsIdentifierChar(rest[end])) ++end;
  const std::string directive = rest.substr(0, end);
  if (directive != "include" && directive != "include_next" && directive != "import") return false;
  operand = TrimLeft(rest, end);
  // Removes the carriage return left by CRLF line endings and any trailing blanks.
  while (!operand.empty() && (operand.back() == ' ' || operand.back() == '\t' ||
                              operand.back() == '\r')) {
    operand.pop_back();
  }
  return true;
}

// The first path component of a path relative to src/; "" for a file directly in src/.
std::string FolderOf(const fs::path& relative) {
  // "app/app.h" gives "app"; "main.cpp" has only one component, so it gives "".
  auto it = relative.begin();
  if (it == relative.end()) return "";
  auto next = it;
  ++next;
  return next == relative.end() ? "" : it->string();
}

// What follows the first component: the file inside its folder.
std::string InsideFolder(const fs::path& relative) {
  // Drops the first component: "formats/sub/bmp.h" gives "sub/bmp.h", the name that the narrow
  // lists hold.
  fs::path rest;
  auto it = relative.begin();
  for (++it; it != relative.end(); ++it) rest /= *it;
  return rest.generic_string();
}

}  // namespace

bool ParseLayerTable(const std::string& text, LayerTable& table, std::string& error) {
  // The table is reset first, so a failed parse never leaves entries from an earlier table.
  table = LayerTable{};
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::vector<std::string> words = Words(line);
    // Lines whose first word starts with '#' are comments. words[0] is never empty, so indexing
    // [0] is in range.
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "layer" && words.size() >= 3) {
      table.layers.push_back({words[1], {words.begin() + 2, words.end()}});
    } else if (words[0] == "narrow" && words.size() >= 4) {
      // Several narrow lines for the same layer and folder add to one set.
      table.narrow[words[1]][words[2]].insert(words.begin() + 3, words.end());
    } else {
      error = "line " + std::to_string(number) + ": expected \"layer <name> <folder>...\" or " +
              "\"narrow <layer> <folder> <file>...\"";
      return false;
    }
  }
  if (table.layers.empty()) {
    error = "no layers";
    return false;
  }
  return true;
}

bool ReadLayerTable(const std::string& path, LayerTable& table, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // The error from the parser gets the path put in front of it.
  if (!ParseLayerTable(text.str(), table, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// When a folder is listed under more than one layer, the first match in table order wins.
std::string LayerOf(const LayerTable& table, const std::string& folder) {
  for (const auto& layer : table.layers) {
    if (std::find(layer.folders.begin(), layer.folders.end(), folder) != layer.folders.end()) {
      return layer.name;
    }
  }
  return "";
}

// With layers formats (0) and app (1), app may include formats (to 0 <= from 1) but formats may
// not include app (1 > 0). The same layer is allowed. A narrow entry for the source layer and the
// target folder then limits the target to the listed files.
bool MayInclude(const LayerTable& table, const std::string& fromFolder, const std::string& toFolder,
                const std::string& file) {
  const int to = LayerIndex(table, LayerOf(table, toFolder));
  if (to < 0) return false;
  if (fromFolder.empty()) return true;  // the program's own files sit on top of every layer
  const std::string fromLayer = LayerOf(table, fromFolder);
  const int from = LayerIndex(table, fromLayer);
  if (from < 0 || to > from) return false;
  auto narrowLayer = table.narrow.find(fromLayer);
  if (narrowLayer != table.narrow.end()) {
    auto narrowFolder = narrowLayer->second.find(toFolder);
    if (narrowFolder != narrowLayer->second.end()) return narrowFolder->second.count(file) > 0;
  }
  return true;
}

std::vector<Violation> CheckTree(const std::string& srcRoot, const LayerTable& table) {
  std::vector<Violation> violations;
  std::error_code ec;
  // The root is made canonical so that relative paths and the symbolic-link test below compare
  // against the resolved root.
  const fs::path root = fs::canonical(srcRoot, ec);
  if (ec) {
    violations.push_back({srcRoot, 0, "", "cannot read the source folder: " + ec.message()});
    return violations;
  }
  std::set<std::string> folders;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    // The link is reported and not added to the folders or files, so nothing reached through it is
    // scanned.
    if (it->is_symlink()) {
      // A link inside src/ makes an allowed spelling reach another layer's files.
      violations.push_back({relative.generic_string(), 0, "",
                            "a symbolic link in src/ (to " +
                                fs::read_symlink(it->path(), ec).generic_string() +
                                "): it would let an include leave its layer"});
      continue;
    }
    // Only the top-level folders of src/ are recorded. They decide below whether an angle or
    // quoted name is one of the program's own headers.
    if (it->is_directory() && it.depth() == 0) folders.insert(relative.string());
    if (it->is_regular_file() && it->path().extension() != ".md") files.push_back(it->path());
  }
  // Sorting fixes the order of the report, whatever order the directory listing returns.
  std::sort(files.begin(), files.end());

  for (const fs::path& path : files) {
    const fs::path relative = path.lexically_relative(root);
    const std::string fromFolder = FolderOf(relative);
    const std::string name = relative.generic_string();
    // A file in a folder outside every layer is reported once and not read.
    if (!fromFolder.empty() && LayerOf(table, fromFolder).empty()) {
      violations.push_back({name, 0, "", "its folder " + fromFolder + "/ belongs to no layer"});
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& numbered : LogicalLines(text.str())) {
      const int line = numbered.first;
      std::string operand;
      if (!IncludeOperand(numbered.second, operand)) continue;
      auto refuse = [&](const std::string& reason) {
        violations.push_back({name, line, operand, reason});
      };
      if (operand.size() < 2 || !((operand.front() == '"' && operand.back() == '"') ||
                                  (operand.front() == '<' && operand.back() == '>'))) {
        refuse("an include must name its file in \"\" or <> (a macro cannot be checked)");
        continue;
      }
      const bool quoted = operand.front() == '"';
      const fs::path spelled(operand.substr(1, operand.size() - 2));
      if (spelled.empty()) {
        refuse("an empty file name");
        continue;
      }
      if (spelled.is_absolute()) {
        refuse("an absolute path: name the file from its layer's folder (folder/file.h)");
        continue;
      }
      if (std::any_of(spelled.begin(), spelled.end(), [](const fs::path& p) { return p == ".."; })) {
        refuse("\"..\" leaves the file's folder: name the file from its layer's folder "
               "(folder/file.h)");
        continue;
      }
      // Where the compiler finds it: a quoted name in the including file's own folder first,
      // then in the layer's include folder, whose entries are the folders of src/.
      fs::path target;
      // A quoted name is first looked up next to the including file. "bmp.h" in formats/bmp.cpp
      // resolves to formats/bmp.h and is checked as such.
      const fs::path besideFile = path.parent_path() / spelled;
      if (quoted && fs::exists(besideFile, ec)) {
        target = besideFile.lexically_normal();
      } else {
        const std::string first = spelled.begin()->string();
        // A name whose first component is neither a folder of src/ nor a layer folder, such as
        // <vector>, is skipped as a system header.
        if (!folders.count(first) && LayerOf(table, first).empty()) continue;  // a system header
        target = (root / spelled).lexically_normal();
      }
      // Because the root is canonical, a resolved path that differs from the lexically normal one
      // means a link somewhere on the path. When resolving fails, this test is skipped.
      const fs::path real = fs::weakly_canonical(target, ec);
      if (!ec && real != target) {
        refuse("reaches " + real.generic_string() + " through a symbolic link");
        continue;
      }
      const fs::path targetRelative = target.lexically_relative(root);
      // A target directly in src/ gives toFolder "", which belongs to no layer, so MayInclude
      // refuses it and the reason ends in " (no layer)".
      if (targetRelative.empty() || *targetRelative.begin() == "..") {
        refuse("resolves outside src/");
        continue;
      }
      const std::string toFolder = FolderOf(targetRelative);
      const std::string inside = InsideFolder(targetRelative);
      if (!MayInclude(table, fromFolder, toFolder, inside)) {
        const std::string fromLayer = fromFolder.empty() ? "program" : LayerOf(table, fromFolder);
        const std::string toLayer = LayerOf(table, toFolder);
        refuse("resolves to src/" + targetRelative.generic_string() + ", which the " + fromLayer +
               " layer may not include" +
               (toLayer.empty() ? std::string(" (no layer)") : " (layer " + toLayer + ")"));
      }
    }
  }
  return violations;
}

std::string Describe(const Violation& violation) {
  // For example: "src/formats/bmp.cpp:3: #include \"x/y.h\": reason". A line of 0 leaves out the
  // number, and empty text leaves out the include.
  std::string out = "src/" + violation.file;
  if (violation.line > 0) out += ":" + std::to_string(violation.line);
  out += ": ";
  if (!violation.text.empty()) out += "#include " + violation.text + ": ";
  return out + violation.reason;
}

}  // namespace kelvaro::guard
