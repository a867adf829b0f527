// The library file keeps what was imported from TextExpander: records' property-list blocks
// are written back as they were read, so a formatted or script snippet does not come back
// from a save as an empty text abbreviation.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "abbr/abbr_file.h"
#include "te/plist.h"
#include "te/textexpander.h"
#include "tests/te/te_test_util.h"

namespace quillo {
namespace {

std::string kv_text(const kv_slot& slot) {
  const kvlist* l = te_kv(slot);
  return l ? te_kvlist_to_xml_string(*l, false, true, true, 1) : std::string("(none)");
}

// Every stored field of the tree and its TextExpander lists. Abbreviations are listed in
// a fixed order (by abbreviation), since a load sees a saved folder's order reversed.
void describe(const folder& f, std::string& out) {
  std::ostringstream s;
  s << "folder [" << f.name << "] t=" << int{f.from_te_sync} << " d=" << int{f.disabled}
    << " w=" << int{f.kind} << "\n group " << kv_text(f.te_group_kv) << "\n groupfile "
    << kv_text(f.te_groupfile_kv) << "\n specific " << kv_text(f.te_folder_specific_kv) << "\n";
  std::vector<const abbrev*> abbrevs;
  for (const auto& a : f.abbrevs) abbrevs.push_back(a.get());
  std::sort(abbrevs.begin(), abbrevs.end(),
            [](const abbrev* a, const abbrev* b) { return a->abbrev_strings < b->abbrev_strings; });
  for (const abbrev* a : abbrevs) {
    s << " abbrev type=" << int{a->type} << " [" << abbr_abbrev_lst_to_string(a->abbrev_strings)
      << "] d=[" << a->description << "] e=[" << a->replacement << "] c=" << a->case_mode
      << " t=" << a->trigger_mode << " r=" << int{a->anywhere}
      << " x=" << abbr_time_to_hex_string(a->created)
      << " y=" << abbr_time_to_hex_string(a->modified) << "\n  snippet "
      << kv_text(a->te_snippet_kv) << "\n  specific " << kv_text(a->te_specific_kv) << "\n";
  }
  out += s.str();
  for (const auto& sub : f.subfolders) describe(*sub, out);
}

std::string describe_main_list() {
  std::string out;
  for (const auto& f : folder_lst[ABBR_MAIN_LIST]) describe(*f, out);
  return out;
}

class TeLibraryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    te_install_library_hooks();
    dir_ = std::filesystem::temp_directory_path() /
           ("te_library_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    abbr_free_all_folder_lists();
    abbrld_get_hooks() = {};
    abbr_get_hooks().te_snippet_type_name = nullptr;
    abbr_get_hooks().te_abbrev_reparenting = nullptr;
    abbr_get_hooks().te_folder_modified = nullptr;
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(TeLibraryFile, SaveAndReloadKeepsEveryRecordAndItsTextExpanderData) {
  test::scoped_tz tz("Europe/Berlin");
  abbr_load_main_list_from_file(test::fixture_path("te_library.kvo"));
  const std::string loaded = describe_main_list();

  std::string err;
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(path("saved.kvo"), &err)) << err;
  abbr_load_main_list_from_file(path("saved.kvo"));
  EXPECT_EQ(describe_main_list(), loaded);

  const folder& formatted = *abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->subfolders[0];
  ASSERT_EQ(formatted.abbrevs.size(), 3u);
  for (const auto& a : formatted.abbrevs) {
    ASSERT_NE(te_kv(a->te_snippet_kv), nullptr) << a->description;
    if (a->abbrev_strings[0] == "logo") {
      EXPECT_EQ(a->type, ABBR_UNSUPPORTED);
      EXPECT_EQ(*te_kv(a->te_snippet_kv)->string_value("plainText"),
                "Mac line\rNext <b> Gr\xC3\xBC\xC3\x9F"
                "e\nend\ttab");
      EXPECT_EQ(abbr_abbrev_exp_to_display_string(*a), "Formatted text / pictures");
    }
  }

  // A load sees a saved folder's records in reverse order, so the save after the next
  // load gives the same bytes again; the file stays one line.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(path("again.kvo"), &err)) << err;
  abbr_load_main_list_from_file(path("again.kvo"));
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(path("third.kvo"), &err)) << err;
  std::string saved, third;
  ASSERT_TRUE(read_entire_file(path("saved.kvo"), &saved, &err));
  ASSERT_TRUE(read_entire_file(path("third.kvo"), &third, &err));
  EXPECT_TRUE(third == saved) << "differs: " << third;
  EXPECT_EQ(saved.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(saved.find("<u a=\"logo\""), std::string::npos);
}

// Records read as an import get identities of their own, and their group lists them by the
// new ones.
TEST_F(TeLibraryFile, ImportedLibrariesGetFreshIdentities) {
  std::string err;
  const folder_ptr root =
      abbr_load_abbreviations_from_file(test::fixture_path("te_library.kvo"), 0, nullptr, &err);
  ASSERT_TRUE(root) << err;
  const folder& formatted = *root->subfolders[0];
  const kvlist* group = te_kv(formatted.te_group_kv);
  ASSERT_NE(group, nullptr);
  const std::string group_id = *group->string_value("uuidString");
  EXPECT_NE(group_id, "0A1B2C3D-0000-4000-8000-000000000002");
  EXPECT_EQ(*te_kv(formatted.te_folder_specific_kv)->string_value("uuidString"), group_id);
  const kv_node* listed = group->get("snippetUUIDs", KV_VALUE_ARRAY);
  ASSERT_NE(listed, nullptr);
  for (const auto& a : formatted.abbrevs) {
    const std::string id = *te_kv(a->te_snippet_kv)->string_value("uuidString");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find("5A1B2C3D"), std::string::npos) << "renewed";
    EXPECT_NE(listed->dict().lookup_by_string_value(id), nullptr) << id;
    if (const kvlist* specific = te_kv(a->te_specific_kv)) {
      EXPECT_EQ(*specific->string_value("uuidString"), id);
    }
  }
  // An ordinary folder gets its dictionaries too.
  EXPECT_NE(te_kv(root->subfolders[2]->te_group_kv), nullptr);
}

}  // namespace
}  // namespace quillo
