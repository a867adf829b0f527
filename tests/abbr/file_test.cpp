// The library file's bytes: what the writer puts out, and how the reader reads what the
// writer and the earlier Windows edition put out, hand-edited files included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "tests/abbr/file_helpers.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// abbrtime's fields run month, day, year, hour, minute, second. The file form writes each field as
// two hex digits, except the year, which takes four: 03 05 07e8 0e 07 09 is 3, 5, 2024, 14, 7, 9.
constexpr abbrtime t1{3, 5, 2024, 14, 7, 9};      // 030507e80e0709
constexpr abbrtime t2{12, 31, 2024, 23, 59, 58};  // 0c1f07e8173b3a
constexpr abbrtime t3{1, 2, 2023, 3, 4, 5};       // 010207e7030405

// This is the root start tag the writer puts out for the main list. It carries the name
// Everything, zero flags, ordinary kind w="0", and the main marker m="1" last.
const std::string k_root_tag = R"(<Quillo n="Everything" t="0" d="0" w="0" m="1">)";
// Wraps the given elements in the main-list root, so each reader test gets a complete library
// file.
std::string doc(std::string_view inner) { return k_root_tag + std::string(inner) + "</Quillo>"; }

// Builds an abbreviation with a fresh uid and adds it at position -1. That appends it after the
// existing records, which is why the expected text lists ed, gg and un in the order they were
// added.
abbrev* add_abbrev(folder* f, std::uint8_t type, std::vector<std::string> strings,
                   std::string description) {
  auto a = std::make_unique<abbrev>();
  a->type = type;
  a->abbrev_strings = std::move(strings);
  a->description = std::move(description);
  a->uid = abbr_get_uid();
  return abbr_add_abbrev_to_folder(f, std::move(a), -1);
}

// Looks only at direct subfolders and returns the first whose name matches exactly, or null when
// none does.
const folder* child(const folder& f, std::string_view name) {
  for (const auto& sub : f.subfolders)
    if (sub->name == name) return sub.get();
  return nullptr;
}

// Gives one string per abbreviation in stored order. A record's strings are joined as the file
// joins them, so {"sig", "sig2"} becomes "sig|sig2".
std::vector<std::string> abbrev_names(const folder& f) {
  std::vector<std::string> out;
  for (const auto& a : f.abbrevs) out.push_back(abbr_abbrev_lst_to_string(a->abbrev_strings));
  return out;
}

// Every abbreviation string anywhere in the tree.
void all_strings(const folder& f, std::vector<std::string>& out) {
  // Works depth first: a folder's own abbreviations come before those of any of its subfolders.
  for (const auto& a : f.abbrevs) out.push_back(abbr_abbrev_lst_to_string(a->abbrev_strings));
  for (const auto& sub : f.subfolders) all_strings(*sub, out);
}

// The writer.

class FileWriteTest : public FileTest {};

// Builds a main list covering every record type and every optional folder part, writes it to disk,
// and compares the whole file byte for byte.
TEST_F(FileWriteTest, WritesTheDocumentedOneLineForm) {
  folder* root = make_root(ABBR_MAIN_LIST);
  // The name holds &, < and > so the expected text shows all three escapes.
  folder* work = make_folder(root, "Work & <Play>");
  work->from_te_sync = 1;
  work->disabled = 1;
  work->acm_hotkey_enabled = 1;
  work->acm_hotkey = "17 32";
  // "a|b" contains the separator. The writer doubles a pipe inside a string, so the list is
  // written "sig|a||b". The quotes in the description become &quot; while the apostrophe stays as
  // is.
  abbrev* sig = add_abbrev(work, ABBR_TEXT, {"sig", "a|b"}, "Sign \"off\", it's me");
  // CRLF and a lone CR each become one &#10;, LF is &#10;, tab is &#9;, and ESC is written as
  // &#33;, the reference for '!', which matches what the reader turns ESC into.
  sig->replacement = "Best,\r\nMe\t!\nx\ry\x1b";
  sig->case_mode = CASE_SENSITIVE;
  sig->trigger_mode = TRIGGER_KEY;
  sig->anywhere = 1;
  sig->created = t1;
  sig->modified = t2;

  // A remote folder with frequency 1 gets the full remote part after its source s (with &
  // escaped): l, m, u, f and c, in that order.
  folder* shared = make_folder(root, "Shared");
  shared->kind = FOLDER_REMOTE_URL;
  shared->source = "https://example.com/a?x=1&y=2";
  shared->update_freq = 1;
  shared->last_update = t1;
  shared->last_modified = t2;
  shared->last_checked = t3;
  shared->last_update_failed = 1;
  // Because it is nested in a remote folder, its own source and frequency are left out; only w="2"
  // shows its kind.
  folder* inner = make_folder(shared, "Inner");
  inner->kind = FOLDER_REMOTE_URL;
  inner->source = "not written below a remote folder";
  inner->update_freq = 2;

  // Program records carry p, m, i, s and n after the common c, t and r. Case insensitive is
  // written c="1" and word end t="5".
  abbrev* ed = add_abbrev(root, ABBR_PROGRAM, {"ed"}, "Editor");
  ed->prog.path = "/usr/bin/gedit";
  ed->prog.params = "--new-window \"a b\" &";
  ed->prog.run_in = "/home/u";
  ed->prog.show_mode = 2;
  ed->prog.run_as_admin = 1;
  ed->case_mode = CASE_INSENSITIVE;
  ed->trigger_mode = TRIGGER_WORD_END;
  ed->created = ed->modified = t3;
  // gg sets no trigger mode and is written t="3". The angle brackets in its URL are escaped.
  abbrev* gg = add_abbrev(root, ABBR_WEBSITE, {"gg"}, "Search");
  gg->web.url = "https://example.com/?q=<x>";
  gg->web.browser = "firefox";
  gg->case_mode = CASE_INSENSITIVE;
  gg->created = gg->modified = t1;
  // An unsupported record keeps only the common attributes, under element u.
  abbrev* un = add_abbrev(root, ABBR_UNSUPPORTED, {"un"}, "Picture");
  un->case_mode = CASE_SENSITIVE;
  un->created = un->modified = t2;

  // Case sensitive is c="0", TRIGGER_KEY is t="4" and anywhere is r="1". Created goes in x and
  // modified in y, as the hex strings noted beside t1 to t3.
  const std::string expected =
      R"(<Quillo n="Everything" t="0" d="0" w="0" m="1">)"
      R"(<f n="Work &amp; &lt;Play&gt;" t="1" d="1" w="0" e="1"  h="17 32">)"
      R"(<a a="sig|a||b" d="Sign &quot;off&quot;, it's me" e="Best,&#10;Me&#9;!&#10;x&#10;y&#33;")"
      R"( c="0" t="4" r="1" x="030507e80e0709" y="0c1f07e8173b3a"/>)"
      R"(</f>)"
      R"(<f n="Shared" t="0" d="0" w="2" s="https://example.com/a?x=1&amp;y=2")"
      R"( l="030507e80e0709" m="0c1f07e8173b3a" u="1" f="1" c="010207e7030405">)"
      R"(<f n="Inner" t="0" d="0" w="2"></f>)"
      R"(</f>)"
      R"(<p a="ed" d="Editor" p="/usr/bin/gedit" c="1" t="5" r="0")"
      R"( m="--new-window &quot;a b&quot; &amp;" i="/home/u" s="2" n="1")"
      R"( x="010207e7030405" y="010207e7030405"/>)"
      R"(<w a="gg" d="Search" c="1" t="3" r="0" u="https://example.com/?q=&lt;x&gt;" b="firefox")"
      R"( x="030507e80e0709" y="030507e80e0709"/>)"
      R"(<u a="un" d="Picture" c="0" t="3" r="0" x="0c1f07e8173b3a" y="0c1f07e8173b3a"/>)"
      R"(</Quillo>)";
  // The directory listing is checked after the write, so a leftover side file under any other name
  // would fail the test.
  const std::string file = path("abbreviations.kvo");
  std::string err;
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  EXPECT_EQ(read_bytes(file), expected);
  // Nothing but the file itself is left in the folder.
  EXPECT_THAT(dir_entries(), ElementsAre("abbreviations.kvo"));
}

// Each case builds a fresh parent P with one subfolder F and lets setup change either. Only F is
// written, with the case's root, main-marker and remote flags.
TEST_F(FileWriteTest, FolderStartTagParts) {
  struct tag_case {
    const char* name;
    std::function<void(folder& f, folder& parent)> setup;
    bool is_root;
    bool mark_main;
    bool with_remote;
    std::string expected;
  };
  // These are the remote part's first two times as the remote setup sets them: last update t1,
  // last modified t2.
  const std::string times = R"( l="030507e80e0709" m="0c1f07e8173b3a")";
  // Returns a setup that makes F a folder of the given kind, with a frequency, a source and all
  // three remote times. The inner lambda captures copies of the arguments.
  const auto remote = [](std::uint8_t kind, int freq, std::string source) {
    return [=](folder& f, folder&) {
      f.kind = kind;
      f.update_freq = freq;
      f.source = source;
      f.last_update = t1;
      f.last_modified = t2;
      f.last_checked = t3;
    };
  };
  // The enabled flag e and the hotkey h are written independently. c appears for frequencies 1 and
  // 3 but not for 0 or 4. An empty source or a remote parent drops the remote part but keeps
  // w="2". with_remote false, or a marked root, also writes w="0".
  const std::vector<tag_case> cases = {
      {"plain", [](folder&, folder&) {}, false, false, true, R"(<f n="F" t="0" d="0" w="0"></f>)"},
      {"hotkey enabled without a hotkey string",
       [](folder& f, folder&) { f.acm_hotkey_enabled = 1; }, false, false, true,
       R"(<f n="F" t="0" d="0" w="0" e="1" ></f>)"},
      {"hotkey string without the flag", [](folder& f, folder&) { f.acm_hotkey = "18 65"; }, false,
       false, true, R"(<f n="F" t="0" d="0" w="0" h="18 65"></f>)"},
      {"root without the main marker", [](folder&, folder&) {}, true, false, true,
       R"(<Quillo n="F" t="0" d="0" w="0"></Quillo>)"},
      {"root with the main marker after the hotkey",
       [](folder& f, folder&) {
         f.acm_hotkey_enabled = 1;
         f.acm_hotkey = "17 32";
       },
       true, true, true, R"(<Quillo n="F" t="0" d="0" w="0" e="1"  h="17 32" m="1"></Quillo>)"},
      {"remote file folder checked every so often", remote(FOLDER_REMOTE_FILE, 3, "/srv/a.kvo"),
       false, false, true,
       R"(<f n="F" t="0" d="0" w="1" s="/srv/a.kvo")" + times +
           R"( u="3" f="0" c="010207e7030405"></f>)"},
      {"remote folder updated never (0) has no c", remote(FOLDER_REMOTE_URL, 0, "u"), false, false,
       true, R"(<f n="F" t="0" d="0" w="2" s="u")" + times + R"( u="0" f="0"></f>)"},
      {"remote folder with frequency 4 has no c", remote(FOLDER_REMOTE_URL, 4, "u"), false, false,
       true, R"(<f n="F" t="0" d="0" w="2" s="u")" + times + R"( u="4" f="0"></f>)"},
      {"remote folder without a source has no remote part", remote(FOLDER_REMOTE_URL, 1, ""), false,
       false, true, R"(<f n="F" t="0" d="0" w="2"></f>)"},
      {"remote folder inside a remote folder has no remote part",
       [&](folder& f, folder& parent) {
         // The parent is made remote after F is set up. The writer then judges F by its parent's
         // kind.
         remote(FOLDER_REMOTE_URL, 1, "u")(f, parent);
         parent.kind = FOLDER_REMOTE_FILE;
       },
       false, false, true, R"(<f n="F" t="0" d="0" w="2"></f>)"},
      {"ordinary folder with a source has no remote part", remote(FOLDER_ORDINARY, 1, "u"), false,
       false, true, R"(<f n="F" t="0" d="0" w="0"></f>)"},
      {"without remote parts a remote folder is written as ordinary",
       remote(FOLDER_REMOTE_URL, 1, "u"), false, false, false,
       R"(<f n="F" t="0" d="0" w="0"></f>)"},
      // Its remote part would repeat "m", the main marker, and the file would not read back.
      {"a root read as remote from a damaged file is written as ordinary",
       remote(FOLDER_REMOTE_FILE, 1, "/srv/a.kvo"), true, true, true,
       R"(<Quillo n="F" t="0" d="0" w="0" m="1"></Quillo>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parent each round keeps one case's changes out of the next.
    folder parent;
    parent.name = "P";
    folder* f = abbr_add_subfolder_to_folder(&parent, abbr_new_subfolder_of(&parent, "F"));
    c.setup(*f, parent);
    memory_file out;
    std::string err;
    ASSERT_TRUE(abbr_dump_all_subfolders_and_abbrevs_as_XML(f, out.get(), c.is_root, c.mark_main,
                                                            c.with_remote, &err))
        << err;
    // F has no abbreviations or subfolders, so its start and end tags are the whole output.
    EXPECT_EQ(out.text(), c.expected);
  }
}

// With with_remote false, neither the remote top folder nor its remote child gets a remote part,
// and both are written w="0". The flag therefore reaches every level of the subtree.
TEST_F(FileWriteTest, WithoutRemotePartsTheWholeSubtreeIsOrdinary) {
  folder top;
  top.name = "T";
  top.kind = FOLDER_REMOTE_FILE;
  top.source = "/a";
  folder* sub = abbr_add_subfolder_to_folder(&top, abbr_new_subfolder_of(&top, "S"));
  sub->kind = FOLDER_REMOTE_FILE;
  memory_file out;
  ASSERT_TRUE(
      abbr_dump_all_subfolders_and_abbrevs_as_XML(&top, out.get(), false, false, false, nullptr));
  EXPECT_EQ(out.text(), R"(<f n="T" t="0" d="0" w="0"><f n="S" t="0" d="0" w="0"></f></f>)");
}

// A null record or a null folder makes the writers return false with a fixed message in err,
// without writing.
TEST_F(FileWriteTest, MissingRecordsAreReported) {
  memory_file out;
  std::string err;
  EXPECT_FALSE(abbr_dump_abbrev_to_fp(out.get(), nullptr, &err));
  EXPECT_EQ(err, "Empty data.");
  EXPECT_FALSE(
      abbr_dump_all_subfolders_and_abbrevs_as_XML(nullptr, out.get(), true, true, true, &err));
  EXPECT_EQ(err, "Folder is blank.");
}

// The sandbox root is written with the main marker, and each further top-level folder of the
// sandbox list follows after the closing root tag. The main list, renamed here, must not appear in
// this file.
TEST_F(FileWriteTest, SandboxIsWrittenWithFurtherTopLevelFoldersAfterTheRoot) {
  make_root(ABBR_SANDBOX);
  // A null parent makes a top-level folder, and -1 inserts it at the end of the sandbox list.
  abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_new_subfolder_of(nullptr, "Loose"), -1);
  make_root(ABBR_MAIN_LIST)->name = "Main";
  const std::string file = path("sandbox.kvo");
  std::string err;
  ASSERT_TRUE(abbr_dump_sandbox_folder_list_to_file(file, &err)) << err;
  EXPECT_EQ(read_bytes(file), k_root_tag + R"(</Quillo><f n="Loose" t="0" d="0" w="0"></f>)");
}

// The reader.

class FileReadTest : public FileTest {};

// Checks what abbrld_get_buf_to_pass_to_parser does to raw file text before the parser sees it.
// Each case feeds one input and compares the whole returned text.
TEST_F(FileReadTest, TextPreparationForTheParser) {
  struct prep_case {
    const char* name;
    std::string in;
    std::string out;
  };
  // In the last case, 0xc3 starts a two-byte sequence and 0x1b cannot continue it. The lead byte
  // alone becomes U+FFFD, and the ESC is then turned into its reference as usual.
  const std::vector<prep_case> cases = {
      {"ESC becomes a reference to '!'",
       "a\x1b"
       "b\x1b",
       "a&#33;b&#33;"},
      {"invalid bytes become U+FFFD", "caf\xe9 \xff", "caf\xef\xbf\xbd \xef\xbf\xbd"},
      {"controls XML forbids are dropped, tab and line ends kept", "a\x01\x08\x0b\x0c\x1f\t\r\nb",
       "a\t\r\nb"},
      {"U+FFFE and U+FFFF are dropped", "x\xef\xbf\xbey\xef\xbf\xbfz", "xyz"},
      {"characters beyond the BMP stay", "\xf0\x9f\x98\x80\xf0\x9d\x84\x9e",
       "\xf0\x9f\x98\x80\xf0\x9d\x84\x9e"},
      {"an ESC inside a broken sequence is still an ESC", "\xc3\x1b", "\xef\xbf\xbd&#33;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(abbrld_get_buf_to_pass_to_parser(c.in), c.out);
  }
}

// Each case clears the preferences, sets the default case or trigger preference when given, loads
// one element, and checks the repaired fields.
TEST_F(FileReadTest, AttributeRepairsAndDefaults) {
  struct repair_case {
    const char* name;
    std::string element;
    const char* default_case;  // preference value, null: unset
    const char* default_trigger;
    int type;
    int case_mode;
    int trigger_mode;
    int show_mode;
  };
  // A missing c or t is not filled from the preferences: the first case sets both and still gets
  // adapt and immediate. Trigger values 3 to 5 are kept; others take default_trigger_mode, and a
  // preference of 9, itself out of range, gives immediate. Out-of-range case values take
  // default_case_mode. Programs and websites never adapt, while unsupported records keep c="2".
  // Show mode is stored in eight bits, so 258 becomes 2; 5 becomes 0.
  const std::vector<repair_case> cases = {
      {"text with neither c nor t", R"(<a a="x"/>)", "0", "5", ABBR_TEXT, CASE_ADAPT,
       TRIGGER_IMMEDIATE, 0},
      {"text c=9 gets the default case mode for text", R"(<a a="x" c="9"/>)", "0", nullptr,
       ABBR_TEXT, CASE_SENSITIVE, TRIGGER_IMMEDIATE, 0},
      {"a negative case mode is as unusable", R"(<a a="x" c="-1"/>)", "1", nullptr, ABBR_TEXT,
       CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0},
      {"text t=7 gets the default trigger mode", R"(<a a="x" t="7"/>)", nullptr, "5", ABBR_TEXT,
       CASE_ADAPT, TRIGGER_WORD_END, 0},
      {"text t=2 is below the range", R"(<a a="x" t="2"/>)", nullptr, "4", ABBR_TEXT, CASE_ADAPT,
       TRIGGER_KEY, 0},
      {"a broken trigger preference is repaired to immediately", R"(<a a="x" t="0"/>)", nullptr,
       "9", ABBR_TEXT, CASE_ADAPT, TRIGGER_IMMEDIATE, 0},
      {"program c=2 ends insensitive", R"(<p a="x" c="2" s="1"/>)", nullptr, nullptr, ABBR_PROGRAM,
       CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 1},
      {"program c=9 with an adapting default ends insensitive", R"(<p a="x" c="9"/>)", "2", nullptr,
       ABBR_PROGRAM, CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0},
      {"program s=5 gets show mode 0", R"(<p a="x" c="0" s="5"/>)", nullptr, nullptr, ABBR_PROGRAM,
       CASE_SENSITIVE, TRIGGER_IMMEDIATE, 0},
      {"program s=2 stays", R"(<p a="x" s="2"/>)", nullptr, nullptr, ABBR_PROGRAM, CASE_INSENSITIVE,
       TRIGGER_IMMEDIATE, 2},
      {"program s=258 is 2 in eight bits", R"(<p a="x" s="258"/>)", nullptr, nullptr, ABBR_PROGRAM,
       CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 2},
      {"website without c ends insensitive", R"(<w a="x"/>)", nullptr, nullptr, ABBR_WEBSITE,
       CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0},
      {"unsupported keeps adapt", R"(<u a="x" c="2" t="4"/>)", nullptr, nullptr, ABBR_UNSUPPORTED,
       CASE_ADAPT, TRIGGER_KEY, 0},
      {"element and attribute names ignore case", R"(<P A="x" C="0" T="5" S="1"/>)", nullptr,
       nullptr, ABBR_PROGRAM, CASE_SENSITIVE, TRIGGER_WORD_END, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preferences are global, so each case starts from an empty list. An unset preference
    // exercises the built-in fallback.
    setting_list_clear(prefs_lst);
    if (c.default_case) setting_set(prefs_lst, "default_case_mode", c.default_case);
    if (c.default_trigger) setting_set(prefs_lst, "default_trigger_mode", c.default_trigger);
    std::string err;
    const folder_ptr root = load_text(doc(c.element), &err);
    ASSERT_TRUE(root) << err;
    ASSERT_EQ(root->abbrevs.size(), 1u);
    const abbrev& a = *root->abbrevs.front();
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.case_mode, c.case_mode);
    EXPECT_EQ(a.trigger_mode, c.trigger_mode);
    EXPECT_EQ(a.prog.show_mode, c.show_mode);
    // The reader sets each record's parent to the folder that holds it.
    EXPECT_EQ(a.parent, root.get());
  }
}

// There is one record of each type, each given attributes that belong to other types. The reader
// keeps only the fields of the record's own type.
TEST_F(FileReadTest, AbbreviationFieldsByType) {
  const folder_ptr root = load_text(doc(
      R"(<a a="a||b|c" d="D" e="E" p="ignored" u="ignored" m="ignored" r="1" x="030507e80e0709" y="0c1f07e8173b3a"/>)"
      R"(<p a="p" p="/bin/x" m="-v" i="/tmp" s="1" n="1" e="ignored" u="ignored"/>)"
      R"(<w a="w" u="https://e.com" b="chromium" e="ignored" p="ignored"/>)"
      R"(<u a="u" e="ignored" p="ignored" u="ignored"/>)"));
  ASSERT_TRUE(root);
  ASSERT_EQ(root->abbrevs.size(), 4u);
  // Each was put in front of the ones before it.
  const abbrev& u = *root->abbrevs[0];
  const abbrev& w = *root->abbrevs[1];
  const abbrev& p = *root->abbrevs[2];
  const abbrev& a = *root->abbrevs[3];
  // "a||b|c" splits at single pipes, and a doubled pipe becomes a literal one.
  EXPECT_THAT(a.abbrev_strings, ElementsAre("a|b", "c"));
  EXPECT_EQ(a.description, "D");
  EXPECT_EQ(a.replacement, "E");
  EXPECT_EQ(a.anywhere, 1);
  EXPECT_EQ(a.created, t1);
  EXPECT_EQ(a.modified, t2);
  EXPECT_TRUE(a.prog.path.empty() && a.prog.params.empty() && a.web.url.empty());
  EXPECT_EQ(p.prog.path, "/bin/x");
  EXPECT_EQ(p.prog.params, "-v");
  EXPECT_EQ(p.prog.run_in, "/tmp");
  EXPECT_EQ(p.prog.show_mode, 1);
  EXPECT_EQ(p.prog.run_as_admin, 1);
  EXPECT_TRUE(p.replacement.empty() && p.web.url.empty());
  EXPECT_EQ(w.web.url, "https://e.com");
  EXPECT_EQ(w.web.browser, "chromium");
  EXPECT_TRUE(w.replacement.empty() && w.prog.path.empty());
  EXPECT_TRUE(u.replacement.empty() && u.prog.path.empty() && u.web.url.empty());
  // A missing d reads as an empty description.
  EXPECT_EQ(u.description, "");
  // Every record has its own uid.
  EXPECT_NE(a.uid, p.uid);
  EXPECT_NE(w.uid, u.uid);
}

TEST_F(FileReadTest, FolderAttributes) {
  // N counts as a second n because attribute names ignore case. zz is unknown and skipped. The
  // second folder's times have lengths 3, 0 and 16.
  const folder_ptr root = load_text(doc(
      R"(<f n="first" N="Second" t="1" d="257" w="2" e="1" h="17 32" s="/src" l="030507e80e0709")"
      R"( m="0c1f07e8173b3a" u="3" f="1" c="010207e7030405" zz="ignored"></f>)"
      R"(<f n="short times" l="123" m="" c="0123456789abcdef"></f>)"));
  ASSERT_TRUE(root);
  ASSERT_EQ(root->subfolders.size(), 2u);
  const folder& f = *root->subfolders[0];
  EXPECT_EQ(f.name, "Second");  // a repeated attribute overwrites
  EXPECT_EQ(f.from_te_sync, 1);
  EXPECT_EQ(f.disabled, 1);  // kept in eight bits
  EXPECT_EQ(f.kind, FOLDER_REMOTE_URL);
  EXPECT_EQ(f.acm_hotkey_enabled, 1);
  EXPECT_EQ(f.acm_hotkey, "17 32");
  EXPECT_EQ(f.source, "/src");
  EXPECT_EQ(f.last_update, t1);
  EXPECT_EQ(f.last_modified, t2);
  EXPECT_EQ(f.last_checked, t3);
  EXPECT_EQ(f.update_freq, 3);
  EXPECT_EQ(f.last_update_failed, 1);
  EXPECT_EQ(f.parent, root.get());

  // A time string of any other length than 14 is the current time; a missing one is zero.
  const folder& g = *root->subfolders[1];
  // Only year and month are compared, so the clock moving on between the load and this call cannot
  // fail the test except across a month's end.
  const abbrtime now = abbrtime_now();
  for (const abbrtime& t : {g.last_update, g.last_modified, g.last_checked}) {
    EXPECT_EQ(t.year, now.year);
    EXPECT_EQ(t.month, now.month);
  }
  EXPECT_NE(root->subfolders[0]->uid, g.uid);
}

// An abbreviation without x or y takes the file's modification time for each missing one; a y that
// is present is kept.
TEST_F(FileReadTest, MissingTimesAreTheFilesModificationTime) {
  const std::string file = path("old.kvo");
  write_bytes(file, doc(R"(<p a="p"/><a a="a" y="030507e80e0709"/>)"));
  // 15 January 2020, 08:30:15 local time.
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 120 and 0 mean January 2020. tm_isdst -1 lets
  // mktime settle daylight saving, so the local clock time stays 08:30:15.
  when.tm_year = 120;
  when.tm_mon = 0;
  when.tm_mday = 15;
  when.tm_hour = 8;
  when.tm_min = 30;
  when.tm_sec = 15;
  when.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&when);
  // Access and modification times are both set to that second, with zero microseconds.
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  std::string err;
  // Reading puts each record in front of the earlier ones, so abbrevs[0] is a and abbrevs[1] is p.
  const folder_ptr root = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
  ASSERT_TRUE(root) << err;
  // Month 1 here matches tm_mon 0, since abbrtime counts months from 1 as t1 shows.
  const abbrtime expected{1, 15, 2020, 8, 30, 15};
  const abbrev& a = *root->abbrevs[0];
  const abbrev& p = *root->abbrevs[1];
  EXPECT_EQ(p.created, expected);
  EXPECT_EQ(p.modified, expected);
  EXPECT_EQ(a.created, expected);
  EXPECT_EQ(a.modified, t1);
}

// Root names are accepted in either spelling and any letter case. The marker output is compared
// per case; notably the case with M="0" expects true, and roots without any marker give false.
TEST_F(FileReadTest, RootElementNamesAndTheMainMarker) {
  struct root_case {
    const char* name;
    std::string text;
    bool marker;
  };
  const std::string body = R"(<f n="A" t="0" d="0" w="0"><a a="x" e="y"/></f>)";
  const std::vector<root_case> cases = {
      {"current root", doc(body), true},
      {"earlier edition's root",
       R"(<Kelvo n="Everything" t="0" d="0" w="0" m="1">)" + body + "</Kelvo>", true},
      {"root names ignore case", R"(<qUILLO n="Everything" M="0">)" + body + "</qUILLO>", true},
      {"lower-case earlier root without marker", R"(<kelvo n="Everything">)" + body + "</kelvo>",
       false},
      {"a declaration's encoding is not believed",
       R"(<?xml version="1.0" encoding="ISO-8859-1"?><Quillo n="Everything">)" + body + "</Quillo>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the opposite of the expected value shows the loader sets the marker either
    // way, not just leaves it alone.
    bool marker = !c.marker;
    std::string err;
    const folder_ptr root = load_text(c.text, &err, &marker);
    ASSERT_TRUE(root) << err;
    EXPECT_EQ(marker, c.marker);
    EXPECT_EQ(root->name, "Everything");
    ASSERT_EQ(root->subfolders.size(), 1u);
    EXPECT_EQ(root->subfolders[0]->name, "A");
    EXPECT_EQ(root->subfolders[0]->parent, root.get());
    ASSERT_EQ(root->subfolders[0]->abbrevs.size(), 1u);
    EXPECT_EQ(root->subfolders[0]->abbrevs[0]->replacement, "y");
  }
}

// The declaration names ISO-8859-1, but the bytes are read as UTF-8. The é and the emoji therefore
// come back as the same bytes, not re-encoded as Latin-1 characters.
TEST_F(FileReadTest, ForcedUtf8ReadsNonAsciiAsWritten) {
  const folder_ptr root = load_text(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Quillo n=\"Everything\">"
      "<f n=\"caf\xc3\xa9 \xf0\x9f\x98\x80\"></f></Quillo>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->subfolders[0]->name, "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

// abbr_load_abbreviations_from_file returns null on each failure and fills err, which is matched
// here as a regular expression.
TEST_F(FileReadTest, SecondModeFailures) {
  struct failure_case {
    const char* name;
    std::function<std::string()> make_path;  // the path to load
    std::string message;                     // regular expression for err
  };
  // An empty file reports byte -1 since nothing was read. For the mismatch case, the root tag is
  // 47 bytes and <f n="A"> 9 more, so </a> starts at byte 56 and 58 falls on its name.
  const std::vector<failure_case> cases = {
      {"no file name", [] { return std::string(); }, "Filename is blank\\."},
      {"missing file", [&] { return path("absent.kvo"); }, "No such file or directory"},
      {"a folder", [&] { return dir(); }, "a folder, not a regular file"},
      {"a FIFO",
       [&] {
         // The FIFO has no writer. The expected message names the file type, so the loader has to
         // refuse it by type.
         EXPECT_EQ(::mkfifo(path("fifo.kvo").c_str(), 0600), 0);
         return path("fifo.kvo");
       },
       "a FIFO, not a regular file"},
      {"0-byte file", [&] { return fixture_path("empty.kvo"); },
       "Malformed file at line 1 \\(byte -1\\): no element found"},
      {"truncated file", [&] { return fixture_path("truncated.kvo"); },
       "Malformed file at line 1 \\(byte [0-9]+\\): unclosed token"},
      {"mismatched tags",
       [&] {
         write_bytes(path("m.kvo"), k_root_tag + "<f n=\"A\"></a></Quillo>");
         return path("m.kvo");
       },
       "Malformed file at line 1 \\(byte 58\\): mismatched tag"},
      {"a line count from line ends in the file",
       [&] {
         write_bytes(path("l.kvo"), k_root_tag + "\r\n\n<f n=\"A\"></x>");
         return path("l.kvo");
       },
       "Malformed file at line 3 \\(byte [0-9]+\\): mismatched tag"},
      {"a well-formed file without a library",
       [&] {
         // The file is well-formed, but its top element is f rather than a library root, so it is
         // refused.
         write_bytes(path("n.kvo"), "<f n=\"A\"><a a=\"x\"/></f>");
         return path("n.kvo");
       },
       "Malformed file: it holds no Quillo library\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    bool marker = false;
    // The marker pointer is passed so the failure paths also run with it supplied.
    EXPECT_EQ(abbr_load_abbreviations_from_file(c.make_path(), 0, &marker, &err), nullptr);
    EXPECT_THAT(err, MatchesRegex(c.message));
  }
}

TEST_F(FileReadTest, AbsurdNestingIsAnErrorNotACrash) {
  // Builds levels of nested folders below the root, each named by its index. The text is closed or
  // left open as asked.
  const auto nested = [](int levels, bool closed) {
    std::string text = k_root_tag;
    // Each level is a folder named by its index; the root adds one more level above them.
    for (int i = 0; i < levels; ++i) text += "<f n=\"" + std::to_string(i) + "\">";
    if (closed)
      for (int i = 0; i < levels; ++i) text += "</f>";
    return closed ? text + "</Quillo>" : text;
  };
  std::string err;
  // 511 nested folders below the root must still load.
  const folder_ptr deepest = load_text(nested(511, true), &err);
  ASSERT_TRUE(deepest) << err;
  const folder* f = deepest.get();
  int depth = 0;
  // Follows the first subfolder down to the leaf, counting levels.
  while (!f->subfolders.empty()) {
    f = f->subfolders.front().get();
    ++depth;
  }
  EXPECT_EQ(depth, 511);

  for (const bool closed : {true, false}) {
    // The depth error comes whether or not the deep text is ever closed, so the limit is met while
    // the start tags are still being read.
    EXPECT_EQ(load_text(nested(100000, closed), &err), nullptr);
    EXPECT_THAT(
        err, MatchesRegex("Malformed file at line 1 \\(byte [0-9]+\\): folders nested too deeply"));
  }
}

// Hand-made and foreign files.

class FixtureTest : public FileTest {};

// Reads the fixture from the earlier edition and checks folders, abbreviations and remote settings
// field by field.
TEST_F(FixtureTest, WindowsEditionFileReadsFieldForField) {
  std::string err;
  bool marker = false;
  const folder_ptr root =
      abbr_load_abbreviations_from_file(fixture_path("windows_kelvo.kvo"), 0, &marker, &err);
  ASSERT_TRUE(root) << err;
  EXPECT_TRUE(marker);
  EXPECT_TRUE(parents_consistent(*root));
  EXPECT_EQ(names(root->subfolders),
            (std::vector<std::string>{"Email", "Launchers", "Team snippets"}));

  const folder& email = *child(*root, "Email");
  EXPECT_EQ(email.acm_hotkey_enabled, 1);
  EXPECT_EQ(email.acm_hotkey, "18 16 69");
  const abbrev& sig = *email.abbrevs.front();
  EXPECT_THAT(sig.abbrev_strings, ElementsAre("sig", "sig2"));
  EXPECT_EQ(sig.replacement, "--\nSam \"The Expander\" Lee\t<sam@example.com>");
  EXPECT_EQ(sig.case_mode, CASE_INSENSITIVE);
  EXPECT_EQ(sig.trigger_mode, TRIGGER_KEY);
  EXPECT_EQ(sig.anywhere, 1);
  EXPECT_EQ(time_text(sig.created), "020107e6091005");
  EXPECT_EQ(time_text(sig.modified), "060f07e7110000");

  const folder& replies = *child(email, "Replies");
  EXPECT_EQ(replies.disabled, 1);
  EXPECT_EQ(abbrev_names(replies), (std::vector<std::string>{"noted", "ty"}));
  EXPECT_EQ(replies.abbrevs[0]->replacement, "Noted \xe2\x80\x94 I'll file it under \"Later\".");
  EXPECT_EQ(replies.abbrevs[0]->description, "Noted & filed");
  EXPECT_EQ(replies.abbrevs[1]->replacement, "Thank you for your message.\n\nKind regards,\nSam");

  const folder& launchers = *child(*root, "Launchers");
  ASSERT_EQ(launchers.abbrevs.size(), 2u);
  const abbrev& gh = *launchers.abbrevs[0];
  const abbrev& np = *launchers.abbrevs[1];
  EXPECT_EQ(np.type, ABBR_PROGRAM);
  // Backslash paths are kept exactly as written.
  EXPECT_EQ(np.prog.path, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(np.prog.params, "C:\\Users\\Sam\\todo.txt");
  EXPECT_EQ(np.prog.run_in, "C:\\Users\\Sam");
  EXPECT_EQ(np.prog.show_mode, 1);
  EXPECT_EQ(gh.type, ABBR_WEBSITE);
  EXPECT_EQ(gh.web.url, "https://example.com/search?q=a&b=c");
  // A website record without b has an empty browser.
  EXPECT_EQ(gh.web.browser, "");

  const folder& team = *child(*root, "Team snippets");
  EXPECT_EQ(team.kind, FOLDER_REMOTE_URL);
  EXPECT_EQ(team.source, "https://example.com/team.kvo");
  EXPECT_EQ(team.update_freq, 2);
  EXPECT_EQ(time_text(team.last_checked), "061007e7080000");
  // Support, inside a remote folder, reads as remote but with an empty source. This matches the
  // writer leaving out nested remote parts.
  const folder& support = *child(team, "Support");
  EXPECT_EQ(support.kind, FOLDER_REMOTE_URL);
  EXPECT_EQ(support.source, "");
  EXPECT_EQ(abbrev_names(*root), (std::vector<std::string>{"brb"}));
}

TEST_F(FixtureTest, WindowsEditionFileSavesBackByteForByte) {
  // Two load and save cycles reverse each folder's order twice; the root element is then
  // the only change.
  const std::string file = path("abbreviations.kvo");
  // The copy is what gets loaded and rewritten; the fixture stays untouched as the reference.
  fs::copy_file(fixture_path("windows_kelvo.kvo"), file);
  message_recorder messages;
  // abbr_load_main_list_from_file reports problems through messages, which the recorder collects,
  // so none may appear over both cycles.
  for (int cycle = 0; cycle < 2; ++cycle) {
    abbr_load_main_list_from_file(file);
    std::string err;
    ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  }
  EXPECT_THAT(messages.messages, IsEmpty());
  std::string expected = read_bytes(fixture_path("windows_kelvo.kvo"));
  // The writer names the root Quillo, so the reference gets the same names before comparing. 6 and
  // 8 are the lengths of "<Kelvo" and "</Kelvo>".
  expected.replace(expected.find("<Kelvo"), 6, "<Quillo");
  expected.replace(expected.rfind("</Kelvo>"), 8, "</Quillo>");
  EXPECT_EQ(read_bytes(file), expected);
}

// Each fixture is loaded twice. The first load uses abbr_load_abbreviations_from_file, which
// returns a tree or null. The second loads it as the main list, which keeps one root named
// Everything with whatever could be read.
TEST_F(FixtureTest, FilesInBothModes) {
  struct fixture_case {
    const char* file;
    bool second_mode_loads;
    bool main_mode_error;                  // an error message in main-list mode
    std::vector<std::string> top_folders;  // below the root, main-list mode
    std::vector<std::string> strings;      // every abbreviation, main-list mode
  };
  // truncated.kvo fails in the first mode, yet in main-list mode it keeps what precedes the cut
  // and shows a message. empty.kvo fails in the first mode but gives an empty root with no
  // message.
  const std::vector<fixture_case> cases = {
      {"windows_kelvo.kvo",
       true,
       false,
       {"Email", "Launchers", "Team snippets"},
       {"brb", "sig|sig2", "noted", "ty", "gh", "np", "addr", "hi"}},
      {"windows_editor_crlf.kvo",
       true,
       false,
       {"Email", "Launchers", "Team snippets"},
       {"brb", "sig|sig2", "noted", "ty", "gh", "np", "addr", "hi"}},
      {"truncated.kvo", false, true, {"Email", "Launchers"}, {"sig|sig2", "noted", "ty", "np"}},
      {"invalid_utf8.kvo", true, false, {}, {"bad"}},
      {"unknown_element.kvo", true, false, {"A"}, {"kept"}},
      {"second_root.kvo", true, false, {"A"}, {"kept"}},
      {"empty.kvo", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    EXPECT_EQ(abbr_load_abbreviations_from_file(fixture_path(c.file), 0, nullptr, &err) != nullptr,
              c.second_mode_loads)
        << err;

    // The main list is cleared so the load below makes the only root, rather than one next to the
    // previous case's.
    folder_lst[ABBR_MAIN_LIST].clear();
    const std::string copy = path(c.file);
    // overwrite_existing lets the copy replace a file of the same name if one is already there.
    fs::copy_file(fixture_path(c.file), copy, fs::copy_options::overwrite_existing);
    message_recorder messages;
    abbr_load_main_list_from_file(copy);
    ASSERT_EQ(folder_lst[ABBR_MAIN_LIST].size(), 1u);
    const folder& root = *folder_lst[ABBR_MAIN_LIST].front();
    EXPECT_EQ(root.name, "Everything");
    EXPECT_TRUE(parents_consistent(root));
    EXPECT_EQ(names(root.subfolders), c.top_folders);
    std::vector<std::string> strings;
    all_strings(root, strings);
    EXPECT_EQ(strings, c.strings);
    EXPECT_EQ(!messages.messages.empty(), c.main_mode_error);
  }
}

TEST_F(FixtureTest, DirtyBytesAreRepairedNotFatal) {
  std::string err;
  const folder_ptr root =
      abbr_load_abbreviations_from_file(fixture_path("invalid_utf8.kvo"), 0, nullptr, &err);
  ASSERT_TRUE(root) << err;
  const abbrev& a = *root->abbrevs.front();
  EXPECT_EQ(a.description, "caf\xef\xbf\xbd \xef\xbf\xbd end");
  // "\xc3(" is one broken sequence and a parenthesis; the controls go; ESC reads as "!".
  EXPECT_EQ(a.replacement, "x\xef\xbf\xbd(y|!|");
}

// TextExpander blocks.

class TeBlockTest : public FileTest {
 protected:
  // The seam records what it is given and stores it as the slot's payload.
  void install_reader(std::string error = {}, bool ok = true) {
    // The hook goes into the reader's global hooks. The captured error and ok decide every call's
    // result, whatever block it is given.
    abbrld_get_hooks().read_te_block = [this, error, ok](std::string_view xml, kv_slot* out,
                                                         std::string* err) {
      blocks.push_back(std::string(xml));
      *out = make_slot(std::string(xml));
      *err = error;
      return ok;
    };
  }
  std::vector<std::string> blocks;
};

// The group folder has three folder-level blocks and one abbreviation with two record-level
// blocks. The textexpanderSG inside the abbreviation and the textexpanderBS directly in the folder
// are misplaced, and their a elements must not become records.
const std::string k_te_doc = doc(
    R"(<f n="G">)"
    R"(<textexpander><dict><key>name</key><string>A &amp; B &lt;c&gt;</string></dict></textexpander>)"
    R"(<textexpanderSG><plist version="1.0"><dict/></plist></textexpanderSG>)"
    R"(<textexpanderFBS><dict><key>fbs</key></dict></textexpanderFBS>)"
    R"(<a a="s" e="E"><textexpander><dict><key>snippet</key></dict></textexpander>)"
    R"(<textexpanderBS><dict><key>bs</key></dict></textexpanderBS>)"
    R"(<textexpanderSG><a a="not a record"/></textexpanderSG></a>)"
    R"(<textexpanderBS><a a="misplaced"/></textexpanderBS>)"
    R"(</f>)");

// In a folder, textexpander goes to te_group_kv, textexpanderSG to te_groupfile_kv and
// textexpanderFBS to te_folder_specific_kv. In an abbreviation, textexpander goes to te_snippet_kv
// and textexpanderBS to te_specific_kv.
TEST_F(TeBlockTest, BlocksGoToTheirFields) {
  install_reader();
  std::string err;
  const folder_ptr root = load_text(k_te_doc, &err);
  ASSERT_TRUE(root) << err;
  const folder& g = *root->subfolders[0];
  // A block's content is handed over re-serialized. Entities stay escaped, and an empty element
  // such as <dict/> comes out as a start and end tag pair, as the next check shows.
  EXPECT_EQ(slot_value(g.te_group_kv),
            "<dict><key>name</key><string>A &amp; B &lt;c&gt;</string></dict>");
  EXPECT_EQ(slot_value(g.te_groupfile_kv), R"(<plist version="1.0"><dict></dict></plist>)");
  EXPECT_EQ(slot_value(g.te_folder_specific_kv), "<dict><key>fbs</key></dict>");
  ASSERT_EQ(g.abbrevs.size(), 1u);
  const abbrev& a = *g.abbrevs[0];
  EXPECT_EQ(a.replacement, "E");
  EXPECT_EQ(slot_value(a.te_snippet_kv), "<dict><key>snippet</key></dict>");
  EXPECT_EQ(slot_value(a.te_specific_kv), "<dict><key>bs</key></dict>");
  // Misplaced blocks are ignored whole: neither handed over nor read as records.
  EXPECT_EQ(blocks.size(), 5u);
  // The root holds no blocks of its own, so its slot stays empty.
  EXPECT_TRUE(root->te_group_kv.empty());
}

// No read_te_block hook is installed here, so blocks are skipped without an error and the records
// around them still load.
TEST_F(TeBlockTest, WithoutAReaderBlocksAreDroppedAndTheRestIsRead) {
  std::string err;
  const folder_ptr root = load_text(k_te_doc, &err);
  ASSERT_TRUE(root) << err;
  const folder& g = *root->subfolders[0];
  EXPECT_TRUE(g.te_group_kv.empty());
  EXPECT_TRUE(g.te_groupfile_kv.empty());
  EXPECT_TRUE(g.te_folder_specific_kv.empty());
  ASSERT_EQ(g.abbrevs.size(), 1u);
  EXPECT_TRUE(g.abbrevs[0]->te_snippet_kv.empty());
  EXPECT_TRUE(g.abbrevs[0]->te_specific_kv.empty());
}

// Every call fails with "bad dict". The first-mode load then returns null, with every reader error
// collected into one err.
TEST_F(TeBlockTest, ReaderErrorsAreCollected) {
  install_reader("bad dict", false);
  std::string err;
  EXPECT_EQ(load_text(k_te_doc, &err), nullptr);
  std::string errors;
  // Each collected error is followed by two line ends, and the five well-placed blocks give five
  // copies.
  for (int i = 0; i < 5; ++i) errors += "bad dict\n\n";
  EXPECT_EQ(err,
            "Some errors were found while importing the TextExpander XML data: " + errors +
                "\n\nThis is likely due to someone manually modifying the abbreviation file.\n\n"
                "Your abbreviations should work just fine, but if you have TextExpander sync "
                "enabled, or plan on exporting your abbreviations to TextExpander, we recommend "
                "re-importing / re-syncing your TextExpander snippets from TextExpander again "
                "before doing so.\n\nPlease let us know you received this error message: "
                "support@quillo.app");

  const std::string file = path("abbreviations.kvo");
  write_bytes(file, k_te_doc);
  // In main-list mode the same errors become a single, shorter message, and the library is still
  // loaded.
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].text,
            "Some errors were found while importing the TextExpander XML data: " + errors +
                "\n\nPlease let us know you received this error message: support@quillo.app");
  // The library itself loaded.
  EXPECT_EQ(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->subfolders[0]->abbrevs.size(), 1u);
}

// Loading in the first mode calls the fresh-identity hooks for every folder and abbreviation;
// loading the main list calls none of them.
TEST_F(TeBlockTest, ImportsGetFreshIdentitiesTheMainListDoesNot) {
  std::vector<std::string> renewed;
  abbrld_get_hooks().te_generate_new_uuid_for_folder = [&](folder& f) {
    renewed.push_back("folder " + f.name);
  };
  abbrld_get_hooks().te_generate_new_uuid_for_abbrev = [&](abbrev& a) {
    renewed.push_back("abbrev " + a.abbrev_strings.at(0));
  };
  const std::string text =
      doc(R"(<f n="A"><f n="B"><a a="b1"/></f><a a="a1"/><a a="a2"/></f><a a="r"/>)");
  ASSERT_TRUE(load_text(text));
  // A folder's subfolders are handled before it, and then its own abbreviations in stored order.
  // That order is reversed from the file, so a2 comes before a1.
  EXPECT_THAT(renewed, ElementsAre("folder B", "abbrev b1", "folder A", "abbrev a2", "abbrev a1",
                                   "folder Everything", "abbrev r"));

  renewed.clear();
  write_bytes(path("abbreviations.kvo"), text);
  abbr_load_main_list_from_file(path("abbreviations.kvo"));
  EXPECT_THAT(renewed, IsEmpty());
}

}  // namespace
}  // namespace quillo::test
