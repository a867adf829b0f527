#pragma once
// Shared set-up of the abbr tests: a fixture that leaves no global state behind, and small
// builders for trees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "prefs/prefs.h"

namespace quillo::test {

class AbbrTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_globals(); }
  void TearDown() override { reset_globals(); }

  static void reset_globals() {
    abbr_get_hooks() = abbr_hooks{};
    for (auto& list : folder_lst) list.clear();
    abbr_reset_abbr_uid_counter();
    abbr_reset_uid_counter();
    setting_list_clear(prefs_lst);
  }

  // A root "Everything" put into list i.
  static folder* make_root(int i) {
    abbr_insert_folder_in_list(i, abbr_create_absolute_parent_folder(), -1);
    return abbr_get_absolute_parent_folder(i);
  }

  static folder* make_folder(folder* parent, std::string name) {
    return abbr_add_subfolder_to_folder(parent, abbr_new_subfolder_of(parent, name));
  }

  // A text abbreviation appended to f (so tests read in the order they wrote).
  static abbrev* make_text(folder* f, std::vector<std::string> strings, std::string description,
                           std::string replacement = {}) {
    auto a = std::make_unique<abbrev>();
    a->abbrev_strings = std::move(strings);
    a->description = std::move(description);
    a->replacement = std::move(replacement);
    a->uid = abbr_get_uid();
    return abbr_add_abbrev_to_folder(f, std::move(a), -1);
  }

  static std::vector<std::string> descriptions(const abbrev_list& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a->description);
    return out;
  }
  static std::vector<std::string> descriptions(const std::vector<abbrev*>& list) {
    std::vector<std::string> out;
    for (const abbrev* a : list) out.push_back(a->description);
    return out;
  }
  static std::vector<std::string> names(const std::vector<folder*>& list) {
    std::vector<std::string> out;
    for (const folder* f : list) out.push_back(f->name);
    return out;
  }
  static std::vector<std::string> names(const folder_list& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f->name);
    return out;
  }
};

// TextExpander data stand-in: the model must copy it deeply without looking inside.
struct test_payload : kv_slot::payload {
  explicit test_payload(std::string v) : value(std::move(v)) {}
  std::unique_ptr<payload> clone() const override { return std::make_unique<test_payload>(value); }
  std::string value;
};

inline kv_slot make_slot(std::string value) {
  return kv_slot(std::make_unique<test_payload>(std::move(value)));
}

inline std::string slot_value(const kv_slot& slot) {
  const auto* p = dynamic_cast<const test_payload*>(slot.get());
  return p ? p->value : std::string("<empty>");
}

}  // namespace quillo::test
