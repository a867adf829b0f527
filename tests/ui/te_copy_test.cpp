// A user's copy of a snippet imported from TextExpander is a snippet of its own: exported
// and read back, the original and the copy are both there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "te/textexpander.h"
#include "ui/move_rules.h"

namespace quillo {
namespace {

// Settings.textexpander is read from this folder, which sits beside the ui tests.
const std::string k_fixtures = std::string(QUILLO_TEST_DIR) + "/../te/fixtures/";

class TeCopy : public ::testing::Test {
 protected:
  // Preferences and folder lists start empty. The fixture is imported into the sandbox root, and
  // each top-level imported group is mapped by name, so tests reach groups such as "Work" through
  // folders.
  void SetUp() override {
    prefs_lst = setting_list{};
    abbr_free_all_folder_lists();
    abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
    root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    te_import_result r;
    std::string err;
    ASSERT_EQ(
        import_te_snippets_get_folder_lst(k_fixtures + "Settings.textexpander", nullptr, &r, &err),
        0)
        << err;
    // The folders move into the root, and the import result is left without them.
    for (folder_ptr& f : r.folders) abbr_add_subfolder_to_folder(root, std::move(f));
    for (const auto& f : root->subfolders) folders[f->name] = f.get();
  }
  void TearDown() override {
    abbr_free_all_folder_lists();
    prefs_lst = setting_list{};
  }

  abbrev* find(folder* f, const std::string& s) {
    for (auto& a : f->abbrevs)
      if (!a->abbrev_strings.empty() && a->abbrev_strings[0] == s) return a.get();
    return nullptr;
  }
  // Reads uuidString from the snippet dictionary, or with specific from the specific one. The
  // answer is empty when the dictionary or the key is absent.
  static std::string id_of(const abbrev& a, bool specific = false) {
    const kvlist* l = te_kv(specific ? a.te_specific_kv : a.te_snippet_kv);
    const std::string* id = l ? l->string_value("uuidString") : nullptr;
    return id ? *id : std::string();
  }
  // True only when the folder's group dictionary lists id in its snippetUUIDs array.
  static bool listed(const folder& f, const std::string& id) {
    const kvlist* group = te_kv(f.te_group_kv);
    const kv_node* ids = group ? group->get("snippetUUIDs", KV_VALUE_ARRAY) : nullptr;
    return ids && ids->dict().lookup_by_string_value(id);
  }

  // Exported as a settings file and read back: how many records carry the text s.
  int count_after_export(const std::string& s) {
    // The temporary file's name carries the process id, and the file is removed before the records
    // are counted.
    std::string out, err;
    EXPECT_TRUE(te_dump_textexpander_settings_file(*root, &out, &err)) << err;
    const std::string path =
        ::testing::TempDir() + "te_copy_" + std::to_string(::getpid()) + ".textexpander";
    std::ofstream(path, std::ios::binary) << out;
    te_import_result back;
    EXPECT_EQ(import_te_snippets_get_folder_lst(path, nullptr, &back, &err), 0) << err;
    std::filesystem::remove(path);
    int n = 0;
    for (const auto& f : back.folders)
      for (const auto& a : f->abbrevs)
        if (!a->abbrev_strings.empty() && a->abbrev_strings[0] == s) ++n;
    return n;
  }

  folder* root = nullptr;
  std::map<std::string, folder*> folders;
};

TEST_F(TeCopy, DuplicatedOrCopiedSnippetsAreBothExported) {
  struct row {
    const char* what;
    const char* target;  // null: duplicate in place
    copy_move_mode mode;
    bool alt;
  };
  const row rows[] = {
      {"duplicate", nullptr, copy_move_mode::copy, false},
      {"copy to another group", "Privé ✓", copy_move_mode::copy, false},
      {"drag with Alt", "Privé ✓", copy_move_mode::drag, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row starts again from a freshly imported library, so an earlier row's copy cannot raise
    // this row's count.
    TearDown();
    SetUp();
    ASSERT_EQ(count_after_export("sig"), 1);
    abbrev* source = find(folders["Work"], "sig");
    ASSERT_NE(source, nullptr);
    const std::string source_id = id_of(*source);
    ASSERT_FALSE(source_id.empty());

    // A null target duplicates in place with clone_abbrev. Otherwise the record is copied or
    // dragged to the named group.
    abbrev* copy = r.target ? copy_or_move_abbrev_to_folder(*source, *folders[r.target], r.mode,
                                                            r.alt, nullptr)
                            : clone_abbrev(*source);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source);
    EXPECT_EQ(id_of(*source), source_id) << "the original keeps its identifier";
    const std::string copy_id = id_of(*copy);
    // 36 characters is the length of a UUID in its usual text form.
    EXPECT_EQ(copy_id.size(), 36u);
    EXPECT_NE(copy_id, source_id);
    EXPECT_EQ(id_of(*copy, true), copy_id) << "both dictionaries name the copy alike";
    EXPECT_TRUE(listed(*copy->parent, copy_id)) << "the copy's group lists it";
    EXPECT_TRUE(listed(*folders["Work"], source_id));

    EXPECT_EQ(count_after_export("sig"), 2);
  }
}

TEST_F(TeCopy, CopyOfARecordWithoutTextExpanderDataGetsNone) {
  folder* plain = abbr_add_subfolder_to_folder(root, abbr_new_subfolder_of(root, "Plain"));
  // A record made in a plain folder has no TextExpander dictionaries, and its clone must not gain
  // any.
  abbrev_ptr a = abbr_create_new_abbrev(ABBR_TEXT, plain);
  a->abbrev_strings = {"own"};
  abbrev* own = abbr_add_abbrev_to_folder(plain, std::move(a), -1);
  abbrev* copy = clone_abbrev(*own);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(te_kv(copy->te_snippet_kv), nullptr);
  EXPECT_EQ(te_kv(copy->te_specific_kv), nullptr);
}

}  // namespace
}  // namespace quillo
