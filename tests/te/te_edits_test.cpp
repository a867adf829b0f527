// Edits in the window reach the TextExpander dictionaries of the records that carry them,
// and only the keys of the fields that changed.
#include "te/te_edits.h"

#include <gtest/gtest.h>

#include "macros/te_macros.h"
#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "te/textexpander.h"
#include "tests/te/te_test_util.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Fixture that parses the Settings.textexpander fixture anew for each test into imported, so every
// test edits freshly read records whose dictionaries can be compared before and after a change.
class TeEdits : public ::testing::Test {
 protected:
  // Preferences are cleared before parsing because the import reads prefs_lst; a failed parse
  // stops the test at once and prints the parser's message.
  void SetUp() override {
    prefs_lst = setting_list{};
    std::string err;
    ASSERT_EQ(import_te_snippets_get_folder_lst(test::fixture_path("Settings.textexpander"),
                                                nullptr, &imported, &err),
              0)
        << err;
  }
  // Clears preferences again so that nothing set during one test reaches the next.
  void TearDown() override { prefs_lst = setting_list{}; }

  // Finds a record by its first abbreviation string across every imported folder; on a miss it
  // adds a non-fatal failure and still returns the first record of the first folder, so the caller
  // always gets a reference.
  abbrev& find(std::string_view s) {
    for (auto& f : imported.folders)
      for (auto& a : f->abbrevs)
        if (!a->abbrev_strings.empty() && a->abbrev_strings[0] == s) return *a;
    ADD_FAILURE() << "no " << s;
    return *imported.folders[0]->abbrevs[0];
  }

  te_import_result imported;
};

TEST_F(TeEdits, EachChangedFieldSetsItsKeyAndNothingElse) {
  abbrev& a = find("sig");
  // Snapshot taken before any row runs, used at the end to show that the edits together changed
  // the dictionary.
  const kvlist untouched = *te_kv(a.te_snippet_kv);
  struct row {
    const char* what;
    void (*edit)(abbrev&);
    const char* key;  // in the snippet dictionary, or "triggerMode" in the specific one
  };
  const row rows[] = {
      {"description", [](abbrev& r) { r.description = "Signature, short"; }, "label"},
      {"abbreviation",
       [](abbrev& r) {
         // The expected value at the end comes from abbr_abbrev_lst_to_string rather than a
         // literal, so the check holds however the list is joined or escaped.
         r.abbrev_strings = {"sig", "sg|x"};
       },
       "abbreviation"},
      {"replacement", [](abbrev& r) { r.replacement = "Regards %(Clipboard)"; }, "plainText"},
      {"case", [](abbrev& r) { r.case_mode = CASE_ADAPT; }, "abbreviationMode"},
      {"trigger", [](abbrev& r) { r.trigger_mode = TRIGGER_KEY; }, "triggerMode"},
  };
  // Rows edit the same record in turn, so each before-copy already holds the earlier rows' edits
  // and only the current row's difference is checked.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // te_abbrev_edited compares the record against this copy to learn which fields changed.
    const abbrev before = a;
    const kvlist snippet_before = *te_kv(a.te_snippet_kv);
    r.edit(a);
    // The modification time is set by hand before the call; the date check below expects the
    // dictionary to follow it.
    a.modified = abbrtime_from_epoch_seconds(1700000000);
    te_abbrev_edited(a, before);
    const kvlist& snippet = *te_kv(a.te_snippet_kv);
    // Every other key is as it was; the modification date follows the record.
    for (const kv_node& n : snippet_before) {
      // Keys are matched case-insensitively; for the trigger row the key lives in the specific
      // dictionary, so every snippet key except the date must stay equal.
      if (str_iequal(n.key, r.key) || str_iequal(n.key, "modificationDate")) continue;
      const kv_node* now = snippet.get(n.key);
      ASSERT_NE(now, nullptr) << n.key;
      EXPECT_EQ(*now, n) << n.key;
    }
    // Asking for KV_DATE means a modificationDate of another type counts as missing.
    const kv_node* date = snippet.get("modificationDate", KV_DATE);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->date_local(), a.modified);
  }
  const kvlist& snippet = *te_kv(a.te_snippet_kv);
  EXPECT_EQ(*snippet.string_value("label"), "Signature, short");
  EXPECT_EQ(*snippet.string_value("abbreviation"), abbr_abbrev_lst_to_string({"sig", "sg|x"}));
  EXPECT_EQ(*snippet.string_value("plainText"), kelvo_macros_to_te_macros("Regards %(Clipboard)"));
  // Both CASE_ADAPT here and TRIGGER_KEY below are stored as the integer 2.
  EXPECT_EQ(snippet.integer_value("abbreviationMode"), 2);
  EXPECT_EQ(te_kv(a.te_specific_kv)->integer_value("triggerMode"), 2);
  // Fails if the rows together left the dictionary as imported.
  EXPECT_NE(snippet, untouched);
}

// Launcher and web records update their own keys, while launcher keys that were not edited keep
// the values read from the fixture.
TEST_F(TeEdits, LauncherDetailsAndRecordsWithoutDictionaries) {
  abbrev& ed = find("ed");
  ASSERT_EQ(ed.type, ABBR_PROGRAM);
  abbrev before = ed;
  ed.prog.path = "/usr/bin/mousepad";
  ed.prog.run_as_admin = 1;
  te_abbrev_edited(ed, before);
  EXPECT_EQ(*te_kv(ed.te_snippet_kv)->string_value("progExePath"), "/usr/bin/mousepad");
  EXPECT_EQ(te_kv(ed.te_snippet_kv)->integer_value("progRunAsAdmin"), 1);
  EXPECT_EQ(*te_kv(ed.te_snippet_kv)->string_value("progParams"), "--new-window");

  abbrev& gg = find("gg");
  before = gg;
  gg.web.browser = "firefox";
  te_abbrev_edited(gg, before);
  EXPECT_EQ(*te_kv(gg.te_snippet_kv)->string_value("webBrowser"), "firefox");

  // A record of the library's own gains nothing.
  abbrev_ptr plain = abbr_create_new_abbrev(ABBR_TEXT, nullptr);
  // A record created in the library rather than imported has no dictionaries, and editing it must
  // not create any.
  before = *plain;
  plain->replacement = "changed";
  te_abbrev_edited(*plain, before);
  EXPECT_EQ(te_kv(plain->te_snippet_kv), nullptr);
  EXPECT_EQ(te_kv(plain->te_specific_kv), nullptr);
}

TEST_F(TeEdits, NewAbbreviationJoinsItsGroupOnlyInATextExpanderFolder) {
  folder& work = *imported.folders[0];
  abbrev* made = abbr_add_abbrev_to_folder(&work, abbr_create_new_abbrev(ABBR_TEXT, &work), -1);
  te_abbrev_created(*made);
  const kvlist* snippet = te_kv(made->te_snippet_kv);
  ASSERT_NE(snippet, nullptr);
  // The new identifier must appear in both dictionaries and in the group's snippetUUIDs list.
  const std::string id = *snippet->string_value("uuidString");
  EXPECT_EQ(*te_kv(made->te_specific_kv)->string_value("uuidString"), id);
  EXPECT_NE(te_kv(work.te_group_kv)->get("snippetUUIDs")->dict().lookup_by_string_value(id),
            nullptr);

  // A folder made without a parent carries no group dictionary, so a record created in it gets no
  // dictionaries either.
  folder_ptr own = abbr_new_subfolder_of(nullptr, "Own");
  abbrev* mine =
      abbr_add_abbrev_to_folder(own.get(), abbr_create_new_abbrev(ABBR_TEXT, own.get()), -1);
  te_abbrev_created(*mine);
  EXPECT_EQ(te_kv(mine->te_snippet_kv), nullptr);
}

TEST_F(TeEdits, AnEditedSnippetIsExportedAsEdited) {
  abbrev& sig = find("sig");
  const abbrev before = sig;
  sig.replacement = "Kind regards,\nAnna";
  te_abbrev_edited(sig, before);
  std::string out, err;
  // Dumps the record's parent group, so the edit must have reached the dictionaries the export
  // reads.
  ASSERT_TRUE(te_dump_textexpander_group_file(*sig.parent, &out, &err)) << err;
  EXPECT_NE(out.find("<string>Kind regards,\nAnna</string>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Best regards"), std::string::npos);
}

}  // namespace
}  // namespace quillo
