// The abbreviation sets shipped in data/sets: each must load with the library reader as one
// folder named after the set, and hold only entries that can do their job while typing.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// Each set's name: its file is the name with ".kvo", and its root folder carries it.
using set_case = const char*;
const set_case k_sets[] = {"Examples", "Typo AutoCorrections", "Medical Transcription",
                           "TidBITSAutoCorrect"};

std::string sets_dir() { return QUILLO_SETS_DIR; }

std::string folded(const std::string& s) {
  gchar* f = g_utf8_casefold(s.c_str(), -1);
  std::string out = f;
  g_free(f);
  return out;
}

// Words of the fixture, folded; "#" starts a comment line.
std::set<std::string> common_words() {
  std::ifstream in(fs::path(QUILLO_TEST_DIR) / "fixtures" / "common_words.txt");
  std::set<std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    std::istringstream ws(line);
    for (std::string w; ws >> w;) words.insert(folded(w));
  }
  return words;
}

class SetsTest : public AbbrTest, public ::testing::WithParamInterface<set_case> {
 protected:
  folder_ptr load() {
    const std::string path = (fs::path(sets_dir()) / (std::string(GetParam()) + ".kvo")).string();
    std::string err;
    abbrld_notes notes;
    folder_ptr root = abbr_load_abbreviations_from_file(path, 0, nullptr, &err, &notes);
    EXPECT_TRUE(root) << path << ": " << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(notes.invalid_utf8_count, 0u) << path;
    return root;
  }
};

TEST_P(SetsTest, LoadsAsOneFolderNamedAfterTheSet) {
  folder_ptr root = load();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, GetParam());
  EXPECT_THAT(root->subfolders, ::testing::IsEmpty());
  EXPECT_THAT(root->abbrevs, ::testing::Not(::testing::IsEmpty()));
}

TEST_P(SetsTest, EveryEntryIsAUsableTextAbbreviation) {
  folder_ptr root = load();
  ASSERT_TRUE(root);
  for (const auto& a : root->abbrevs) {
    const std::string shown = abbr_abbrev_lst_to_string(a->abbrev_strings);
    SCOPED_TRACE(shown);
    EXPECT_EQ(a->type, ABBR_TEXT);
    EXPECT_THAT(a->abbrev_strings, ::testing::Not(::testing::IsEmpty()));
    for (const std::string& s : a->abbrev_strings) {
      EXPECT_NE(s, "");
      // An abbreviation that is its own replacement would expand forever or do nothing.
      EXPECT_NE(s, a->replacement);
    }
    EXPECT_NE(a->replacement, "");
    EXPECT_NE(a->description, "");
    EXPECT_GE(a->trigger_mode, TRIGGER_IMMEDIATE);
    EXPECT_LE(a->trigger_mode, TRIGGER_WORD_END);
  }
}

// Two entries that match the same typing would take turns expanding it. Case-insensitive
// and case-adapting entries match any case, so only two case-sensitive ones may differ in
// case alone.
TEST_P(SetsTest, NoAbbreviationTwice) {
  folder_ptr root = load();
  ASSERT_TRUE(root);
  std::map<std::string, std::vector<std::pair<std::string, int>>> by_folded;
  for (const auto& a : root->abbrevs) {
    for (const std::string& s : a->abbrev_strings) {
      auto& same_letters = by_folded[folded(s)];
      for (const auto& [other, other_case] : same_letters) {
        const bool both_exact = a->case_mode == CASE_SENSITIVE && other_case == CASE_SENSITIVE;
        EXPECT_TRUE(both_exact && other != s) << s << " repeats " << other;
      }
      same_letters.emplace_back(s, a->case_mode);
    }
  }
}

// Every set expands after ordinary typing, so none of its abbreviations may be a word people
// type for itself.
TEST_P(SetsTest, NoAbbreviationIsACommonWord) {
  const std::set<std::string> words = common_words();
  ASSERT_THAT(words, ::testing::Contains("the"));
  folder_ptr root = load();
  ASSERT_TRUE(root);
  for (const auto& a : root->abbrevs) {
    for (const std::string& s : a->abbrev_strings) {
      // A case-sensitive entry only fires on exactly its letters ("THe"), never on a word
      // typed normally.
      const std::string typed = a->case_mode == CASE_SENSITIVE ? s : folded(s);
      EXPECT_FALSE(words.contains(typed)) << s << " is a common word";
    }
  }
}

// Imported into a library, a set is saved and read back by the program's own writer: every
// entry must come back as it was (the symbols' "<" and ">" and "&" included).
TEST_P(SetsTest, SurvivesASaveAndReload) {
  folder_ptr root = load();
  ASSERT_TRUE(root);
  const fs::path saved = fs::path(::testing::TempDir()) / "set_round_trip.kvo";
  std::FILE* fp = std::fopen(saved.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::string err;
  const bool written =
      abbr_dump_all_subfolders_and_abbrevs_as_XML(root.get(), fp, true, true, false, &err);
  std::fclose(fp);
  ASSERT_TRUE(written) << err;
  folder_ptr again = abbr_load_abbreviations_from_file(saved.string(), 0, nullptr, &err);
  fs::remove(saved);
  ASSERT_TRUE(again) << err;
  EXPECT_EQ(again->name, root->name);
  // The reader puts each entry in front of the ones before it: a save and load reverses.
  ASSERT_EQ(again->abbrevs.size(), root->abbrevs.size());
  auto back = again->abbrevs.rbegin();
  for (const auto& a : root->abbrevs) {
    const abbrev& b = **back++;
    SCOPED_TRACE(abbr_abbrev_lst_to_string(a->abbrev_strings));
    EXPECT_EQ(b.abbrev_strings, a->abbrev_strings);
    EXPECT_EQ(b.replacement, a->replacement);
    EXPECT_EQ(b.description, a->description);
    EXPECT_EQ(b.case_mode, a->case_mode);
    EXPECT_EQ(b.trigger_mode, a->trigger_mode);
    EXPECT_EQ(b.anywhere, a->anywhere);
  }
}

INSTANTIATE_TEST_SUITE_P(Included, SetsTest, ::testing::ValuesIn(k_sets),
                         [](const ::testing::TestParamInfo<set_case>& info) {
                           std::string n;
                           for (const char c : std::string(info.param))
                             if (g_ascii_isalnum(c)) n += c;
                           return n;
                         });

// Every library file in the folder is one of the sets above, so a new set is not left
// untested.
TEST(SetsFolder, EveryFileIsCovered) {
  std::set<std::string> known;
  for (const set_case& s : k_sets) known.insert(std::string(s) + ".kvo");
  for (const auto& entry : fs::directory_iterator(sets_dir())) {
    if (entry.path().extension() != ".kvo") continue;
    EXPECT_TRUE(known.contains(entry.path().filename().string())) << entry.path();
  }
}

// The sets' own conventions, spot-checked through the reader: typos adapt to the case
// typed and fire at the end of a word; medical abbreviations and doubled capitals only fire
// on exactly those letters; symbols appear at once.
TEST(SetsContent, KnownEntries) {
  struct known {
    const char* set;
    const char* abbrev;
    const char* replacement;
    int case_mode;
    int trigger_mode;
  };
  const known cases[] = {
      {"Typo AutoCorrections", "teh", "the", CASE_ADAPT, TRIGGER_WORD_END},
      {"Typo AutoCorrections", "recieve", "receive", CASE_ADAPT, TRIGGER_WORD_END},
      {"Medical Transcription", "bp", "blood pressure", CASE_SENSITIVE, TRIGGER_WORD_END},
      {"Medical Transcription", "nkda", "no known drug allergies", CASE_SENSITIVE,
       TRIGGER_WORD_END},
      {"Medical Transcription", ";sob", "shortness of breath", CASE_SENSITIVE, TRIGGER_WORD_END},
      {"TidBITSAutoCorrect", "dont", "don't", CASE_ADAPT, TRIGGER_WORD_END},
      {"TidBITSAutoCorrect", "THe", "The", CASE_SENSITIVE, TRIGGER_WORD_END},
      {"TidBITSAutoCorrect", "(c)", "\u00a9", CASE_INSENSITIVE, TRIGGER_IMMEDIATE},
      {"TidBITSAutoCorrect", "->", "\u2192", CASE_SENSITIVE, TRIGGER_IMMEDIATE},
  };
  std::map<std::string, folder_ptr> loaded;
  for (const known& k : cases) {
    SCOPED_TRACE(std::string(k.set) + ": " + k.abbrev);
    folder_ptr& root = loaded[k.set];
    if (!root) {
      std::string err;
      root = abbr_load_abbreviations_from_file(
          (fs::path(sets_dir()) / (std::string(k.set) + ".kvo")).string(), 0, nullptr, &err);
      ASSERT_TRUE(root) << err;
    }
    const abbrev* found = nullptr;
    for (const auto& a : root->abbrevs)
      if (a->abbrev_strings == std::vector<std::string>{k.abbrev}) found = a.get();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->replacement, k.replacement);
    EXPECT_EQ(found->case_mode, k.case_mode);
    EXPECT_EQ(found->trigger_mode, k.trigger_mode);
  }
}

}  // namespace
}  // namespace quillo::test
