// The HTML listing that export writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abbr/abbr_file.h"
#include "tests/abbr/file_helpers.h"

namespace quillo::test {
namespace {

// Header and column-title row that opens every non-empty listing; the tests compare whole listings
// as exact strings, so any change to the export's markup must be made here as well.
const std::string k_head =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
    "<body><table cellspacing=\"5\" cellpadding=\"5\" width=\"100%\" style=\"table-layout: "
    "fixed\"><tr><td width=\"20%\"><big><b>Vizevedede</b></big></td><td width=\"80%\"><big><b>"
    "Replacement Text</b></big></td></tr>";
const std::string k_tail = "</table></body></html>";

// Builds one expected table row, with the abbreviation strings in bold in the first cell; both
// arguments must already be in their escaped form.
std::string row(const std::string& strings, const std::string& replacement) {
  return "<tr><td style=\"word-wrap: break-word\"><b>" + strings +
         "</b></td><td style=\"word-wrap: break-word\">" + replacement + "</td></tr>";
}

class HtmlTest : public AbbrTest {
 protected:
  // Creates a text abbreviation through make_text and then overwrites its type, so one helper also
  // yields launchers and unsupported entries.
  abbrev* add(folder* f, std::uint8_t type, std::vector<std::string> strings) {
    abbrev* a = make_text(f, std::move(strings), "description");
    a->type = type;
    return a;
  }
  // Exports into an in-memory file; a false return is recorded as a failure, but the text written
  // so far is still returned for comparison.
  std::string listing(const folder* f, bool recursive, bool truncate) {
    memory_file out;
    EXPECT_TRUE(abbr_dump_folder_as_HTML(f, out.get(), recursive, truncate));
    return out.text();
  }
};

TEST_F(HtmlTest, RowsAreSortedByAbbreviationAndEscaped) {
  // Supplies the text shown for the unsupported entry; its angle brackets show that this text is
  // escaped like any other.
  abbr_get_hooks().te_snippet_type_name = [](const kv_slot&) {
    return std::string("Picture <img>");
  };
  folder* root = make_root(ABBR_MAIN_LIST);
  add(root, ABBR_TEXT, {"zeta"})->replacement = "Z & <z>\r\n\"q\"";
  add(root, ABBR_TEXT, {"Alpha", "a|b"})->replacement = "x";
  add(root, ABBR_PROGRAM, {"beta"})->prog.path = "/bin/b & c";
  add(root, ABBR_UNSUPPORTED, {"delta"});
  add(root, ABBR_WEBSITE, {"Gamma"})->web.url = "https://e.com/?a=1&b=2";
  add(make_folder(root, "Sub"), ABBR_TEXT, {"aaa"})->replacement = "below";

  // Rows are ordered by first string without regard to case: Alpha, beta, delta, Gamma, zeta.
  // Strings join with a single bar and a bar inside a string is doubled, so a|b becomes a||b; CR
  // LF turns into one line-feed character reference.
  const std::string own = row("Alpha|a||b", "x") + row("beta", "/bin/b &amp; c") +
                          row("delta", "Picture &lt;img&gt;") +
                          row("Gamma", "https://e.com/?a=1&amp;b=2") +
                          row("zeta", "Z &amp; &lt;z&gt;&#10;&quot;q&quot;");
  EXPECT_EQ(listing(root, false, false), k_head + own + k_tail);
  // Recursion puts the subfolder's rows ahead of the folder's own rows instead of sorting them all
  // into one table.
  EXPECT_EQ(listing(root, true, false), k_head + row("aaa", "below") + own + k_tail);
}

TEST_F(HtmlTest, AFolderWithoutAbbreviationsWritesNothing) {
  folder* root = make_root(ABBR_MAIN_LIST);
  make_text(make_folder(root, "Sub"), {"a"}, "d", "r");
  // The root holds no abbreviation itself, so without recursion not even the header is written.
  EXPECT_EQ(listing(root, false, true), "");
  EXPECT_EQ(listing(root, true, true), k_head + row("a", "r") + k_tail);
}

TEST_F(HtmlTest, LongReplacementsAreCutWhenAsked) {
  struct cut_case {
    const char* name;
    std::string replacement;
    bool truncate;
    std::string shown;
  };
  const std::string e_acute = "\xc3\xa9";
  // Worked limits: 129 bytes become 125 plus an ellipsis. In the multi-byte case the two-byte
  // character would take bytes 125 and 126, so keeping 125 bytes would split it and the cut falls
  // after the 124 x's instead.
  const std::vector<cut_case> cases = {
      {"128 bytes stay", std::string(128, 'x'), true, std::string(128, 'x')},
      {"129 bytes are cut to 125 and an ellipsis", std::string(129, 'x'), true,
       std::string(125, 'x') + "..."},
      {"without truncate nothing is cut", std::string(300, 'x'), false, std::string(300, 'x')},
      {"the cut is made before escaping", std::string(130, '&'), true,
       [] {
         std::string s;
         for (int i = 0; i < 125; ++i) s += "&amp;";
         return s + "...";
       }()},
      {"a character is never split", std::string(124, 'x') + e_acute + std::string(10, 'y'), true,
       std::string(124, 'x') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_lst[ABBR_MAIN_LIST].clear();
    make_text(make_root(ABBR_MAIN_LIST), {"a"}, "d", c.replacement);
    EXPECT_EQ(listing(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), false, c.truncate),
              k_head + row("a", c.shown) + k_tail);
  }
}

}  // namespace
}  // namespace quillo::test
