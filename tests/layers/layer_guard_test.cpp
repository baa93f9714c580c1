// The layer guard: which layer may include which, and the spellings by which an include could
// leave its layer.
#include "layer_guard/layer_guard.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace kelvaro::guard {
namespace {

namespace fs = std::filesystem;

// Column order for kMayInclude; SetUp also makes one header named folder/folder.h in each of these
// folders, so every column has a header to include.
const std::vector<std::string> kFolders = {"core",     "platform", "formats", "jpeg", "pipeline",
                                           "editing",  "app",      "ui",      "shell"};

// Row: the including folder ("" = the program's main.cpp); columns in the order of kFolders.
// 'y' may include it, '-' may not, 'f' only platform/file.h of it.
struct Row {
  std::string from;
  // One character per entry of kFolders, in the same order, so the two must stay the same length.
  std::string columns;
};
// Example: the "formats" row "yfyyyy---" lets formats include core and the four kernel folders
// fully, platform only through file.h, and nothing from app, ui or shell.
const Row kMayInclude[] = {
    {"core", "y--------"},     {"platform", "yy-------"}, {"formats", "yfyyyy---"},
    {"jpeg", "yfyyyy---"},     {"pipeline", "yfyyyy---"}, {"editing", "yfyyyy---"},
    {"app", "yyyyyyy--"},      {"ui", "yyyyyyyy-"},       {"shell", "yyyyyyyyy"},
    {"", "yyyyyyyyy"},
};

// The table is the one the build writes beside the binaries, so this pins the real layering to
// kMayInclude rather than to a hand-made table.
TEST(LayerTable, TheBuildsTableSaysWhichLayerMayIncludeWhich) {
  LayerTable table;
  std::string error;
  ASSERT_TRUE(ReadLayerTable(std::string(KELVARO_BINARY_DIR) + "/layer_table.txt", table, error))
      << error;
  for (const Row& row : kMayInclude) {
    for (size_t column = 0; column < kFolders.size(); ++column) {
      SCOPED_TRACE(row.from + " -> " + kFolders[column]);
      const char expected = row.columns[column];
      // file.h is allowed wherever the column is 'y' or 'f'; this is the only probe that tells 'f'
      // apart from '-'.
      EXPECT_EQ(MayInclude(table, row.from, kFolders[column], "file.h"), expected != '-');
      // Any other header name, here platform.h, is allowed only by 'y', so an 'f' column must
      // refuse it.
      EXPECT_EQ(MayInclude(table, row.from, kFolders[column], "platform.h"), expected == 'y');
    }
  }
  // A folder absent from every layer is refused even as a target from a layer that may include
  // others.
  EXPECT_FALSE(MayInclude(table, "formats", "tools", "x.h")) << "a folder of no layer";
}

// A small tree shaped like src/: one header in each folder, and a file under test.
class LayerGuardCases : public ::testing::Test {
 protected:
  // Builds a fresh tree per test and parses its own table: the four kernel folders share one
  // layer, and the narrow line lets that layer see platform only through file.h, matching the 'f'
  // columns above.
  void SetUp() override {
    root_ = test::MakeTempFolder("layer-guard");
    // The ASSERT stops the test before any file is written outside a temporary folder.
    ASSERT_FALSE(root_.empty());
    src_ = root_ + "/src";
    for (const std::string& folder : kFolders) {
      fs::create_directories(src_ + "/" + folder);
      Write(folder + "/" + folder + ".h", "#pragma once\n");
    }
    // Written after the loop so platform holds both platform.h and file.h, letting cases tell the
    // narrow header from the rest of the layer.
    Write("platform/file.h", "#pragma once\n");
    std::string error;
    ASSERT_TRUE(ParseLayerTable(
        "layer core core\nlayer platform platform\n"
        "layer kernels formats jpeg pipeline editing\nnarrow kernels platform file.h\n"
        "layer app app\nlayer ui ui\nlayer shell shell\n",
        table_, error))
        << error;
  }
  // Removes the whole tree, including any symbolic links a test planted.
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& relative, const std::string& text) {
    // Binary mode keeps the text byte for byte, so line splices and line numbers in cases are not
    // altered by newline translation.
    std::ofstream(src_ + "/" + relative, std::ios::binary) << text;
  }
  // Checks the whole tree, so the headers from SetUp must themselves yield no violation for the
  // counts below to hold.
  std::vector<Violation> Check() { return CheckTree(src_, table_); }

  std::string root_;
  std::string src_;
  LayerTable table_;
};

struct IncludeCase {
  const char* name;
  const char* file;    // relative to src/
  std::string source;  // its text; "@SRC@" stands for the tree's absolute src/ folder
  // True when the tree must yield exactly one violation, and in this file; false when it must
  // yield none.
  bool refused;
};

// Allowed cases use plain spellings or hide the include in comments and strings; refused ones
// leave the layer by other spellings. Even a ".." or absolute path to an allowed folder is
// refused, as DotDotWithinTheLayer and AbsoluteDownward show, and a file in a folder of no layer
// is refused with no include at all.
const IncludeCase kIncludeCases[] = {
    {"DownwardInclude", "formats/x.cpp", "#include \"core/core.h\"\n", false},
    {"OwnLayer", "formats/x.cpp", "#include \"jpeg/jpeg.h\"\n#include \"formats/formats.h\"\n",
     false},
    {"BesideTheFile", "formats/x.cpp", "#include \"formats.h\"\n", false},
    {"SystemHeaders", "formats/x.cpp", "#include <vector>\n#include <SDL.h>\n", false},
    {"KernelSeesFileH", "jpeg/x.cpp", "#include \"platform/file.h\"\n", false},
    {"ShellSeesAll", "shell/x.cpp", "#include \"app/app.h\"\n#include \"ui/ui.h\"\n", false},
    {"ProgramSeesAll", "main.cpp", "#include \"shell/shell.h\"\n", false},
    {"IncludeInAComment", "formats/x.cpp",
     "// #include \"../app/app.h\"\n/* #include \"app/app.h\" */\n", false},
    {"IncludeInAString", "formats/x.cpp", "const char* s = \"#include \\\"../app/app.h\\\"\";\n",
     false},
    {"DigitSeparator", "formats/x.cpp", "int n = 1'000;\n#include \"core/core.h\"\n", false},
    {"Upward", "formats/x.cpp", "#include \"app/app.h\"\n", true},
    {"UpwardAngle", "formats/x.cpp", "#include <app/app.h>\n", true},
    {"DotDot", "formats/x.cpp", "#include \"../app/app.h\"\n", true},
    {"DotDotWithinTheLayer", "formats/x.cpp", "#include \"../jpeg/jpeg.h\"\n", true},
    {"DotDotInside", "formats/x.cpp", "#include \"core/../app/app.h\"\n", true},
    {"Absolute", "formats/x.cpp", "#include \"@SRC@/app/app.h\"\n", true},
    {"AbsoluteDownward", "formats/x.cpp", "#include \"@SRC@/core/core.h\"\n", true},
    {"AppToUi", "app/x.cpp", "#include \"../ui/ui.h\"\n", true},
    {"UiToShell", "ui/x.h", "#include \"shell/shell.h\"\n", true},
    {"KernelToPlatformScreen", "pipeline/x.cpp", "#include \"platform/platform.h\"\n", true},
    {"PlatformToKernel", "platform/x.cpp", "#include \"formats/formats.h\"\n", true},
    {"CoreToPlatform", "core/x.h", "#include \"platform/file.h\"\n", true},
    {"SpacedHash", "formats/x.cpp", "  #   include   \"app/app.h\"\n", true},
    {"Digraph", "formats/x.cpp", "%:include \"app/app.h\"\n", true},
    {"LineSplice", "formats/x.cpp", "#inc\\\nlude \"../app/app.h\"\n", true},
    {"CommentBeforeHash", "formats/x.cpp", "/* note */ #include \"app/app.h\"\n", true},
    {"IncludeNext", "formats/x.cpp", "#include_next <app/app.h>\n", true},
    {"Import", "formats/x.cpp", "#import \"app/app.h\"\n", true},
    {"Macro", "formats/x.cpp", "#define H \"app/app.h\"\n#include H\n", true},
    {"AfterACharLiteral", "formats/x.cpp", "char q = u8'\"';\n#include \"app/app.h\"\n", true},
    {"AfterARawString", "formats/x.cpp",
     "auto s = R\"x(\"/*)x\";\n#include \"app/app.h\"\n", true},
    {"FolderOfNoLayer", "tools/x.cpp", "int x;\n", true},
};

// ctest and failure messages name a case by its name.
void PrintTo(const IncludeCase& c, std::ostream* out) { *out << c.name; }

class LayerGuardIncludes : public LayerGuardCases,
                           public ::testing::WithParamInterface<IncludeCase> {};

TEST_P(LayerGuardIncludes, RefusesExactlyTheIncludesThatLeaveTheirLayer) {
  const IncludeCase& c = GetParam();
  std::string source = c.source;
  // Replaces every "@SRC@" with the tree's absolute src/ path, searching from the start each time.
  for (size_t at; (at = source.find("@SRC@")) != std::string::npos;) source.replace(at, 5, src_);
  // Needed for tools/, which SetUp does not create; for main.cpp the parent is src/ itself.
  fs::create_directories(fs::path(src_ + "/" + c.file).parent_path());
  Write(c.file, source);
  const std::vector<Violation> violations = Check();
  std::string described;
  for (const Violation& v : violations) described += Describe(v) + "\n";
  if (c.refused) {
    // Exactly one violation: a spelling must be caught once, not once per way it could be read.
    ASSERT_EQ(violations.size(), 1u) << described;
    EXPECT_EQ(violations[0].file, c.file);
  } else {
    EXPECT_TRUE(violations.empty()) << described;
  }
}

// Names each instance after its case, so a failure reads Spellings/LayerGuardIncludes.…/Upward.
INSTANTIATE_TEST_SUITE_P(Spellings, LayerGuardIncludes, ::testing::ValuesIn(kIncludeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerGuardCases, RefusesASymbolicLinkIntoAnotherLayer) {
  // A folder link beside the file makes the plain spelling "app/app.h" reach src/app.
  fs::create_directory_symlink("../app", src_ + "/formats/app");
  Write("formats/x.cpp", "#include \"app/app.h\"\n");
  std::vector<Violation> violations = Check();
  ASSERT_FALSE(violations.empty());
  bool namedTheLink = false;
  bool refusedTheInclude = false;
  for (const Violation& v : violations) {
    namedTheLink |= v.file == "formats/app" && v.line == 0;
    refusedTheInclude |= v.file == "formats/x.cpp" && v.line == 1;
  }
  EXPECT_TRUE(namedTheLink);
  EXPECT_TRUE(refusedTheInclude);
}

TEST_F(LayerGuardCases, RefusesALinkedHeaderEvenWithinTheLayer) {
  // A file link is refused even when its name and the include stay inside formats/; both
  // violations must name the symbolic link.
  fs::create_symlink("../app/app.h", src_ + "/formats/innocent.h");
  Write("formats/x.cpp", "#include \"formats/innocent.h\"\n");
  const std::vector<Violation> violations = Check();
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_NE(Describe(violations[0]).find("symbolic link"), std::string::npos);
  EXPECT_NE(Describe(violations[1]).find("symbolic link"), std::string::npos);
}

TEST_F(LayerGuardCases, ReportsTheFileTheLineAndTheReason) {
  Write("formats/x.cpp", "#include <vector>\n\n#include \"../app/app.h\"\n");
  const std::vector<Violation> violations = Check();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(Describe(violations[0]),
            "src/formats/x.cpp:3: #include \"../app/app.h\": \"..\" leaves the file's folder: "
            "name the file from its layer's folder (folder/file.h)");
}

// Runs the built guard program: exit 0 on the real src/, exit 1 once a single "../" include is
// planted in a copy.
TEST(LayerGuardProgram, FailsOnAPlantedUpwardIncludeAndPassesOnTheTree) {
  const std::string guard = std::string(KELVARO_BINARY_DIR) + "/kelvaro_check_layers";
  const std::string table = std::string(KELVARO_BINARY_DIR) + "/layer_table.txt";
  EXPECT_EQ(test::RunCommand(guard + " " + table + " " + KELVARO_SOURCE_DIR "/src"), 0);
  // A copy of src/ with one "../" include planted in formats/.
  const std::string copy = test::MakeTempFolder("layer-guard-copy");
  fs::copy(std::string(KELVARO_SOURCE_DIR) + "/src", copy + "/src", fs::copy_options::recursive);
  std::ofstream(copy + "/src/formats/planted.cpp") << "#include \"../app/app.h\"\n";
  // stderr is discarded because the report here is expected; only the exit status is checked.
  EXPECT_EQ(test::RunCommand(guard + " " + table + " " + copy + "/src 2>/dev/null"), 1);
  fs::remove_all(copy);
}

}  // namespace
}  // namespace kelvaro::guard
