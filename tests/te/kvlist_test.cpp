/*
 * Checks kvlist, an ordered list of key-value nodes. Keys match without regard to case, and a
 * replaced value keeps its node's place and first spelling. Duplicates are kept only when asked
 * for, and lookups then find the first. Typed lookups fall back to a default when the type does
 * not fit. Copies, including nested dictionaries and arrays of dictionaries, are deep.
 */
#include "te/kvlist.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// Four nodes in a fixed order, so positions 0 to 3 are label, abbreviationMode, acmHotkeyEnable
// and plainText; the tests below rely on acmHotkeyEnable sitting at position 2.
kvlist sample() {
  kvlist l;
  l.set_string("label", "First");
  l.set_integer("abbreviationMode", 2);
  l.set_bool("acmHotkeyEnable", true);
  l.set_string("plainText", "Body");
  return l;
}

TEST(Kvlist, KeysCompareCaseInsensitivelyAndAReplacedValueKeepsItsPlace) {
  kvlist l = sample();
  // Appending under an existing key in another case replaces that node's value and type in place
  // rather than adding a node, so the size stays 4.
  l.append(kv_node::make_integer("ACMHOTKEYENABLE", 0));
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l.nth(2)->key, "acmHotkeyEnable") << "the first node keeps its key and position";
  EXPECT_EQ(l.nth(2)->type, KV_INTEGER);
  EXPECT_EQ(l.get("acmhotkeyenable")->integer(), 0);

  // The true argument lets the duplicate in as a fifth node instead of replacing the first.
  l.append(kv_node::make_string("label", "Second"), true);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l.get("label")->text(), "First") << "lookups find the first of duplicates";
  // A negative index counts from the end; an index equal to the size is out of range and gives
  // null.
  EXPECT_EQ(l.nth(-1)->text(), "Second");
  EXPECT_EQ(l.nth(5), nullptr);
}

TEST(Kvlist, TypedLookups) {
  kvlist l = sample();
  EXPECT_NE(l.get("label", KV_STRING), nullptr);
  EXPECT_EQ(l.get("label", KV_INTEGER), nullptr);
  EXPECT_NE(l.get("acmHotkeyEnable", KV_BOOLEAN), nullptr) << "true satisfies a boolean";
  EXPECT_EQ(l.type_of("missing"), KV_NONE);
  EXPECT_EQ(l.integer_value("abbreviationMode", -5), 2);
  // A key of the wrong type gives back the default; a boolean true reads as integer 1.
  EXPECT_EQ(l.integer_value("label", -5), -5) << "a string is not an integer";
  EXPECT_EQ(l.integer_value("acmHotkeyEnable"), 1);
  ASSERT_NE(l.string_value("PLAINTEXT"), nullptr);
  EXPECT_EQ(*l.string_value("PLAINTEXT"), "Body");
}

TEST(Kvlist, RemovingAndDeleting) {
  kvlist l = sample();
  kv_node taken;
  ASSERT_TRUE(l.remove_by_key("abbreviationmode", &taken));
  EXPECT_EQ(taken.integer(), 2);
  EXPECT_FALSE(l.remove_by_key("abbreviationmode"));
  EXPECT_EQ(l.size(), 3u);

  kvlist uuids;
  for (const char* u : {"a-1", "B-2", "A-1", "c-3"})
    uuids.append(kv_node::make_string("", u), true);
  ASSERT_NE(uuids.lookup_by_string_value("b-2"), nullptr);
  // Value matching ignores case, so both "a-1" and "A-1" are removed and two of the four stay.
  uuids.delete_by_value("a-1");
  ASSERT_EQ(uuids.size(), 2u) << "every match goes, in any case";
  EXPECT_EQ(uuids.nth(0)->text(), "B-2");

  const kvlist copy = sample().dup_all_but("LABEL");
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.get("label"), nullptr);
}

TEST(Kvlist, CopiesAreDeep) {
  kvlist inner = sample();
  kvlist outer;
  outer.set_dict("inner", inner);
  outer.set_dicts("many", {inner, inner});
  // Changing the copy's nested dictionary and one element of its dictionary array must leave the
  // original untouched.
  kvlist copy = outer;
  copy.dict_value("inner")->set_string("label", "Changed");
  (*copy.dicts_value("many"))[1].delete_by_key("label");
  EXPECT_EQ(*outer.dict_value("inner")->string_value("label"), "First");
  EXPECT_EQ((*outer.dicts_value("many"))[1].size(), 4u);
  EXPECT_NE(copy, outer);
}

}  // namespace
}  // namespace quillo
