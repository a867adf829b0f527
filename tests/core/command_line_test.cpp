/*
 * Table-driven tests for parse_command_line and for the usage text. Each parse_case gives the
 * arguments and the current folder, and then either the whole expected command_line or a piece of
 * the expected error message. The cases show that switches are matched whole and without regard to
 * case, that --import takes the next argument as a path, made absolute against the current folder,
 * and that --portable and --admin also record whether they came first. The usage test checks the
 * usage text and the parser against each other in both directions.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <cctype>

namespace quillo {
namespace {

struct parse_case {
  std::string name;
  std::vector<std::string> args;
  std::string cwd;
  // Expected outcome; ignored when error is set.
  command_line want;
  std::string error;  // a part of the message; empty: the line parses
};

// Builds an expected value by applying the lambda to a default command_line, so each case names
// only the fields it changes.
command_line with(std::function<void(command_line&)> set) {
  command_line cl;
  set(cl);
  return cl;
}

// Lets gtest print a case by its name in failure messages.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<parse_case> {};

// For an error case only the failure and the message piece are checked; want is not looked at.
// ASSERT_TRUE stops a failed parse before the field-by-field comparison.
TEST_P(CommandLineTest, Parses) {
  const parse_case& c = GetParam();
  command_line got;
  std::string err;
  const bool ok = parse_command_line(c.args, c.cwd, &got, &err);
  if (!c.error.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    return;
  }
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(got.help, c.want.help);
  EXPECT_EQ(got.version, c.want.version);
  EXPECT_EQ(got.systray, c.want.systray);
  EXPECT_EQ(got.portable_first, c.want.portable_first);
  EXPECT_EQ(got.portable_anywhere, c.want.portable_anywhere);
  EXPECT_EQ(got.restarting, c.want.restarting);
  EXPECT_EQ(got.admin_first, c.want.admin_first);
  EXPECT_EQ(got.admin, c.want.admin);
  EXPECT_EQ(got.import_path, c.want.import_path);
  EXPECT_EQ(got.notes, c.want.notes);
}

// The last argument names each instance after its case, so the names must be unique and usable as
// test names.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTest,
    ::testing::Values(
        parse_case{"Nothing", {}, "/home/u", {}, ""},
        parse_case{"Help", {"--help"}, "/", with([](auto& c) { c.help = true; }), ""},
        parse_case{"ShortHelp", {"-h"}, "/", with([](auto& c) { c.help = true; }), ""},
        parse_case{"Version", {"--Version"}, "/", with([](auto& c) { c.version = true; }), ""},
        parse_case{"VersionAmongOthers",
                   {"--systray", "--version"},
                   "/",
                   with([](auto& c) {
                     c.systray = true;
                     c.version = true;
                   }),
                   ""},
        parse_case{"CaseIsIgnored",
                   {"--SysTray", "--RESTARTING"},
                   "/",
                   with([](auto& c) {
                     c.systray = true;
                     c.restarting = true;
                   }),
                   ""},
        parse_case{"PortableFirst",
                   {"--portable", "--systray"},
                   "/",
                   with([](auto& c) {
                     // --portable as the first argument sets both flags. Anywhere else, as in the
                     // next case, it sets only portable_anywhere. --admin behaves the same way.
                     c.portable_first = c.portable_anywhere = true;
                     c.systray = true;
                   }),
                   ""},
        parse_case{"PortableLater",
                   {"--systray", "--portable"},
                   "/",
                   with([](auto& c) {
                     c.portable_anywhere = true;
                     c.systray = true;
                   }),
                   ""},
        parse_case{"AdminFirst",
                   {"--admin"},
                   "/",
                   with([](auto& c) { c.admin_first = c.admin = true; }),
                   ""},
        parse_case{"AdminLater",
                   {"--systray", "--admin"},
                   "/",
                   with([](auto& c) {
                     // --admin after another switch sets admin but not admin_first.
                     c.systray = true;
                     c.admin = true;
                   }),
                   ""},
        parse_case{"ImportAbsolute",
                   {"--import", "/data/lib.kvo"},
                   "/home/u",
                   with([](auto& c) { c.import_path = "/data/lib.kvo"; }),
                   ""},
        parse_case{"ImportRelative",
                   {"--import", "sets/lib.kvo"},
                   "/home/u",
                   with([](auto& c) { c.import_path = "/home/u/sets/lib.kvo"; }),
                   ""},
        parse_case{"ImportRelativeTrailingSlashes",
                   {"--import", "lib.kvo"},
                   "/home/u//",
                   with([](auto& c) { c.import_path = "/home/u/lib.kvo"; }),
                   ""},
        parse_case{"ImportRelativeInRoot",
                   {"--import", "lib.kvo"},
                   "/",
                   with([](auto& c) { c.import_path = "/lib.kvo"; }),
                   ""},
        // The path is taken as given, whatever it looks like: it is a file name.
        parse_case{"ImportPathLikeASwitch",
                   {"--import", "--systray"},
                   "/w",
                   with([](auto& c) { c.import_path = "/w/--systray"; }),
                   ""},
        parse_case{"ImportPathWithSpaces",
                   {"--import", "my lib.kvo", "--systray"},
                   "/w",
                   with([](auto& c) {
                     // The path is kept with its space, and the switch after it is still parsed.
                     c.import_path = "/w/my lib.kvo";
                     c.systray = true;
                   }),
                   ""},
        parse_case{"ImportLastIsIgnored",
                   {"--systray", "--import"},
                   "/w",
                   with([](auto& c) {
                     // A trailing --import with no path still parses and only adds a note, whereas
                     // an empty path is an error.
                     c.systray = true;
                     c.notes = {"--import names no file; nothing is imported."};
                   }),
                   ""},
        parse_case{"ImportEmptyPath", {"--import", ""}, "/w", {}, "needs the path"},
        parse_case{
            "ImportRelativeWithoutCurrentFolder", {"--import", "a.kvo"}, "", {}, "current folder"},
        parse_case{"UnknownSwitch", {"--bogus"}, "/", {}, "unknown argument '--bogus'"},
        parse_case{"UnknownAfterKnown", {"--systray", "-x"}, "/", {}, "unknown argument '-x'"},
        parse_case{"StrayWord", {"lib.kvo"}, "/", {}, "unknown argument 'lib.kvo'"},
        parse_case{"PrefixIsNotTheSwitch", {"--sys"}, "/", {}, "unknown argument"}),
    [](const ::testing::TestParamInfo<parse_case>& info) { return info.param.name; });

// The usage lists every switch the parser accepts, and names no other.
TEST(CommandLineUsage, ListsExactlyTheAcceptedSwitches) {
  const std::string usage = command_line_usage();
  // Gives --import a path so that the switch is parsed with its argument, as in normal use.
  const auto accepted = [](const std::string& sw) {
    std::vector<std::string> args = {sw};
    if (sw == "--import") args.push_back("/x");
    command_line cl;
    std::string err;
    return parse_command_line(args, "/", &cl, &err);
  };
  for (const char* sw : {"--portable", "--systray", "--import", "--restarting", "--admin", "--help",
                         "-h", "--version"}) {
    SCOPED_TRACE(sw);
    EXPECT_NE(usage.find(sw), std::string::npos);
    EXPECT_TRUE(accepted(sw));
  }
  // Every word of the usage that starts with a dash, after a space, "[" or "|".
  for (std::size_t i = 0; i < usage.size(); ++i) {
    // A dash starts a word only at the start of the text or after whitespace, "[" or "|", so
    // hyphens inside ordinary words are skipped.
    if (usage[i] != '-' || (i > 0 && !std::isspace(static_cast<unsigned char>(usage[i - 1])) &&
                            usage[i - 1] != '[' && usage[i - 1] != '|'))
      continue;
    // The word runs over dashes and lowercase letters, so "--import FILE" yields just "--import".
    std::size_t end = i;
    while (end < usage.size() &&
           (usage[end] == '-' || std::islower(static_cast<unsigned char>(usage[end]))))
      ++end;
    const std::string word = usage.substr(i, end - i);
    i = end;
    // A run made only of dashes is not a switch.
    if (word.find_first_not_of('-') == std::string::npos) continue;
    SCOPED_TRACE(word);
    EXPECT_TRUE(accepted(word));
  }
  // Guards against the unknown switch used above showing up in the usage text.
  EXPECT_EQ(usage.find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace quillo
