/*
 * Tests the layer that converts between the snippet file format and the library's folders and
 * abbreviations. It covers value maps for modes and update frequencies, snippet kind detection,
 * turning one snippet dictionary into an abbreviation, verifying a parsed file, importing settings
 * and group files from fixtures, writing them back, and keeping attached dictionaries in step with
 * library edits. Imports run either through import_te_snippets_get_folder_lst or through
 * te_importer_handle_snippet_file_data followed by te_kvlist_to_abbrfolders. library_from then
 * turns a result into a root the export functions accept, and every test starts and ends with an
 * empty prefs_lst.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "te/plist.h"
#include "te/textexpander.h"
#include "tests/te/te_test_util.h"

namespace quillo {
namespace {

using test::fixture_path;

class TeMode : public ::testing::Test {
 protected:
  // Conversion reads default case and trigger modes from prefs_lst, so both hooks clear it to stop
  // one test's settings from leaking into another.
  void SetUp() override { prefs_lst = setting_list{}; }
  void TearDown() override { prefs_lst = setting_list{}; }
};

// Returns the first imported folder whose name matches exactly, or null when none does.
folder* named(const te_import_result& r, std::string_view name) {
  for (const auto& f : r.folders)
    if (f->name == name) return f.get();
  return nullptr;
}

// Accepts a null folder so chains like with_string(named(...), ...) yield null instead of
// crashing; only an abbreviation's first string is compared.
const abbrev* with_string(const folder* f, std::string_view s) {
  if (!f) return nullptr;
  for (const auto& a : f->abbrevs)
    if (!a->abbrev_strings.empty() && a->abbrev_strings[0] == s) return a.get();
  return nullptr;
}

// Reads uuidString from the dictionary held in slot, giving an empty string when the slot holds no
// dictionary or the key is missing.
std::string id_of(const kv_slot& slot) {
  const kvlist* l = te_kv(slot);
  const std::string* s = l ? l->string_value("uuidString") : nullptr;
  return s ? *s : std::string();
}

TEST_F(TeMode, ValueMappings) {
  struct row {
    int in, out;
  };
  // Case modes 0 to 2 map to themselves both ways; an out-of-range mode such as 7 or -1 falls back
  // to the default case mode of the abbreviation type given.
  for (const row r : {row{0, 0}, {1, 1}, {2, 2}}) {
    EXPECT_EQ(kelvo_case_mode_to_te_abbrev_mode(r.in), r.out);
    EXPECT_EQ(te_abbrev_mode_to_case_mode(r.in, ABBR_TEXT), r.out);
  }
  EXPECT_EQ(te_abbrev_mode_to_case_mode(7, ABBR_TEXT), prefs_get_default_case_mode(ABBR_TEXT));
  EXPECT_EQ(te_abbrev_mode_to_case_mode(-1, ABBR_PROGRAM),
            prefs_get_default_case_mode(ABBR_PROGRAM));
  // Trigger modes 3, 5 and 4 map to expansion modes 0, 1 and 2; anything else, including 0 and 9,
  // maps to 0.
  for (const row r : {row{3, 0}, {5, 1}, {4, 2}, {0, 0}, {9, 0}})
    EXPECT_EQ(kelvo_trigger_mode_to_te_exp_mode(r.in), r.out) << r.in;
  // With default_trigger_mode set to 4, the reverse map gives 0 to 3, 1 to 5 and 2 to 4, and every
  // unknown expansion mode, such as 3 or -1, resolves to that default.
  setting_set(prefs_lst, "default_trigger_mode", "4");
  for (const row r : {row{0, 3}, {1, 5}, {2, 4}, {3, 4}, {-1, 4}})
    EXPECT_EQ(te_expansion_mode_to_trigger_mode(r.in), r.out) << r.in;
  // Frequency indexes map to minutes: 0 to 0, 1 to 1440, 2 to 10080, 3 to 302400; any other index,
  // such as 4, 5 or -1, gives 1440.
  for (const row r :
       {row{0, 0}, {1, 1440}, {2, 10080}, {3, 302400}, {4, 1440}, {5, 1440}, {-1, 1440}})
    EXPECT_EQ(kelvo_folder_update_freq_to_te_update_freq(r.in), r.out) << r.in;
  // Minutes map back exactly for the four listed values; any other non-zero value, positive like
  // 60 or negative like -5, gives index 1.
  for (const row r : {row{0, 0}, {1440, 1}, {10080, 2}, {302400, 3}, {60, 1}, {-5, 1}})
    EXPECT_EQ(te_folder_update_freq_to_kelvo_update_freq(r.in), r.out) << r.in;
  // An upper-case file scheme still counts as a remote file, an https source is a remote URL, and
  // an empty source is an ordinary folder.
  EXPECT_EQ(te_get_kelvo_folder_type_from_source("FILE:///a.textexpander"), FOLDER_REMOTE_FILE);
  EXPECT_EQ(te_get_kelvo_folder_type_from_source("https://x/a.textexpander"), FOLDER_REMOTE_URL);
  EXPECT_EQ(te_get_kelvo_folder_type_from_source(""), FOLDER_ORDINARY);
}

TEST_F(TeMode, SnippetKinds) {
  struct row {
    const char* members;
    int kind;
    const char* name;
  };
  // A missing snippetType counts as 0. Non-empty richText data or a cachedPNGImage makes the kind
  // 1 even when the type says 0, while empty richText data leaves it at 0.
  const row rows[] = {
      {"<key>snippetType</key><integer>0</integer>", 0, "Plain text"},
      {"", 0, "Plain text"},
      {"<key>snippetType</key><integer>1</integer>", 1, "Formatted text / pictures"},
      {"<key>snippetType</key><integer>2</integer>", 2, "AppleScript"},
      {"<key>snippetType</key><integer>3</integer>", 3, "Shell script"},
      {"<key>snippetType</key><integer>8</integer>", 8, "Unknown"},
      {"<key>snippetType</key><integer>0</integer><key>richText</key><data>e30=</data>", 1, ""},
      {"<key>snippetType</key><integer>0</integer><key>richText</key><data></data>", 0, ""},
      {"<key>cachedPNGImage</key><data>iVBO</data>", 1, ""},
  };
  for (const row& r : rows) {
    const kvlist s = test::parse_ok("<dict>" + std::string(r.members) + "</dict>");
    EXPECT_EQ(te_get_real_snippet_type(s), r.kind) << r.members;
    // Rows with an empty name only check the detected kind.
    if (*r.name) {
      EXPECT_EQ(te_get_real_snippet_type_string(r.kind), r.name);
    }
  }
}

TEST_F(TeMode, SnippetToAbbreviation) {
  struct row {
    const char* snippet;
    const char* specific;  // null: none
    int launcher;
    int type, case_mode, trigger;
    const char* description;
    const char* replacement;
  };
  // Rows check that CR LF and lone CR become newlines and the description is the first line, and
  // that a label wins over the text. A specific triggerMode of 1 or 2 maps to 5 or 4, while 7
  // falls back to 3. Kinds 1 and 3 become unsupported with an empty replacement, and a long first
  // line is cut with "...". Program and web entries take case mode 1 even when the snippet says 2.
  const row rows[] = {
      {"<key>abbreviation</key><string>a|b||c</string><key>abbreviationMode</key><integer>0</"
       "integer>"
       "<key>plainText</key><string>one&#13;&#10;two&#13;three</string>",
       nullptr, ABBR_TEXT, ABBR_TEXT, 0, 3, "one", "one\ntwo\nthree"},
      {"<key>label</key><string>L</string><key>plainText</key><string>x</string>"
       "<key>abbreviationMode</key><integer>9</integer>",
       "<key>uuidString</key><string>U</string>", ABBR_TEXT, ABBR_TEXT, 2, 3, "L", "x"},
      {"<key>plainText</key><string>x</string><key>abbreviationMode</key><integer>1</integer>",
       "<key>triggerMode</key><integer>1</integer>", ABBR_TEXT, ABBR_TEXT, 1, 5, "x", "x"},
      {"<key>plainText</key><string>x</string>", "<key>triggerMode</key><integer>2</integer>",
       ABBR_TEXT, ABBR_TEXT, 2, 4, "x", "x"},
      {"<key>plainText</key><string>x</string>", "<key>triggerMode</key><integer>7</integer>",
       ABBR_TEXT, ABBR_TEXT, 2, 3, "x", "x"},
      {"<key>label</key><string>Pic "
       "&#xFFFC;here&#xFFFC;</string><key>snippetType</key><integer>1</integer>"
       "<key>plainText</key><string>Pic</string>",
       nullptr, ABBR_TEXT, ABBR_UNSUPPORTED, 2, 3, "Pic here", ""},
      {"<key>plainText</key><string>A very long first line that goes on and on\nsecond</string>"
       "<key>snippetType</key><integer>3</integer>",
       nullptr, ABBR_TEXT, ABBR_UNSUPPORTED, 2, 3, "A very long first line that goes...", ""},
      {"<key>label</key><string>Ed</string><key>progExePath</key><string>/bin/ed</string>"
       "<key>abbreviationMode</key><integer>2</integer>",
       nullptr, ABBR_PROGRAM, ABBR_PROGRAM, 1, 3, "Ed", ""},
      {"<key>label</key><string>W</string><key>webURL</key><string>https://x/</string>", nullptr,
       ABBR_WEBSITE, ABBR_WEBSITE, 1, 3, "W", ""},
  };
  for (const row& r : rows) {
    const kvlist snippet = test::parse_ok("<dict>" + std::string(r.snippet) + "</dict>");
    const kvlist specific =
        r.specific ? test::parse_ok("<dict>" + std::string(r.specific) + "</dict>") : kvlist{};
    const abbrev_ptr a =
        te_snippet_kv_to_abbrev(snippet, r.specific ? &specific : nullptr, r.launcher, false);
    EXPECT_EQ(a->type, r.type) << r.snippet;
    EXPECT_EQ(a->case_mode, r.case_mode) << r.snippet;
    EXPECT_EQ(a->trigger_mode, r.trigger) << r.snippet;
    EXPECT_EQ(a->description, r.description) << r.snippet;
    EXPECT_EQ(a->replacement, r.replacement) << r.snippet;
    // The parsed snippet is stored on the abbreviation as it was; the specific dictionary always
    // ends up with a triggerMode mapped from the abbreviation's own trigger mode, even when no
    // specific entry was passed in.
    EXPECT_EQ(*te_kv(a->te_snippet_kv), snippet) << "the snippet rides along unchanged";
    EXPECT_EQ(te_kv(a->te_specific_kv)->integer_value("triggerMode", -1),
              kelvo_trigger_mode_to_te_exp_mode(a->trigger_mode));
  }
}

TEST_F(TeMode, VerificationChecksKindsAndFillsEmptyContainers) {
  struct row {
    const char* doc;
    const char* error;  // empty: passes
  };
  // Each message names the expected and found type codes, the key and the block it sits in. The
  // rows cover the top level, a group, a group's snippetUUIDs list, a snippet, a folder-specific
  // entry and a launcher group; the last row has empty containers and an unknown key and passes.
  const row rows[] = {
      {"<key>Delimiters</key><integer>1</integer>",
       "Expected data type of 4 for key 'Delimiters' in block type 0, instead got 7."},
      {"<key>groupsTE2</key><array><dict><key>writable</key><true/><key>name</key><integer>3</"
       "integer>"
       "</dict></array>",
       "Expected data type of 4 for key 'name' in block type 1, instead got 7."},
      {"<key>groupsTE2</key><array><dict><key>snippetUUIDs</key><array><integer>1</integer></array>"
       "</dict></array>",
       "Expected data type of 4 in list of snippetUUIDs in 1, instead got 7."},
      {"<key>snippetsTE2</key><array><dict><key>snippetType</key><string>0</string></dict></array>",
       "Expected data type of 7 for key 'snippetType' in block type 2, instead got 4."},
      {"<key>Kelvo</key><dict><key>kelvoSpecificFolder</key><array><dict><key>disabled</key>"
       "<integer>1</integer></dict></array></dict>",
       "Expected data type of 13 for key 'disabled' in block type 8, instead got 7."},
      {"<key>Kelvo</key><dict><key>launcherGroups</key><array><dict><key>writable</key><true/>"
       "</dict></array></dict>",
       "Expected data type of 7 for key 'writable' in block type 7, instead got 11."},
      {"<key>snippetsTE2</key><array/><key>groupsTE2</key><array/><key>Kelvo</key><dict>"
       "<key>webLaunchers</key><array/></dict><key>Unknown</key><integer>1</integer>",
       ""},
  };
  for (const row& r : rows) {
    kvlist top = test::parse_ok("<dict>" + std::string(r.doc) + "</dict>");
    std::string err;
    EXPECT_EQ(te_verify_textexpander_data(top, &err), !*r.error) << r.doc;
    EXPECT_EQ(err, r.error);
    // Empty arrays parse with no element type; after a passing verification they are typed as
    // dictionary arrays, at top level and inside the nested dictionary alike.
    if (!*r.error) {
      EXPECT_EQ(top.type_of("snippetsTE2"), KV_DICT_ARRAY);
      EXPECT_EQ(top.dict_value("Kelvo")->type_of("webLaunchers"), KV_DICT_ARRAY);
    }
  }
}

TEST_F(TeMode, SettingsFileImport) {
  // Pins the time zone so the creation time is converted into a known local time, as the message
  // on the creation check spells out.
  test::scoped_tz tz("Europe/Berlin");
  te_import_result r;
  std::string err;
  ASSERT_EQ(
      import_te_snippets_get_folder_lst(fixture_path("Settings.textexpander"), nullptr, &r, &err),
      0)
      << err;
  EXPECT_EQ(r.kind, TE_SETTINGS_FILE);
  std::vector<std::string> names;
  for (const auto& f : r.folders) names.push_back(f->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Privé ✓", "Team", "Links"}));
  // Every folder from a settings file is marked as coming from the snippet format.
  for (const auto& f : r.folders) EXPECT_EQ(f->from_te_sync, 1) << f->name;

  const folder* work = named(r, "Work");
  // A program launcher listed in a group becomes an abbreviation of that folder, which is why Work
  // holds four entries.
  ASSERT_EQ(work->abbrevs.size(), 4u) << "sig, addr, ty and the program launcher";
  EXPECT_EQ(work->disabled, 0);
  EXPECT_EQ(work->acm_hotkey, "17 32");
  EXPECT_EQ(work->acm_hotkey_enabled, 1);
  const abbrev* sig = with_string(work, "sig");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->replacement, "Best regards,\nAnna");
  EXPECT_EQ(sig->case_mode, 0);
  EXPECT_EQ(sig->trigger_mode, TRIGGER_WORD_END);
  EXPECT_EQ(sig->anywhere, 0);
  EXPECT_EQ(abbr_time_to_hex_string(sig->created), "030407e7060607")
      << "05:06:07Z is 06:06:07 in Berlin";
  const abbrev* addr = with_string(work, "addr");
  EXPECT_EQ(addr->replacement, "Müller & Söhne <Straße 5>\nKöln");
  EXPECT_EQ(addr->description, "Müller & Söhne <Straße 5>");
  EXPECT_EQ(addr->trigger_mode, TRIGGER_IMMEDIATE) << "a specific entry without triggerMode";
  EXPECT_EQ(with_string(work, "ty")->trigger_mode, TRIGGER_KEY);
  const abbrev* ed = with_string(work, "ed");
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->type, ABBR_PROGRAM);
  EXPECT_EQ(ed->prog.path, "/usr/bin/gedit");
  EXPECT_EQ(ed->prog.params, "--new-window");
  EXPECT_EQ(ed->prog.show_mode, 2);
  EXPECT_EQ(ed->case_mode, CASE_INSENSITIVE) << "launchers never adapt case";

  const folder* prive = named(r, "Privé ✓");
  ASSERT_EQ(prive->abbrevs.size(), 3u);
  EXPECT_EQ(prive->disabled, 1);
  for (const auto& a : prive->abbrevs) EXPECT_EQ(a->anywhere, 1) << "expandAfterMode 2";
  // A snippet listed in two groups is imported into both folders with the same identifier.
  EXPECT_EQ(id_of(with_string(prive, "ty")->te_snippet_kv),
            id_of(with_string(work, "ty")->te_snippet_kv));
  const abbrev* logo = with_string(prive, "logo");
  // A picture snippet is unsupported, keeps its label as description and takes the default case
  // mode for unsupported entries.
  EXPECT_EQ(logo->type, ABBR_UNSUPPORTED);
  EXPECT_EQ(logo->description, "Logo with picture");
  EXPECT_EQ(logo->case_mode, prefs_get_default_case_mode(ABBR_UNSUPPORTED));
  EXPECT_EQ(with_string(prive, "now")->type, ABBR_UNSUPPORTED);
  // Nested dictionaries such as extraInfo survive inside the stored snippet dictionary.
  const kvlist* extra = te_kv(logo->te_snippet_kv)->dict_value("extraInfo");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->dict_value("layout")->dicts_value("margins")->at(0).integer_value("left"), 4);

  const folder* team = named(r, "Team");
  EXPECT_EQ(team->kind, FOLDER_REMOTE_FILE);
  EXPECT_EQ(team->source, "/srv/shared/Team.textexpander");
  EXPECT_EQ(team->update_freq, 2);
  EXPECT_EQ(abbr_time_to_hex_string(team->last_update), "050107e80c0000");
  // A remote folder starts with its last-checked time equal to its last-update time.
  EXPECT_EQ(team->last_checked, team->last_update);

  const folder* links = named(r, "Links");
  ASSERT_EQ(links->abbrevs.size(), 1u);
  EXPECT_EQ(links->abbrevs[0]->type, ABBR_WEBSITE);
  EXPECT_EQ(links->abbrevs[0]->web.url, "https://example.org/?q=a&b");
  EXPECT_EQ(links->abbrevs[0]->trigger_mode, prefs_get_default_trigger_mode()) << "triggerMode 9";

  // A snippet listed in no group is not imported into any folder.
  for (const auto& f : r.folders) EXPECT_EQ(with_string(f.get(), "orphan"), nullptr);
  // The result's settings keep top-level keys like Delimiters and drop the three containers whose
  // contents became folders and abbreviations.
  EXPECT_TRUE(r.settings.get("Delimiters"));
  EXPECT_TRUE(r.settings.get("Version Of Settings"));
  for (const char* gone : {"groupsTE2", "snippetsTE2", "Kelvo"}) EXPECT_FALSE(r.settings.get(gone));
}

TEST_F(TeMode, ImportingTwiceGivesTheSecondCopyNewIdentifiers) {
  te_import_result first, second;
  std::string err;
  ASSERT_EQ(import_te_snippets_get_folder_lst(fixture_path("Settings.textexpander"), nullptr,
                                              &first, &err),
            0);
  folder_ptr library = abbr_create_absolute_parent_folder();
  for (auto& f : first.folders) abbr_add_subfolder_to_folder(library.get(), std::move(f));
  // The identifiers are collected after the first import's folders were moved into a library, and
  // are passed to the second import as already in use.
  const te_uuid_set used = te_uuids_in_use(library.get());
  ASSERT_EQ(import_te_snippets_get_folder_lst(fixture_path("Settings.textexpander"), &used, &second,
                                              &err),
            0);
  std::set<std::string> old_ids(used.begin(), used.end());
  for (const auto& f : second.folders) {
    EXPECT_FALSE(old_ids.contains(id_of(f->te_group_kv))) << f->name;
    // When a folder has a folder-specific dictionary its identifier must equal the group's;
    // without one the comparison holds trivially.
    EXPECT_EQ(id_of(f->te_group_kv), id_of(f->te_folder_specific_kv).empty()
                                         ? id_of(f->te_group_kv)
                                         : id_of(f->te_folder_specific_kv));
    for (const auto& a : f->abbrevs) {
      EXPECT_FALSE(old_ids.contains(id_of(a->te_snippet_kv))) << a->description;
      // Each abbreviation's specific dictionary carries the same new identifier as its snippet.
      EXPECT_EQ(id_of(a->te_specific_kv), id_of(a->te_snippet_kv));
    }
  }
  // The snippet in two groups is in both again, under one new identifier.
  const abbrev* work_ty = with_string(named(second, "Work"), "ty");
  const abbrev* prive_ty = with_string(named(second, "Privé ✓"), "ty");
  ASSERT_TRUE(work_ty && prive_ty);
  EXPECT_EQ(id_of(work_ty->te_snippet_kv), id_of(prive_ty->te_snippet_kv));
  EXPECT_EQ(work_ty->trigger_mode, TRIGGER_KEY) << "its specific entry followed the new identifier";
}

TEST_F(TeMode, GroupFileImport) {
  te_import_result r;
  std::string err;
  ASSERT_EQ(
      import_te_snippets_get_folder_lst(fixture_path("Greetings.textexpander"), nullptr, &r, &err),
      0)
      << err;
  EXPECT_EQ(r.kind, TE_GROUP_FILE);
  ASSERT_EQ(r.folders.size(), 1u);
  // A group file yields exactly one folder, named from its group information.
  const folder& f = *r.folders[0];
  EXPECT_EQ(f.name, "Grüße");
  EXPECT_EQ(f.from_te_sync, 1);
  ASSERT_EQ(f.abbrevs.size(), 2u);
  EXPECT_EQ(f.abbrevs[0]->replacement, "Hello,\nworld\n!");
  EXPECT_EQ(f.abbrevs[0]->case_mode, CASE_ADAPT);
  EXPECT_EQ(f.abbrevs[1]->type, ABBR_UNSUPPORTED);
  for (const auto& a : f.abbrevs) EXPECT_EQ(a->anywhere, 1);
  // The group file dictionary stays on the folder with its groupInfo, but its snippetsTE2 list is
  // gone, since those snippets became the folder's abbreviations.
  const kvlist* groupfile = te_kv(f.te_groupfile_kv);
  ASSERT_TRUE(groupfile);
  EXPECT_EQ(*groupfile->dict_value("groupInfo")->string_value("groupTint"), "blue");
  EXPECT_FALSE(groupfile->get("snippetsTE2"));
}

TEST_F(TeMode, GroupFileFailuresAndResultCodes) {
  // Returns the first folder's name, "(none)" when conversion succeeds with no folders, and an
  // empty string on failure, with the message left in err.
  const auto convert = [](const char* members, std::string* err) {
    te_import_result r;
    const bool ok = te_kvlist_to_abbrfolders(
        test::parse_ok("<dict>" + std::string(members) + "</dict>"), "Base", nullptr, &r, err);
    return ok ? (r.folders.empty() ? std::string("(none)") : r.folders[0]->name) : std::string();
  };
  std::string err;
  // Without groupInfo the folder is named by the base name handed to the conversion.
  EXPECT_EQ(convert("<key>snippetsTE2</key><array/>", &err), "Base")
      << "no groupInfo: the file's name";
  // A groupInfo with no groupName fails with the group message, and a named group with no snippets
  // fails with the snippets message.
  EXPECT_EQ(
      convert("<key>groupInfo</key><dict><key>x</key><true/></dict><key>snippetsTE2</key><array/>",
              &err),
      "");
  EXPECT_EQ(err, "No snippet groups found.");
  EXPECT_EQ(
      convert("<key>groupInfo</key><dict><key>groupName</key><string>G</string></dict>", &err), "");
  EXPECT_EQ(err, "No snippets found.");

  // Result codes: 2 when the file cannot be opened, 3 for an empty file, 1 for a parse error
  // reported with its line; 0 is success, as the other tests show.
  te_import_result r;
  EXPECT_EQ(import_te_snippets_get_folder_lst(fixture_path("missing/none.textexpander"), nullptr,
                                              &r, &err),
            2);
  EXPECT_NE(err.find("Unable to open TextExpander snippet file"), std::string::npos) << err;
  // The empty file is made in the temporary directory and removed right after its check.
  const std::string empty = std::filesystem::temp_directory_path() / "te_empty.textexpander";
  std::ofstream(empty).close();
  EXPECT_EQ(import_te_snippets_get_folder_lst(empty, nullptr, &r, &err), 3);
  std::filesystem::remove(empty);
  EXPECT_EQ(import_te_snippets_get_folder_lst(fixture_path("damaged_unknown_element.textexpander"),
                                              nullptr, &r, &err),
            1);
  EXPECT_EQ(err, "Line 8: Unknown element <color> found.");
  EXPECT_TRUE(r.folders.empty());
}

// Fails the calling test on a dump error instead of aborting it, and returns whatever text was
// written.
std::string settings_file_of(const folder& root) {
  std::string out, err;
  EXPECT_TRUE(te_dump_textexpander_settings_file(root, &out, &err)) << err;
  return out;
}

// The import's leftover settings go into the root's te_group_kv, which is where the root keeps
// settings, and the folders are appended in import order.
folder_ptr library_from(te_import_result r) {
  folder_ptr root = abbr_create_absolute_parent_folder();
  root->te_group_kv.reset(std::make_unique<te_kv_payload>(std::move(r.settings)));
  for (auto& f : r.folders) abbr_add_subfolder_to_folder(root.get(), std::move(f));
  return root;
}

TEST_F(TeMode, SettingsFileExportReadsBackToTheSameLibrary) {
  test::scoped_tz tz("Europe/Berlin");
  te_import_result first;
  std::string err;
  ASSERT_EQ(import_te_snippets_get_folder_lst(fixture_path("Settings.textexpander"), nullptr,
                                              &first, &err),
            0);
  const folder_ptr library = library_from(std::move(first));
  const std::string written = settings_file_of(*library);

  kvlist top;
  ASSERT_TRUE(te_importer_handle_snippet_file_data(written, true, &top, &err)) << err;
  ASSERT_TRUE(te_verify_textexpander_data(top, &err)) << err;
  // The launcher is in progLaunchers, kelvoSpecificAbbrev and its group's list, not in
  // snippetsTE2, and its group has a launcherGroups entry.
  const std::string ed_id = id_of(with_string(library->subfolders[0].get(), "ed")->te_snippet_kv);
  // True when any dictionary in the list has a uuidString equal to the launcher's identifier; a
  // missing list counts as false.
  const auto has_id = [&](const std::vector<kvlist>* list) {
    if (!list) return false;
    for (const kvlist& d : *list)
      if (d.string_value("uuidString") && *d.string_value("uuidString") == ed_id) return true;
    return false;
  };
  const kvlist& kelvo = *top.dict_value("Kelvo");
  EXPECT_TRUE(has_id(kelvo.dicts_value("progLaunchers")));
  EXPECT_TRUE(has_id(kelvo.dicts_value("kelvoSpecificAbbrev")));
  EXPECT_FALSE(has_id(top.dicts_value("snippetsTE2")));
  ASSERT_TRUE(kelvo.dicts_value("launcherGroups"));
  EXPECT_EQ(kelvo.dicts_value("launcherGroups")->size(), 2u) << "Work's program and Links' website";
  // The launcher's identifier is still listed among the first group's snippetUUIDs, even though
  // the launcher is kept out of snippetsTE2.
  EXPECT_TRUE(top.dicts_value("groupsTE2")
                  ->at(0)
                  .get("snippetUUIDs")
                  ->dict()
                  .lookup_by_string_value(ed_id));

  te_import_result again;
  // top is moved into the conversion and is not read afterwards.
  ASSERT_TRUE(te_kvlist_to_abbrfolders(std::move(top), "Settings", nullptr, &again, &err)) << err;
  const folder_ptr reread = library_from(std::move(again));
  ASSERT_EQ(reread->subfolders.size(), library->subfolders.size());
  // Folders are compared by position, but abbreviations are matched by string, because reading a
  // written file reverses each folder's order.
  for (std::size_t i = 0; i < library->subfolders.size(); ++i) {
    const folder& a = *library->subfolders[i];
    const folder& b = *reread->subfolders[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.disabled, a.disabled);
    EXPECT_EQ(b.kind, a.kind) << a.name;
    EXPECT_EQ(b.source, a.source) << a.name;
    std::string listed;
    for (const auto& x : b.abbrevs) listed += x->abbrev_strings[0] + " ";
    ASSERT_EQ(b.abbrevs.size(), a.abbrevs.size()) << a.name << ": " << listed;
    for (const auto& x : a.abbrevs) {
      const abbrev* y = with_string(&b, x->abbrev_strings[0]);
      ASSERT_TRUE(y) << x->abbrev_strings[0];
      EXPECT_EQ(y->type, x->type);
      EXPECT_EQ(y->replacement, x->replacement);
      EXPECT_EQ(y->description, x->description);
      EXPECT_EQ(y->case_mode, x->case_mode);
      EXPECT_EQ(y->trigger_mode, x->trigger_mode) << x->abbrev_strings[0];
      EXPECT_EQ(y->anywhere, x->anywhere);
      if (x->type == ABBR_UNSUPPORTED) {
        // Unsupported snippets carry their raw dictionary through export and import unchanged.
        EXPECT_EQ(*te_kv(y->te_snippet_kv), *te_kv(x->te_snippet_kv));
      }
    }
  }
  // The file lists snippets in the reverse of the library's order, so a read turns each
  // folder's order round; two rounds give the same lines (a snippet two groups share may
  // move within the second group's list).
  const std::string second = settings_file_of(*reread);
  kvlist second_top;
  ASSERT_TRUE(te_importer_handle_snippet_file_data(second, true, &second_top, &err)) << err;
  te_import_result third;
  ASSERT_TRUE(te_kvlist_to_abbrfolders(std::move(second_top), "Settings", nullptr, &third, &err));
  // Sorting the lines compares the two files regardless of line order, which the reordering
  // described above makes necessary.
  const auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_TRUE(sorted_lines(settings_file_of(*library_from(std::move(third)))) ==
              sorted_lines(written));
}

TEST_F(TeMode, ExportOfALibraryWithoutTextExpanderData) {
  folder_ptr root = abbr_create_absolute_parent_folder();
  abbrev* loose =
      abbr_add_abbrev_to_folder(root.get(), abbr_create_new_abbrev(ABBR_TEXT, nullptr), 0);
  loose->abbrev_strings = {"brb"};
  loose->replacement = "be right back";
  folder* outer =
      abbr_add_subfolder_to_folder(root.get(), abbr_new_subfolder_of(root.get(), "Outer"));
  folder* inner = abbr_add_subfolder_to_folder(outer, abbr_new_subfolder_of(outer, "Inner"));
  abbrev* deep = abbr_add_abbrev_to_folder(inner, abbr_create_new_abbrev(ABBR_TEXT, nullptr), 0);
  deep->abbrev_strings = {"deep"};
  deep->trigger_mode = TRIGGER_KEY;
  const folder_ptr before = abbr_duplicate_folder(*root, nullptr);

  const std::string written = settings_file_of(*root);
  // Exporting leaves the library as it was: the root keeps its loose entry and is given no
  // dictionary.
  EXPECT_EQ(root->abbrevs.size(), 1u) << "the library itself is not changed";
  EXPECT_TRUE(root->te_group_kv.empty());
  // Even with no launchers, the output ends with an empty launcherGroups array as the last key of
  // the nested dictionary.
  EXPECT_NE(
      written.find("\n\t\t<key>launcherGroups</key>\n\t\t<array/>\n\t</dict>\n</dict>\n</plist>\n"),
      std::string::npos);
  // All four extra containers are written even when empty.
  for (const char* key :
       {"kelvoSpecificAbbrev", "kelvoSpecificFolder", "progLaunchers", "webLaunchers"})
    EXPECT_NE(written.find(std::string("<key>") + key + "</key>"), std::string::npos) << key;

  te_import_result r;
  kvlist top;
  std::string err;
  ASSERT_TRUE(te_importer_handle_snippet_file_data(written, true, &top, &err)) << err;
  ASSERT_TRUE(te_kvlist_to_abbrfolders(std::move(top), "x", nullptr, &r, &err)) << err;
  std::string names;
  for (const auto& f : r.folders) names += f->name + "|";
  // Nested folders are written flat, named by their path.
  ASSERT_EQ(names, "(Uncategorized)|Outer|Outer \\ Inner|");
  // The root's loose abbreviation comes back in "(Uncategorized)", listed first.
  EXPECT_EQ(with_string(r.folders[0].get(), "brb")->replacement, "be right back");
  EXPECT_EQ(with_string(r.folders[2].get(), "deep")->trigger_mode, TRIGGER_KEY);

  // A group file of a folder with subfolders holds the whole subtree in one group.
  std::string group;
  // top and r are reused; the size check shows this conversion leaves only the group file's single
  // folder in r.
  ASSERT_TRUE(te_dump_textexpander_group_file(*outer, &group, &err));
  ASSERT_TRUE(te_importer_handle_snippet_file_data(group, true, &top, &err)) << err;
  ASSERT_TRUE(te_kvlist_to_abbrfolders(std::move(top), "x", nullptr, &r, &err)) << err;
  ASSERT_EQ(r.folders.size(), 1u);
  EXPECT_EQ(r.folders[0]->name, "Outer");
  EXPECT_TRUE(with_string(r.folders[0].get(), "deep"));
}

TEST_F(TeMode, ChangesReachTheDictionariesThatExist) {
  te_import_result r;
  std::string err;
  ASSERT_EQ(
      import_te_snippets_get_folder_lst(fixture_path("Settings.textexpander"), nullptr, &r, &err),
      0);
  folder_ptr root = library_from(std::move(r));
  folder* work = root->subfolders[0].get();
  // Team is the third folder in import order.
  folder* team = root->subfolders[2].get();
  abbrev* sig = const_cast<abbrev*>(with_string(work, "sig"));
  const std::string id = id_of(sig->te_snippet_kv);
  // True when the folder's group dictionary lists id among its snippetUUIDs.
  const auto lists = [](folder* f, const std::string& id) {
    return te_kv(f->te_group_kv)->get("snippetUUIDs")->dict().lookup_by_string_value(id) != nullptr;
  };
  // Only the group dictionaries' identifier lists are checked: the id leaves Work's list and
  // appears in Team's.
  te_abbrev_reparenting(*sig, *team);
  EXPECT_FALSE(lists(work, id));
  EXPECT_TRUE(lists(team, id));
  // The abbreviation stays in Work's list of abbreviations, which the lookup on the next line
  // relies on; only its identifier leaves the group's list.
  te_abbrev_deleting(*const_cast<abbrev*>(with_string(work, "addr")));
  EXPECT_FALSE(lists(work, id_of(with_string(work, "addr")->te_snippet_kv)));

  work->name = "Office";
  work->disabled = 1;
  work->acm_hotkey.clear();
  // After the fields change, this writes the new name into the group dictionary, stores disabled
  // as true and drops acmHotkey, but creates no group file dictionary.
  te_folder_modified(*work);
  EXPECT_EQ(*te_kv(work->te_group_kv)->string_value("name"), "Office");
  EXPECT_EQ(te_kv(work->te_folder_specific_kv)->type_of("disabled"), KV_TRUE);
  EXPECT_FALSE(te_kv(work->te_folder_specific_kv)->get("acmHotkey"));
  EXPECT_TRUE(work->te_groupfile_kv.empty()) << "no dictionary is made";

  folder* plain =
      abbr_add_subfolder_to_folder(root.get(), abbr_new_subfolder_of(root.get(), "Plain"));
  // A folder with no dictionaries is left with none.
  te_folder_modified(*plain);
  EXPECT_TRUE(plain->te_group_kv.empty());
  te_folder_modified(*root);
  EXPECT_FALSE(te_kv(root->te_group_kv)->get("name")) << "the root holds settings";
}

TEST_F(TeMode, RemoteFoldersKeepTheirSourceWhereItsKindBelongs) {
  struct row {
    const char* source;
    int update_freq;
    bool in_group;  // source as a URL with minutes in the group dictionary
    bool last_checked;
  };
  // Sources ending in .kvo, in either case, keep source and lastUpdate in the folder-specific
  // dictionary. A .textexpander source goes into the group as a file URL, with the frequency in
  // minutes and a date for lastUpdate. lastChecked is written for indexes 2 and 3 but not for 4 or
  // 0.
  const row rows[] = {
      {"/srv/shared/Team.kvo", 2, false, true},
      {"/srv/shared/Team.KVO", 4, false, false},
      {"/srv/shared/Team.textexpander", 3, true, true},
      {"/srv/shared/Team.textexpander", 4, true, false},
      {"/srv/shared/Team.textexpander", 0, true, false},
  };
  for (const row& r : rows) {
    folder_ptr root = abbr_create_absolute_parent_folder();
    folder* f = abbr_add_subfolder_to_folder(root.get(), abbr_new_subfolder_of(root.get(), "Team"));
    f->kind = FOLDER_REMOTE_FILE;
    f->source = r.source;
    f->update_freq = r.update_freq;
    // Builds the dictionaries for the whole tree, so the folder gets both a group and a
    // folder-specific dictionary.
    te_build_kvlists(*root, true);
    const kvlist& group = *te_kv(f->te_group_kv);
    const kvlist& spec = *te_kv(f->te_folder_specific_kv);
    // Remote folders are always written as not writable.
    EXPECT_EQ(group.integer_value("writable", -1), 0) << r.source;
    EXPECT_EQ(*group.string_value("uuidString"), *spec.string_value("uuidString"));
    EXPECT_EQ(group.get("source") != nullptr, r.in_group) << r.source;
    EXPECT_EQ(spec.get("source") != nullptr, !r.in_group) << r.source;
    EXPECT_EQ(spec.get("lastUpdate") != nullptr, !r.in_group) << r.source;
    EXPECT_EQ(spec.get("lastChecked") != nullptr, r.last_checked) << r.update_freq;
    EXPECT_EQ(spec.integer_value("updateFrequency", -1), r.update_freq) << "the index, not minutes";
    if (r.in_group) {
      EXPECT_EQ(*group.string_value("source"), "file:///srv/shared/Team.textexpander");
      EXPECT_EQ(group.integer_value("updateFrequency", -1),
                kelvo_folder_update_freq_to_te_update_freq(r.update_freq));
      EXPECT_EQ(group.type_of("lastUpdate"), KV_DATE);
    }
  }
}

TEST_F(TeMode, TheShapeOfTextExpanderMode) {
  folder_ptr root = abbr_create_absolute_parent_folder();
  abbr_add_abbrev_to_folder(root.get(), abbr_create_new_abbrev(ABBR_TEXT, nullptr), 0);
  folder* outer =
      abbr_add_subfolder_to_folder(root.get(), abbr_new_subfolder_of(root.get(), "Outer"));
  abbr_add_subfolder_to_folder(outer, abbr_new_subfolder_of(outer, "Inner"));
  // Flattening runs first, then the root's abbreviation moves into a bin that ends up as the last
  // top-level folder and becomes the moved entry's parent.
  te_denestify(*root);
  te_move_abbrevs_from_root(*root);
  EXPECT_FALSE(abbr_nested_folders_exist_in_abs_folder(root.get()));
  EXPECT_TRUE(root->abbrevs.empty());
  ASSERT_FALSE(root->subfolders.empty());
  EXPECT_EQ(root->subfolders.back()->name, "(Uncategorized)");
  EXPECT_EQ(root->subfolders.back()->abbrevs.size(), 1u);
  EXPECT_EQ(root->subfolders.back()->abbrevs[0]->parent, root->subfolders.back().get());
}

}  // namespace
}  // namespace quillo
