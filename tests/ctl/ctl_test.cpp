#include "ctl/ctl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "abbr/abbr.h"
#include "prefs/prefs.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

const std::string k_fixtures = std::string(QUILLO_TEST_DIR) + "/fixtures/";
const std::string k_examples = std::string(QUILLO_TEST_DIR) + "/../../data/sets/Examples.kvo";

struct run_result {
  int status;
  std::string out;
  std::string err;
};

run_result run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = quilloctl_main(args, out, err);
  return {status, out.str(), err.str()};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("ctl_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setting_list_clear(prefs_lst);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    setting_list_clear(prefs_lst);
  }
  fs::path dir_;
};

// Folders in tree order, each folder's abbreviations in stored order (the reverse of the
// file's), launchers repaired as the loader repairs them.
const char* const k_library_listing =
    "Everything\ta||b|w\twebsite\tcase-insensitive\timmediately\thttps://example.org/\n"
    "Everything\tcalc\tprogram\tcase-insensitive\timmediately\t/usr/bin/gnome-calculator\n"
    "Work\tbrb|be right back\ttext\tcase-insensitive\tword-end\tbe right back\n"
    "Work\taddr\ttext\tcase-sensitive\ttrigger-key\t1 Main St\n"
    "Work\\Mail\tsig\ttext\tadapt-case\timmediately\tBest,\\nAnn\\tB\n";

TEST_F(CtlTest, ListPrintsOneLinePerAbbreviation) {
  const run_result r = run({"list", k_fixtures + "library.kvo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, k_library_listing);
}

TEST_F(CtlTest, CheckExitStatusTellsCleanProblemsAndUnreadable) {
  const fs::path copy = dir_ / "truncated.kvo";
  fs::copy_file(k_fixtures + "truncated.kvo", copy);
  const struct {
    std::string file;
    int status;
    bool says_something;
  } cases[] = {
      {k_fixtures + "library.kvo", 0, false},
      {copy.string(), 1, true},
      {(dir_ / "missing.kvo").string(), 2, true},
      {dir_.string(), 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const run_result r = run({"check", c.file});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!(r.out + r.err).empty(), c.says_something);
  }
  // Inspecting a damaged library writes nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// What is not a regular file is refused at once, whichever command is given it: a FIFO
// would hold the command for ever in open(), a device too.
TEST_F(CtlTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "device");
  fs::create_symlink(dir_ / "usb" / "lib.kvo", dir_ / "dangling");
  const std::string out = (dir_ / "out.kvo").string();
  const struct {
    std::string file;
    std::string says;
  } cases[] = {
      {(dir_ / "fifo").string(), "a FIFO, not a regular file"},
      {(dir_ / "device").string(), "a character device, not a regular file"},
      {(dir_ / "dangling").string(),
       "a symbolic link to '" + (dir_ / "usb" / "lib.kvo").string() + "', which does not exist"},
      {dir_.string(), "a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::vector<std::string>> commands = {
        {"check", c.file},
        {"list", c.file},
        {"roundtrip", c.file, out},
        {"export-html", c.file, out},
        {"simulate", "--library", c.file, "x"},
        {"simulate", "--library", k_fixtures + "library.kvo", "--prefs", c.file, "x"},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0]);
      const run_result r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "quilloctl: " + c.file + ": " + c.says + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(out));
}

// Text a save would write otherwise than the file has it is a problem for check, told with
// its place; roundtrip warns and saves.
TEST_F(CtlTest, CheckReportsWhatASaveWouldNotWriteBack) {
  std::string many = R"(<Quillo n="Everything" t="0" d="0" w="0" m="1"><a a="x" e=")";
  many += std::string(12, '\xff');
  many += R"("/></Quillo>)";
  std::ofstream(dir_ / "many.kvo", std::ios::binary) << many;
  const std::string not_utf8 = " is not UTF-8; it reads as U+FFFD, which a save writes\n";
  const struct {
    std::string file;
    std::string report;
  } cases[] = {
      {k_fixtures + "latin1.kvo", k_fixtures + "latin1.kvo: line 2, byte 57: 0xE9" + not_utf8 +
                                      k_fixtures + "latin1.kvo: line 3, byte 102: 0xE9" + not_utf8 +
                                      k_fixtures + "latin1.kvo: line 3, byte 106: 0xE8" + not_utf8},
      {k_fixtures + "te_blocks.kvo",
       k_fixtures +
           "te_blocks.kvo: 3 TextExpander blocks are not kept: a save does not write them back\n"},
      {(dir_ / "many.kvo").string(),
       [&] {
         std::string lines;
         for (int i = 0; i < 10; ++i)
           lines += (dir_ / "many.kvo").string() + ": line 1, byte " + std::to_string(59 + i) +
                    ": 0xFF" + not_utf8;
         return lines + (dir_ / "many.kvo").string() + ": 2 more bytes are not UTF-8\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const run_result check = run({"check", c.file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, c.report);

    const fs::path saved = dir_ / "saved.kvo";
    const run_result roundtrip = run({"roundtrip", c.file, saved.string()});
    EXPECT_EQ(roundtrip.status, 0) << roundtrip.err;
    std::string warnings;
    for (std::size_t start = 0; start < c.report.size();) {
      const std::size_t end = c.report.find('\n', start) + 1;
      warnings += "quilloctl: warning: " + c.report.substr(start, end - start);
      start = end;
    }
    EXPECT_EQ(roundtrip.err, warnings);
    // What was saved reads back without anything a save would change.
    EXPECT_EQ(run({"check", saved.string()}).status, 0);
  }
}

// Past the file size limit (ulimit -f) the save fails with a message instead of the
// signal ending quilloctl, and no temporary file is left behind.
TEST_F(CtlTest, FileSizeLimitFailsTheSaveWithAMessage) {
  const fs::path out = dir_ / "out.kvo";
  std::ofstream(out) << "old";
  const fs::path err_file = dir_ / "err.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 1024;  // less than the library
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(99);
    ::execl(QUILLO_CTL_BINARY, "quilloctl", "roundtrip", k_examples.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(slurp(err_file), "quilloctl: " + out.string() +
                                 ": Write error -- not all Rivuruzuzer could be saved (File too "
                                 "large).\n");
  EXPECT_EQ(slurp(out), "old");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"err.txt", "out.kvo"}));
}

TEST_F(CtlTest, RoundTripKeepsTheLibrary) {
  const fs::path once = dir_ / "once.kvo";
  const fs::path twice = dir_ / "twice.kvo";
  const run_result r = run({"roundtrip", k_fixtures + "library.kvo", once.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run({"roundtrip", once.string(), twice.string()}).status, 0);
  // Each load reverses a folder's abbreviations, so every save flips the stored order and
  // a second save restores it; folders keep their order throughout.
  EXPECT_EQ(run({"list", twice.string()}).out, k_library_listing);
  EXPECT_EQ(run({"list", once.string()}).out,
            "Everything\tcalc\tprogram\tcase-insensitive\timmediately\t/usr/bin/gnome-calculator\n"
            "Everything\ta||b|w\twebsite\tcase-insensitive\timmediately\thttps://example.org/\n"
            "Work\taddr\ttext\tcase-sensitive\ttrigger-key\t1 Main St\n"
            "Work\tbrb|be right back\ttext\tcase-insensitive\tword-end\tbe right back\n"
            "Work\\Mail\tsig\ttext\tadapt-case\timmediately\tBest,\\nAnn\\tB\n");
  EXPECT_EQ(slurp(once).find('\n'), std::string::npos);
}

TEST_F(CtlTest, RoundTripIntoAnUnwritablePlaceFails) {
  std::ofstream(dir_ / "file") << "x";
  const run_result r = run({"roundtrip", k_fixtures + "library.kvo", (dir_ / "file" / "out.kvo").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(CtlTest, ExportHtmlWritesTheTable) {
  const fs::path out = dir_ / "lib.html";
  ASSERT_EQ(run({"export-html", k_fixtures + "library.kvo", out.string()}).status, 0);
  const std::string html = slurp(out);
  EXPECT_EQ(html.rfind("<html>", 0), 0u);
  EXPECT_NE(html.find("<b>sig</b>"), std::string::npos);
  EXPECT_NE(html.find("Best,&#10;Ann&#9;B"), std::string::npos);
  EXPECT_NE(html.find("</table></body></html>"), std::string::npos);
}

TEST_F(CtlTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 64},
      {{"frobnicate"}, 64},
      {{"list"}, 64},
      {{"roundtrip", "a"}, 64},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    const run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE((r.out + r.err).find("Usage: quilloctl"), std::string::npos);
  }
}

TEST_F(CtlTest, VersionIsTheProjectVersion) {
  const run_result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quilloctl " QUILLO_VERSION_TEXT "\n");
  EXPECT_EQ(r.err, "");
  // The usage tells of it, beside the other switches of the command line.
  const std::string usage = run({"--help"}).out;
  for (const char* sw : {"--help", "--version", "--folder", "--library", "--prefs", "--layout",
                         "--show-caret", "--clipboard", "--show-clipboard", "--now"})
    EXPECT_NE(usage.find(sw), std::string::npos) << sw;
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

TEST_F(CtlTest, SimulateTypesIntoTheSimulatedField) {
  const std::string prefs = (dir_ / "preferences.lt").string();
  std::ofstream(prefs) << "\"trigger_hotkey\"=\"32\"\n";
  struct row {
    std::vector<std::string> args;  // after "simulate --library <Examples>"
    std::string out;
  };
  const row rows[] = {
      {{"I saw teh cat btw."}, "I saw the cat by the way.\n"},
      // An arrow key ends the word: no expansion after it.
      {{"--show-caret", "Btw", "{Left}{Left} "}, "B |tw\n"},
      {{"BTW "}, "BY THE WAY \n"},
      {{"--layout", "de", "caf{dead_acute}e"}, "caf\xC3\xA9\n"},
      // Trigger-key abbreviations wait for Ctrl by default, for Space with these preferences.
      {{"ty "}, "ty \n"},
      {{"--prefs", prefs, "ty "}, "Thank you!\n"},
      {{"--clipboard", "kept", "--show-clipboard", ";kr"}, "Kind regards,\n\nclipboard: kept\n"},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = {"simulate", "--library", k_examples};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const run_result got = run(args);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.out) << r.args.back();
  }
}

// Writes a one-folder library of text abbreviations: {abbreviation, replacement, case mode,
// trigger mode} (modes as the file holds them).
void write_library(const fs::path& file,
                   const std::vector<std::array<std::string, 4>>& records) {
  std::ofstream out(file, std::ios::binary);
  out << "<Quillo n=\"L\" t=\"0\" d=\"0\" w=\"0\" m=\"1\">";
  for (const auto& [a, e, c, t] : records)
    out << "<a a=\"" << a << "\" d=\"\" e=\"" << e << "\" c=\"" << c << "\" t=\"" << t
        << "\" r=\"0\" x=\"030507e80e0709\" y=\"030507e80e0709\"/>";
  out << "</Quillo>";
}

// A record whose modes are out of range takes the preferences' defaults, so they must be
// read before the library; records with valid modes keep their own.
TEST_F(CtlTest, SimulateReadsThePreferencesBeforeTheLibrary) {
  const std::string library = (dir_ / "lib.kvo").string();
  write_library(library, {{"hw", "hello world", "9", "9"}, {"ok", "okay", "2", "3"}});
  const std::string prefs = (dir_ / "preferences.lt").string();
  // Word end and case-sensitive, where the built-in defaults are immediate and adapt.
  std::ofstream(prefs) << "\"default_trigger_mode\"=\"5\"\n\"default_case_mode\"=\"0\"\n";
  struct row {
    bool with_prefs;
    std::string keys;
    std::string out;
  };
  const row rows[] = {
      {false, "hw", "hello world\n"},
      {false, "Hw", "Hello world\n"},
      {true, "hw", "hw\n"},
      {true, "hw{Space}", "hello world \n"},
      {true, "Hw{Space}", "Hw \n"},
      {true, "Ok", "Okay\n"},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = {"simulate", "--library", library};
    if (r.with_prefs) args.insert(args.end(), {"--prefs", prefs});
    args.push_back(r.keys);
    const run_result got = run(args);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.out) << r.keys << (r.with_prefs ? " with the preferences" : "");
  }
}

// The punctuation key macros press the layout's own "+", "-", "," and "." keys: on German
// "+" and "-" sit where US has "]" and "/".
TEST_F(CtlTest, SimulatePunctuationKeyMacrosFollowTheLayout) {
  const std::string library = (dir_ / "lib.kvo").string();
  write_library(library, {{"km", "x%(Key Plus)y%(Key Minus)z%(Key Comma)w%(Key Period)v", "2",
                           "3"},
                          {"ks", "a%(Key Shift+Plus)b%(Key Shift+Minus)c", "2", "3"}});
  struct row {
    std::string layout;
    std::string keys;
    std::string out;
  };
  const row rows[] = {
      {"us", "km", "x=y-z,w.v\n"},
      {"de", "km", "x+y-z,w.v\n"},
      {"us", "ks", "a+b_c\n"},
      {"de", "ks", "a*b_c\n"},
  };
  for (const row& r : rows) {
    const run_result got = run({"simulate", "--library", library, "--layout", r.layout, r.keys});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.out) << r.layout << " " << r.keys;
  }
}

// A replacement that grows beyond 16 MB through embedded abbreviations, the clipboard or
// capitals is typed up to the bound only, cut after a whole character, and the command says
// so.
TEST_F(CtlTest, SimulateCutsAReplacementAtItsBound) {
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string mb = times("a\u20AC", 262144);  // 2^20 bytes, one- and three-byte characters
  const std::string library = (dir_ / "big.kvo").string();
  write_library(library, {{"mb", mb, "0", "3"},
                          {";big", "x" + times("%(Abbrev mb)", 17), "0", "3"},
                          {";clip", "x" + times("%(clipboard)", 17), "0", "3"},
                          // 6 MB that capitals make 18 MB: each letter becomes three.
                          {";cap", times("\u0390", 3 << 20), "2", "3"}});
  const std::size_t bound = std::size_t{16} << 20;
  struct row {
    std::string keys;
    std::string whole;  // what the replacement would be without the bound
    std::size_t typed;  // how much of it is typed
  };
  // "x" first: the bound falls inside a three-byte character, which goes entirely.
  const row rows[] = {
      {";big", "x" + times(mb, 17), bound - 2},
      {";clip", "x" + times(mb, 17), bound - 2},
      {";CAP", times("\u0399\u0308\u0301", 3 << 20), bound},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    const run_result got = run({"simulate", "--library", library, "--clipboard", mb, r.keys});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out.size(), r.typed + 1);
    EXPECT_TRUE(got.out == r.whole.substr(0, r.typed) + "\n") << "not the replacement's start";
    EXPECT_NE(got.err.find("quilloctl: The replacement of \"" + r.keys + "\" grew beyond 16 MB"),
              std::string::npos)
        << got.err;
  }
}

// Copied text lands in the argument its macro stands in, and each launch line shows every
// argument quoted, so one holding a comma, a quote or a line break reads as one.
TEST_F(CtlTest, SimulateLaunchesWithTheClipboardAsOneArgument) {
  const std::string library = (dir_ / "launchers.kvo").string();
  std::ofstream(library)
      << "<Quillo n=\"L\" t=\"0\" d=\"0\" w=\"0\" m=\"1\">"
         "<p a=\";run\" d=\"\" p=\"/usr/bin/env\" c=\"1\" t=\"3\" r=\"0\" "
         "m=\"-a %(clipboard) &quot;b, c&quot; --year=%(Year) %%(Year)\" i=\"/tmp\" s=\"0\" "
         "n=\"0\"/>"
         "<p a=\";q\" d=\"\" p=\"/usr/bin/env\" c=\"1\" t=\"3\" r=\"0\" "
         "m=\"&quot;[%(clipboard)]&quot; \\%(clipboard)\" i=\"/tmp\" s=\"2\" n=\"0\"/>"
         "<w a=\";web\" d=\"\" c=\"1\" t=\"3\" r=\"0\" u=\"example.org/?q=%(clipboard)\" "
         "b=\"\"/>"
         "<a a=\";lm\" d=\"\" e=\"x%(Launch /usr/bin/env -params &quot;-a %(clipboard) z&quot; "
         "-run-in /tmp)y\" c=\"0\" t=\"3\" r=\"0\"/>"
         "</Quillo>";
  struct row {
    std::string clipboard;
    std::string keys;
    std::string launch;
    std::string field = "";
  };
  const row rows[] = {
      {R"x(x --evil "two words")x", ";run",
       R"x(run "/usr/bin/env" ["-a", "x --evil \"two words\"", "b, c", "--year=2026", "%(Year)"])x"
       R"x( in "/tmp")x"},
      {"", ";run", R"x(run "/usr/bin/env" ["-a", "", "b, c", "--year=2026", "%(Year)"] in "/tmp")x"},
      // The backslash before the macro escapes nothing in the copied text.
      {"\"a\tb\nc\\", ";q",
       R"x(run "/usr/bin/env" ["[\"a\tb\nc\\]", "\\\"a\tb\nc\\"] in "/tmp" maximized)x"},
      {R"x(x "y")x", ";web", R"x(open "http://example.org/?q=x \"y\"")x"},
      // In a Launch macro too: copied quotes, ")" and options stay inside their argument.
      {R"x(x "two words") -run-as-admin)x", ";lm",
       R"x(run "/usr/bin/env" ["-a", "x \"two words\") -run-as-admin", "z"] in "/tmp")x", "xy"},
  };
  for (const row& r : rows) {
    const run_result got = run({"simulate", "--library", library, "--now", "2026-03-07T09:00:00",
                                "--clipboard", r.clipboard, r.keys});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.field + "\nlaunch: " + r.launch + "\n") << r.keys << " " << r.clipboard;
  }
  const run_result help = run({"simulate", "--help"});
  EXPECT_NE(help.out.find("launch: run \"PROGRAM\""), std::string::npos);
}

// A Delay passes on the simulated desktop's own clock: the longest one a replacement can ask
// for (a minute) takes no real time, and what follows it is typed.
TEST_F(CtlTest, SimulateDelaysTakeNoRealTime) {
  const run_result got = run({"simulate", "--library", k_fixtures + "delay.kvo", "x ;d"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "x ab\n");
}

TEST_F(CtlTest, SimulateRefusesWhatItCannotDo) {
  const std::string bad_prefs = (dir_ / "bad.lt").string();
  std::ofstream(bad_prefs) << "\"open\"=\"never closed\n";
  struct row {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  const row rows[] = {
      {{"simulate", "btw"}, 64, "Usage: quilloctl simulate"},
      {{"simulate", "--library", k_examples}, 64, "Usage: quilloctl simulate"},
      {{"simulate", "--library", k_examples, "--layout", "fr", "x"}, 64, "us or de"},
      {{"simulate", "--library", k_examples, "--now", "tomorrow", "x"}, 64, "YYYY-MM-DD"},
      {{"simulate", "--library", (dir_ / "none.kvo").string(), "x"}, 2, "none.kvo"},
      {{"simulate", "--library", k_fixtures + "truncated.kvo", "x"}, 1, "truncated.kvo"},
      {{"simulate", "--library", k_examples, "ab{Nope}"}, 1, "Nope"},
      {{"simulate", "--library", k_examples, "--prefs", bad_prefs, "x"}, 1, "Invalid setting file."},
  };
  for (const row& r : rows) {
    const run_result got = run(r.args);
    EXPECT_EQ(got.status, r.status) << r.args.back();
    EXPECT_NE(got.err.find(r.err_part), std::string::npos) << got.err;
  }
  const run_result help = run({"simulate", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("BackSpace"), std::string::npos);
}

}  // namespace
}  // namespace quillo
