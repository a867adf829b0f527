/*
 * Tests the launcher that starts program and website abbreviations on a simulated platform. The
 * simulator records each request as a log line such as run "path" [args] in "folder" or open
 * "target". The fixture installs the simulator, a message sink that collects every text, and empty
 * launcher hooks, then restores all three afterwards, so a test sees only its own requests. Hooks
 * let tests expand insertion macros in parameters and addresses, or receive failures through
 * launch_failed. Tests without the fixture cover scheme completion, desktop Exec lines and
 * extracting a browser's program.
 */
#include "macros/launcher.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "prefs/prefs.h"
#include "util/message.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// The next search starts after the inserted text, so a replacement that contains the pattern is
// not matched again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A simulated desktop and a folder holding a program, a document, a file that only looks
// executable, a folder and a browser program. "{dir}" in expectations stands for the folder.
class LauncherTest : public ::testing::Test {
 protected:
  // The platform, sink and hooks are swapped before any file is made, so nothing a test does
  // reaches the real desktop or sees hooks left by an earlier test.
  void SetUp() override {
    auto sim = std::make_unique<sim_platform>();
    sim_ = sim.get();
    // platform_set returns the platform it replaced, kept for TearDown. sim_ stays valid only
    // while the simulator is installed.
    previous_platform_ = platform_set(std::move(sim));
    // Every message is recorded and answered ok, so nothing blocks; TearDown then requires the
    // list to be empty.
    previous_sink_ = set_message_sink([this](message_kind, const std::string& text) {
      messages_.push_back(text);
      return message_answer::ok;
    });
    previous_hooks_ = launcher_set_hooks({});

    // mkdtemp rewrites the X's in place, which is why the template is a writable array rather than
    // a literal.
    char tmpl[] = "/tmp/quillo-launcher-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write(dir_ + "/tool", "#!/bin/sh\nexit 0\n", 0755);
    write(dir_ + "/firefox", "#!/bin/sh\nexit 0\n", 0755);
    write(dir_ + "/notes.txt", "notes\n", 0644);
    // The PDF gets the executable bit yet must still be opened rather than run, as the documents
    // test checks.
    write(dir_ + "/report.pdf", "%PDF-1.4\n", 0755);  // every file looks executable on FAT
    fs::create_directory(dir_ + "/folder");
  }

  void TearDown() override {
    // The launchers report nothing, whatever happened.
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    // portable_mode lives in the shared settings list, so it is removed in case a test set it.
    setting_delete(gvar_lst, "portable_mode");
    // Restores happen in the reverse order of SetUp, leaving the platform until last.
    launcher_set_hooks(std::move(previous_hooks_));
    set_message_sink(std::move(previous_sink_));
    platform_set(std::move(previous_platform_));
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    fs::remove_all(dir_, ec);
  }

  static void write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }

  std::string in_dir(const std::string& s) const { return replace_all(s, "{dir}", dir_); }

  // The log is cleared first, so the result holds only the requests made by this one launch.
  std::vector<std::string> launch_log(const abbrev& a) {
    sim_->sim_launcher().clear();
    launcher_launch_from_abbrev(a);
    return sim_->sim_launcher().log();
  }

  // Per the rows below, show mode 1 means minimized and 2 maximized, while any other value adds
  // nothing. A nonzero admin asks for elevation.
  static abbrev program(std::string path, std::string params = {}, std::string run_in = {},
                        std::uint8_t show = 0, std::uint8_t admin = 0) {
    abbrev a;
    a.type = ABBR_PROGRAM;
    a.prog.path = std::move(path);
    a.prog.params = std::move(params);
    a.prog.run_in = std::move(run_in);
    a.prog.show_mode = show;
    a.prog.run_as_admin = admin;
    return a;
  }

  static abbrev website(std::string url, std::string browser = {}) {
    abbrev a;
    a.type = ABBR_WEBSITE;
    a.web.url = std::move(url);
    a.web.browser = std::move(browser);
    return a;
  }

  // The first entry's program does not exist and the second points at the test's script; several
  // tests rely on that difference.
  void install_browsers() {
    sim_->sim_system().set_browsers({
        {"chromium.desktop", "Chromium", "/nonexistent/chromium %U"},
        {"firefox.desktop", "Firefox", dir_ + "/firefox --new-window %u"},
    });
  }

  sim_platform* sim_ = nullptr;
  std::unique_ptr<platform> previous_platform_;
  message_sink previous_sink_;
  launcher_hooks previous_hooks_;
  std::vector<std::string> messages_;
  std::string dir_;
};

// A program runs in its own folder unless a run-in folder is given. Quotes around the path or the
// folder are stripped, and parameters are split into arguments. A bare name found on the PATH runs
// with no folder and keeps elevation. A bare name found nowhere still runs, but without elevation.
TEST_F(LauncherTest, ProgramStartsWithParametersFolderShowModeAndElevation) {
  struct row {
    const char* name;
    std::string path, params, run_in;
    std::uint8_t show, admin;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"folder of the path", "{dir}/tool", "-x --y=1", "", 0, 0,
       "run \"{dir}/tool\" [\"-x\", \"--y=1\"] in \"{dir}\""},
      {"run-in folder", "{dir}/tool", "", "/srv/work", 0, 0, "run \"{dir}/tool\" [] in \"/srv/work\""},
      {"minimized", "{dir}/tool", "", "", 1, 0, "run \"{dir}/tool\" [] in \"{dir}\" minimized"},
      {"maximized", "{dir}/tool", "", "", 2, 0, "run \"{dir}/tool\" [] in \"{dir}\" maximized"},
      {"unknown mode", "{dir}/tool", "", "", 7, 0, "run \"{dir}/tool\" [] in \"{dir}\""},
      {"administrator", "{dir}/tool", "", "", 0, 1, "run \"{dir}/tool\" [] in \"{dir}\" elevated"},
      {"quoted by a Launch macro", "\"{dir}/tool\"", "a", "\"/srv\"", 0, 0,
       "run \"{dir}/tool\" [\"a\"] in \"/srv\""},
      {"bare name on the PATH", "sh", "-c true", "", 0, 1, "run \"sh\" [\"-c\", \"true\"] elevated"},
      {"bare name nowhere", "quillo-no-such-program", "", "", 0, 1,
       "run \"quillo-no-such-program\" []"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // in_dir is applied to both the path and the expectation, so {dir} means the same temporary
    // folder on both sides.
    EXPECT_EQ(launch_log(program(in_dir(r.path), r.params, r.run_in, r.show, r.admin)),
              std::vector<std::string>{in_dir(r.expected)});
  }
}

// Targets that are not runnable programs all become a plain open with no arguments or elevation.
// These include folders, documents (even one with the executable bit), missing paths and URLs.
TEST_F(LauncherTest, FoldersDocumentsAndUrlsOpenWithTheirHandler) {
  struct row {
    const char* name;
    std::string path;
    std::uint8_t admin;
  };
  const std::vector<row> rows = {
      {"folder", "{dir}/folder", 0},
      {"folder, administrator", "{dir}/folder", 1},
      {"document", "{dir}/notes.txt", 1},
      {"executable bit on a document", "{dir}/report.pdf", 0},
      {"missing file", "{dir}/gone.txt", 0},
      {"URL", "https://example.org/a b", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Parameters would be meaningless to a handler; they must not turn into a run.
    EXPECT_EQ(launch_log(program(in_dir(r.path), "--x", "", 0, r.admin)),
              std::vector<std::string>{"open \"" + in_dir(r.path) + "\""});
  }
}

// The working folder is switched to dir_ to show it is never searched. "tool" sits there but,
// absent from the PATH, is opened instead of run. The previous folder is restored at the end.
TEST_F(LauncherTest, BareNamesComeFromThePathNeverTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  // "tool" is a program here but not on the PATH: it is not started, only handed on.
  EXPECT_EQ(launch_log(program("tool", "-x", "", 0, 1)), std::vector<std::string>{"open \"tool\""});
  EXPECT_EQ(launch_log(program("notes.txt")), std::vector<std::string>{"open \"notes.txt\""});
  EXPECT_EQ(launch_log(program("sh", "-c true")), std::vector<std::string>{"run \"sh\" [\"-c\", \"true\"]"});
  fs::current_path(previous);
}

// An empty path, a path that is only a pair of quotes, an empty address (with or without a
// browser), and abbreviation types other than program or website make no request at all.
TEST_F(LauncherTest, NothingHappensWithoutPathAddressOrLauncherType) {
  abbrev text;
  text.type = ABBR_TEXT;
  text.prog.path = dir_ + "/tool";
  text.web.url = "https://example.org";
  abbrev unsupported = text;
  unsupported.type = ABBR_UNSUPPORTED;
  for (const abbrev& a : {program(""), program("\"\""), website(""), website("", "firefox.desktop"),
                          text, unsupported}) {
    EXPECT_TRUE(launch_log(a).empty());
  }
}

// set_failure makes each simulated launch fail. Without a launch_failed hook, each launch still
// makes exactly one request, and TearDown confirms nothing was shown.
TEST_F(LauncherTest, FailedLaunchWithoutHookIsSilent) {
  sim_->sim_launcher().set_failure("Failed to execute child process (No such file or directory)");
  install_browsers();
  EXPECT_EQ(launch_log(program(dir_ + "/tool")).size(), 1u);
  EXPECT_EQ(launch_log(website("https://example.org", "firefox.desktop")).size(), 1u);
  EXPECT_EQ(launch_log(website("https://example.org")).size(), 1u);
  // TearDown checks that no message was shown.
}

// Every way a launch can fail tells the hook exactly once, naming what was launched and the
// desktop's reason; a launch that works tells it nothing. No message box either way.
TEST_F(LauncherTest, FailedLaunchTellsTheHookOnceWithTargetAndReason) {
  install_browsers();
  std::vector<std::string> told;
  launcher_hooks hooks;
  // Each failure is recorded as target and reason joined by " | ", so a row compares both with one
  // string.
  hooks.launch_failed = [&](const std::string& target, const std::string& reason) {
    told.push_back(target + " | " + reason);
  };
  launcher_set_hooks(std::move(hooks));
  struct row {
    const char* name;
    abbrev a;
    std::optional<std::string> failure;
    std::string expected;  // "" when the hook must not be called
  };
  const std::string reason = "Failed to execute child process (No such file or directory)";
  const std::vector<row> rows = {
      {"program", program(dir_ + "/tool", "-x"), reason, "{dir}/tool | " + reason},
      {"folder", program(dir_ + "/folder"), "no handler", "{dir}/folder | no handler"},
      {"document", program(dir_ + "/notes.txt"), "no handler", "{dir}/notes.txt | no handler"},
      {"missing file", program(dir_ + "/gone.txt"), "not found", "{dir}/gone.txt | not found"},
      {"bare name", program("no-such-program-here"), reason, "no-such-program-here | " + reason},
      {"chosen browser", website("example.org", "firefox.desktop"), "gone",
       "http://example.org | gone"},
      {"default handler", website("https://example.org/a b"), "no handler",
       "https://example.org/a b | no handler"},
      {"no reason given", program(dir_ + "/tool"), "", "{dir}/tool | it could not be started"},
      {"program works", program(dir_ + "/tool"), std::nullopt, ""},
      {"address works", website("https://example.org"), std::nullopt, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    told.clear();
    // The failure is set per row because it stays in force on the simulator until changed.
    sim_->sim_launcher().set_failure(r.failure);
    EXPECT_EQ(launch_log(r.a).size(), 1u);
    EXPECT_EQ(told, r.expected.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{in_dir(r.expected)});
  }
}

// Elevation is kept when the platform reports no Windows version or version 6.0. It is dropped for
// version 5.1. Exactly one request is made either way.
TEST_F(LauncherTest, ElevationNeedsAnExistingFileAndASystemThatHasIt) {
  struct row {
    const char* name;
    std::optional<os_version> version;
    bool elevated;
  };
  const std::vector<row> rows = {
      {"not Windows", std::nullopt, true},
      {"Windows XP", os_version{5, 1}, false},
      {"Windows Vista", os_version{6, 0}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sim_->set_windows_version(r.version);
    launch_log(program(dir_ + "/tool", "", "", 0, 1));
    ASSERT_EQ(sim_->sim_launcher().requests().size(), 1u);
    EXPECT_EQ(sim_->sim_launcher().requests()[0].elevated, r.elevated);
  }
}

// Whatever the parameter text holds, the program is started directly with an argument
// vector: nothing reaches a shell, and quoting decides the argument boundaries.
TEST_F(LauncherTest, ParametersBecomeArgumentsWithoutAShell) {
  struct row {
    std::string params;
    std::vector<std::string> args;
  };
  const std::vector<row> rows = {
      {R"("a b" c)", {"a b", "c"}},
      {R"("; rm -rf ~")", {"; rm -rf ~"}},
      {"; rm -rf ~", {";", "rm", "-rf", "~"}},
      {"$(id)", {"$(id)"}},
      {"`id`", {"`id`"}},
      {"\"`touch /tmp/x`\"", {"`touch /tmp/x`"}},
      {"a | b", {"a", "|", "b"}},
      {"x && y > /tmp/f 2>&1", {"x", "&&", "y", ">", "/tmp/f", "2>&1"}},
      {"$HOME ${PATH} ~", {"$HOME", "${PATH}", "~"}},
      {"it's 'a b'", {"it's", "'a", "b'"}},
      {R"(--name="a b")", {"--name=a b"}},
      {R"("say \"hi\"")", {"say \"hi\""}},
      {R"(\"bare\")", {"\"bare\""}},
      {R"("" x)", {"", "x"}},
      {R"("C:\dir\\" next)", {"C:\\dir\\", "next"}},
      {R"(C:\dir\\file)", {"C:\\dir\\\\file"}},
      {R"("unclosed a b)", {"unclosed a b"}},
      {"  a\t\tb\r\n", {"a", "b"}},
      {"line1\nline2", {"line1", "line2"}},
      {"", {}},
      {"   ", {}},
  };
  // Each row is checked twice: directly through launcher_split_params, and in the run request the
  // launcher actually builds. Quotes group words and \" gives a literal quote. Backslashes before
  // a quote are halved, so "C:\dir\\" ends in one backslash; backslashes elsewhere stay as
  // written. Single quotes are ordinary characters, an unclosed quote runs to the end, and any run
  // of blanks, tabs or line breaks separates arguments.
  for (const row& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(launcher_split_params(r.params), r.args);
    launch_log(program(dir_ + "/tool", r.params));
    ASSERT_EQ(sim_->sim_launcher().requests().size(), 1u);
    const shell_request& req = sim_->sim_launcher().requests()[0];
    EXPECT_EQ(req.what, shell_request::kind::run);
    EXPECT_EQ(req.target, dir_ + "/tool");
    EXPECT_EQ(req.args, r.args);
  }
}

TEST_F(LauncherTest, WebsiteOpensInDefaultOrChosenBrowser) {
  install_browsers();
  struct row {
    const char* name;
    std::string url, browser;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"default", "https://example.org", "", "open \"https://example.org\""},
      {"chosen", "https://example.org", "firefox.desktop",
       "run \"{dir}/firefox\" [\"--new-window\", \"https://example.org\"] in \"{dir}\""},
      {"chosen, other case", "https://example.org", "FireFox.Desktop",
       "run \"{dir}/firefox\" [\"--new-window\", \"https://example.org\"] in \"{dir}\""},
      {"chosen, %U", "https://example.org", "chromium.desktop",
       "run \"/nonexistent/chromium\" [\"https://example.org\"] in \"/nonexistent\""},
      {"uninstalled", "https://example.org", "opera.desktop", "open \"https://example.org\""},
      {"without scheme, default", "example.org/a", "", "open \"http://example.org/a\""},
      {"without scheme, chosen", "example.org", "firefox.desktop",
       "run \"{dir}/firefox\" [\"--new-window\", \"http://example.org\"] in \"{dir}\""},
      {"an option is no option", "-new-instance", "firefox.desktop",
       "run \"{dir}/firefox\" [\"--new-window\", \"http://-new-instance\"] in \"{dir}\""},
      {"blanks around", "  https://example.org\n", "", "open \"https://example.org\""},
      {"blank only", " \n", "firefox.desktop", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<std::string> log = launch_log(website(r.url, r.browser));
    EXPECT_EQ(log, r.expected.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{in_dir(r.expected)});
  }
}

// No browser list is installed here, so the chosen key matches nothing and the default handler
// opens the address.
TEST_F(LauncherTest, WebsiteWithoutBrowserListUsesTheDefaultHandler) {
  EXPECT_EQ(launch_log(website("https://example.org", "firefox.desktop")),
            std::vector<std::string>{"open \"https://example.org\""});
}

// In portable mode a chosen browser whose program file is missing is passed over for the default
// handler, while the second entry's existing script still runs.
TEST_F(LauncherTest, PortableModeSkipsABrowserWhoseProgramIsMissing) {
  install_browsers();
  setting_set(gvar_lst, "portable_mode", "1");
  EXPECT_EQ(launch_log(website("https://example.org", "chromium.desktop")),
            std::vector<std::string>{"open \"https://example.org\""});
  EXPECT_EQ(launch_log(website("https://example.org", "firefox.desktop")),
            std::vector<std::string>{
                in_dir("run \"{dir}/firefox\" [\"--new-window\", \"https://example.org\"] in \"{dir}\"")});
}

// Stands for the insertion stages: "%(Year)" and "%(clipboard)" become inserted pieces.
launcher_text expand_for_test(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> k_macros[] = {
      {"%(Year)", "2024"}, {"%(clipboard)", "a b; rm -rf ~"}, {"%(empty)", ""},
      {"%(quotes)", R"(x --evil "two words" \)"}};
  launcher_text out;
  std::string user;
  for (std::size_t i = 0; i < text.size();) {
    bool found = false;
    for (const auto& [macro, value] : k_macros) {
      if (text.compare(i, macro.size(), macro) != 0) continue;
      // Pending user text is flushed before the macro's piece so the pieces stay in source order;
      // std::exchange also empties the buffer.
      if (!user.empty()) out.push_back({std::exchange(user, {}), false});
      out.push_back({std::string(value), true});
      i += macro.size();
      found = true;
      break;
    }
    if (!found) user += text[i++];
  }
  if (!user.empty()) out.push_back({user, false});
  return out;
}

TEST_F(LauncherTest, MacroHookExpandsParametersAndAddressOnly) {
  install_browsers();
  launcher_set_hooks({expand_for_test, {}});
  struct row {
    const char* name;
    abbrev a;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"date in a parameter", program(dir_ + "/tool", "--date=%(Year)-01"),
       "run \"{dir}/tool\" [\"--date=2024-01\"] in \"{dir}\""},
      {"quoted clipboard", program(dir_ + "/tool", "\"%(clipboard)\""),
       "run \"{dir}/tool\" [\"a b; rm -rf ~\"] in \"{dir}\""},
      // What a macro puts in is one argument, or part of the one it stands in.
      {"clipboard unquoted", program(dir_ + "/tool", "%(clipboard)"),
       "run \"{dir}/tool\" [\"a b; rm -rf ~\"] in \"{dir}\""},
      {"clipboard with quotes and options", program(dir_ + "/tool", "-f %(quotes) next"),
       "run \"{dir}/tool\" [\"-f\", \"x --evil \\\"two words\\\" \\\\\", \"next\"] in \"{dir}\""},
      {"clipboard inside a word", program(dir_ + "/tool", "--name=%(clipboard).txt"),
       "run \"{dir}/tool\" [\"--name=a b; rm -rf ~.txt\"] in \"{dir}\""},
      {"clipboard inside a quoted stretch", program(dir_ + "/tool", "\"<%(quotes)>\" b"),
       "run \"{dir}/tool\" [\"<x --evil \\\"two words\\\" \\\\>\", \"b\"] in \"{dir}\""},
      {"empty clipboard", program(dir_ + "/tool", "-o %(empty) file"),
       "run \"{dir}/tool\" [\"-o\", \"\", \"file\"] in \"{dir}\""},
      // A backslash the user wrote escapes nothing in a macro's text.
      {"escape before a macro", program(dir_ + "/tool", "a\\%(quotes)"),
       "run \"{dir}/tool\" [\"a\\\\x --evil \\\"two words\\\" \\\\\"] in \"{dir}\""},
      {"not the path or folder", program(dir_ + "/%(Year)", "", "/srv/%(Year)"),
       "open \"{dir}/%(Year)\""},
      {"not the run-in folder", program(dir_ + "/tool", "", "/srv/%(Year)"),
       "run \"{dir}/tool\" [] in \"/srv/%(Year)\""},
      {"address, default", website("https://example.org/%(Year)?q=%(clipboard)"),
       "open \"https://example.org/2024?q=a b; rm -rf ~\""},
      {"address, chosen", website("https://example.org/?q=%(clipboard)", "firefox.desktop"),
       "run \"{dir}/firefox\" [\"--new-window\", \"https://example.org/?q=a b; rm -rf ~\"] in "
       "\"{dir}\""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(launch_log(r.a), std::vector<std::string>{in_dir(r.expected)});
  }

  // An address that expands to nothing launches nothing.
  launcher_set_hooks({[](const std::string&) { return launcher_text{{"", true}}; }, {}});
  EXPECT_TRUE(launch_log(website("%(clipboard)", "firefox.desktop")).empty());
  EXPECT_TRUE(launch_log(website("%(clipboard)")).empty());

  launcher_set_hooks({});
  // With no expansion hook, the text comes back exactly as given.
  EXPECT_EQ(launcher_insertion_macros_execute("%(Year) %(clipboard)"), "%(Year) %(clipboard)");
}

// Parameters already expanded (by the output thread) are split as they are, and the hook
// is not asked again.
TEST_F(LauncherTest, ExpandedParametersAreNotExpandedAgain) {
  // This hook fails the test if called, proving launcher_launch_expanded does not expand again.
  launcher_set_hooks({[](const std::string&) -> launcher_text {
                        ADD_FAILURE();
                        return {};
                      },
                      {}});
  // The macro piece "b c" stays one argument, while the user pieces are split normally and their
  // quotes removed.
  const launcher_text params = {{"-a ", false}, {"b c", true}, {" \"d e\"", false}};
  EXPECT_EQ(launcher_split_params(params), (std::vector<std::string>{"-a", "b c", "d e"}));
  EXPECT_EQ(
      [&] {
        sim_->sim_launcher().clear();
        // The abbrev's own "%(ignored)" parameters are not used; the given pieces take their
        // place.
        launcher_launch_expanded(program(dir_ + "/tool", "%(ignored)"), params);
        return sim_->sim_launcher().log();
      }(),
      std::vector<std::string>{in_dir("run \"{dir}/tool\" [\"-a\", \"b c\", \"d e\"] in \"{dir}\"")});
}

TEST(LauncherAddress, SchemeIsAddedOnlyWhereMissing) {
  struct row {
    std::string in, out;
  };
  const std::vector<row> rows = {
      {"https://example.org", "https://example.org"},
      {"HTTP://example.org", "HTTP://example.org"},
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"file:///home/u/a.html", "file:///home/u/a.html"},
      {"svn+ssh://host/repo", "svn+ssh://host/repo"},
      {"example.org", "http://example.org"},
      {"www.example.org/a?b=c", "http://www.example.org/a?b=c"},
      {"localhost:8080", "http://localhost:8080"},
      {"localhost:8080/x", "http://localhost:8080/x"},
      {"example.org:443?x", "http://example.org:443?x"},
      {"/home/u/page.html", "/home/u/page.html"},
      {"-new-instance", "http://-new-instance"},
      {"\t https://example.org \r\n", "https://example.org"},
      {"", ""},
      {" ", ""},
  };
  for (const row& r : rows) EXPECT_EQ(launcher_web_address(r.in), r.out) << r.in;
}

// The address is substituted for the first of %u, %U, %f or %F, even inside a word, and later ones
// are dropped. If no such code appears, the address is appended. %c gives the name passed in, %% a
// percent sign, and %i, %k and %d add nothing here. Quoted words keep their spaces with backslash
// escapes, while @@ markers stay as written. A line with no program gives an empty vector.
TEST(LauncherDesktopExec, FieldCodesAndQuoting) {
  const std::string url = "https://example.org/?a=1 \"2\" $(id)";
  struct row {
    std::string exec;
    std::vector<std::string> argv;
  };
  const std::vector<row> rows = {
      {"firefox %u", {"firefox", url}},
      {"firefox", {"firefox", url}},
      {"firefox --url=%u", {"firefox", "--url=" + url}},
      {R"("/opt/My Browser/b" --x %U %u %F)", {"/opt/My Browser/b", "--x", url}},
      {"b %i %k %d %c %%", {"b", "Browser", "%", url}},
      {R"(b "a\"q\\" "" %f)", {"b", "a\"q\\", "", url}},
      {"flatpak run --file-forwarding org.x.B @@u %u @@",
       {"flatpak", "run", "--file-forwarding", "org.x.B", "@@u", url, "@@"}},
      {"  b   %u  ", {"b", url}},
      {"", {}},
      {"%i", {}},
  };
  // The address holds quotes, spaces and $(id) to show it is passed as one untouched argument.
  for (const row& r : rows) EXPECT_EQ(desktop_exec_argv(r.exec, url, "Browser"), r.argv) << r.exec;

  // The program is the first word with its quotes removed; a line that is only a field code or
  // empty yields an empty string.
  EXPECT_EQ(extract_browser_exe_from_open_command(R"("/opt/My Browser/b" %u)"),
            "/opt/My Browser/b");
  EXPECT_EQ(extract_browser_exe_from_open_command("/usr/bin/firefox -P x %u"), "/usr/bin/firefox");
  EXPECT_EQ(extract_browser_exe_from_open_command("%u"), "");
  EXPECT_EQ(extract_browser_exe_from_open_command(""), "");
}

TEST_F(LauncherTest, BrowserListAndDefaultBrowser) {
  install_browsers();
  // Each list entry adds the program path taken from its Exec line to the platform's id, name and
  // command.
  const std::vector<web_browser_entry> expected = {
      {"chromium.desktop", "Chromium", "/nonexistent/chromium", "/nonexistent/chromium %U"},
      {"firefox.desktop", "Firefox", dir_ + "/firefox", dir_ + "/firefox --new-window %u"},
  };
  EXPECT_EQ(web_browser_list_get(), expected);

  sim_system_services& sys = sim_->sim_system();
  // With no default browser set on the simulator, none is reported.
  EXPECT_EQ(web_browser_get_default(), std::nullopt);

  // Found by id, even where another entry shares the program (a wrapper such as flatpak).
  sys.set_browsers({{"a.desktop", "A", "/usr/bin/flatpak run org.a %u"},
                    {"b.desktop", "B", "/usr/bin/flatpak run org.b %u"}});
  sys.set_default_browser(app_entry{"b.desktop", "B", "/usr/bin/flatpak run org.b %u"});
  // The default is found by its id first, so two entries sharing one wrapper program are not
  // confused.
  ASSERT_TRUE(web_browser_get_default());
  EXPECT_EQ(web_browser_get_default()->key_name, "b.desktop");

  // Found by program path, compared without case.
  install_browsers();
  sys.set_default_browser(
      app_entry{"org.firefox.desktop", "Firefox (local)", dir_ + "/FIREFOX %u"});
  // Failing an id match, the program path is compared without case, returning the list entry
  // itself.
  EXPECT_EQ(web_browser_get_default(), expected[1]);

  // Not in the list: made from the platform's entry.
  sys.set_default_browser(app_entry{"links.desktop", "Links", "/usr/bin/links -g %u"});
  // A default browser that is not in the list is built from the platform's entry, taking its
  // program from the command.
  EXPECT_EQ(
      web_browser_get_default(),
      (web_browser_entry{"links.desktop", "Links", "/usr/bin/links", "/usr/bin/links -g %u"}));
  sys.set_default_browser(app_entry{"", "Links", "/usr/bin/links -g %u"});
  // Without an id, the key name is the program's file name.
  EXPECT_EQ(web_browser_get_default()->key_name, "links");

  sys.set_default_browser(app_entry{"empty.desktop", "Empty", ""});
  // A command with no program yields no default at all.
  EXPECT_EQ(web_browser_get_default(), std::nullopt);
}

TEST_F(LauncherTest, BareBrowserProgramIsFoundOnThePath) {
  sim_->sim_system().set_browsers({{"sh.desktop", "Shell", "sh %u"}});
  // The expected path comes from GLib's own PATH search, so the test holds wherever sh is
  // installed.
  gchar* sh = g_find_program_in_path("sh");
  ASSERT_NE(sh, nullptr);
  const std::string sh_path = sh;
  g_free(sh);
  const std::vector<web_browser_entry> list = web_browser_list_get();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].program_path, sh_path);
  // A bare program name in Exec is resolved on the PATH, and the browser runs in the folder that
  // holds it.
  EXPECT_EQ(launch_log(website("https://example.org", "sh.desktop")),
            std::vector<std::string>{"run \"" + sh_path + "\" [\"https://example.org\"] in \"" +
                                     sh_path.substr(0, sh_path.rfind('/')) + "\""});
}

TEST_F(LauncherTest, FileVersionInfoComesFromTheDesktopEntry) {
  install_browsers();
  sim_->sim_system().set_default_browser(app_entry{"links.desktop", "Links", "/usr/bin/links %u"});
  // The description comes from the desktop entry whose program matches the path, found in the
  // browser list or the default browser. An unknown program or empty path gives nullopt.
  EXPECT_EQ(fetch_file_version_info(dir_ + "/firefox", "FileDescription"), "Firefox");
  EXPECT_EQ(fetch_file_version_info("/usr/bin/links"), "Links");
  EXPECT_EQ(fetch_file_version_info(dir_ + "/tool"), std::nullopt);
  EXPECT_EQ(fetch_file_version_info(""), std::nullopt);
}

TEST_F(LauncherTest, OpenLocationReportsTheShellsAnswer) {
  // open_location returns whether the open worked. An empty location makes no request at all, so
  // the log holds only the two real attempts.
  EXPECT_TRUE(open_location("https://example.org/help"));
  EXPECT_FALSE(open_location(""));
  sim_->sim_launcher().set_failure("no handler");
  EXPECT_FALSE(open_location(dir_ + "/notes.txt"));
  EXPECT_EQ(sim_->sim_launcher().log(), (std::vector<std::string>{"open \"https://example.org/help\"",
                                                                  "open \"" + dir_ + "/notes.txt\""}));
  // Parameters already quoted come back unchanged.
  EXPECT_EQ(quotify_app_params(R"("a b" c)"), R"("a b" c)");
}

}  // namespace
}  // namespace quillo
