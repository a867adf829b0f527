/*
 * Tests the text and Pango markup shown in list rows. It covers converting between stored text
 * with %(B), %(I) and %(U) markers and styled runs, the short description taken from replacement
 * text, the per-type replacement summary, the coloured cell markup for columns 2 to 4, and the
 * statistics label. The RowText fixture sets three colour preferences before each test, so
 * expected markup contains known colours. Markup results are checked either as exact strings or by
 * parsing them with GLib's markup parser in well_formed, and show() turns runs into a compact
 * string so whole run lists compare as text.
 */
#include "ui/row_text.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prefs/prefs.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {
namespace {

// What Pango would refuse: markup that is not well-formed.
bool well_formed(const std::string& markup) {
  // An empty parser table means no callbacks run, so any element name is accepted and only the
  // structure (nesting and escaping) decides the result.
  const GMarkupParser parser{};
  GMarkupParseContext* ctx =
      g_markup_parse_context_new(&parser, GMarkupParseFlags{}, nullptr, nullptr);
  // Wrapping gives the fragment one root element, so plain text with no tags counts as
  // well-formed, as it does inside a Pango label.
  const std::string doc = "<markup>" + markup + "</markup>";
  // Both calls must succeed: end_parse is what rejects an element left open at the end, such as
  // "<b>" never closed, and && skips it once parsing has already failed.
  const bool ok =
      g_markup_parse_context_parse(ctx, doc.data(), static_cast<gssize>(doc.size()), nullptr) &&
      g_markup_parse_context_end_parse(ctx, nullptr);
  // The result is stored first so the context is freed on both the success and the failure path.
  g_markup_parse_context_free(ctx);
  return ok;
}

// Runs written compactly: text followed by its styles in brackets, "bold[B]", "x[BIU]".
std::string show(const std::vector<styled_run>& runs) {
  std::string out;
  for (const styled_run& r : runs) {
    // Runs are separated by one space, so a run that itself starts with a space shows two:
    // "bold[B]" then " then" gives "bold[B]  then".
    if (!out.empty()) out += " ";
    out += r.text;
    // Unstyled runs show their text alone; the style letters always appear in B, I, U order.
    if (r.bold || r.italic || r.underline)
      out += std::string("[") + (r.bold ? "B" : "") + (r.italic ? "I" : "") +
             (r.underline ? "U" : "") + "]";
  }
  return out;
}

// Each case is parsed, written back and parsed again; the round-trip check compares runs, not
// stored strings, because writing upper-cases markers and closes open styles.
TEST(FormattingRuns, MarkersBothWays) {
  // The cases show that a second marker of a style closes it, lower-case letters are accepted, an
  // unclosed style lasts to the end, an empty run between a marker pair vanishes ("%(B)%(B)x"
  // gives "x"), and unknown or incomplete markers such as "%(X)" or "%(B" stay literal text.
  const struct {
    const char* stored;
    const char* runs;     // as show() writes them
    const char* written;  // formatting_runs_to_text of those runs
  } cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"%(B)bold%(B) then", "bold[B]  then", "%(B)bold%(B) then"},
      {"%(b)low%(B)", "low[B]", "%(B)low%(B)"},  // markers in any case
      {"%(i)i%(I)%(u)u%(U)", "i[I] u[U]", "%(I)i%(I)%(U)u%(U)"},
      {"%(B)a%(I)b%(B)c%(I)", "a[B] b[BI] c[I]", "%(B)a%(I)b%(B)c%(I)"},  // overlapping
      {"%(B)%(I)%(U)all", "all[BIU]", "%(B)%(I)%(U)all%(U)%(I)%(B)"},
      {"%(B)never closed", "never closed[B]", "%(B)never closed%(B)"},
      {"%(B)%(B)x", "x", "x"},
      {"a%(B)%(B)b", "ab", "ab"},
      {"100%(X) %( %(B", "100%(X) %( %(B", "100%(X) %( %(B"},
      {"é%(U)ü%(U)ß", "é ü[U] ß", "é%(U)ü%(U)ß"},
      // Removing the markers leaves marker-like text, which must stay text when written.
      {"%(%(B)B)", "%( B)[B]", "%(%(B)B)%(B)"},
      {"%(%(B)%(B)B)", "%(B)", "%(%(B)%(B)B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::vector<styled_run> runs = formatting_runs_from_text(c.stored);
    EXPECT_EQ(show(runs), c.runs);
    // Styles are closed in reverse order of opening, so "%(B)%(I)%(U)all" is written as
    // "%(B)%(I)%(U)all%(U)%(I)%(B)".
    const std::string written = formatting_runs_to_text(runs);
    EXPECT_EQ(written, c.written);
    // The last two cases depend on this: the unstyled run "%(B)" must read back as text, not as a
    // bold marker.
    EXPECT_EQ(show(formatting_runs_from_text(written)), show(runs)) << "round trip";
  }
}

// The writer must merge neighbouring runs of one style and drop empty runs, yet the "%" and "(b)"
// around the empty bold run must not join into a marker; the result is one unstyled "%(b)" run and
// a single bold "xy".
TEST(FormattingRuns, WritingMergesAndSkipsWhatTheEditorSplit) {
  // The editor may hand over runs of one style side by side and empty ones.
  const std::vector<styled_run> runs = {{"%", false, false, false},
                                        {"", true, false, false},
                                        {"(b)", false, false, false},
                                        {"x", true, false, false},
                                        {"y", true, false, false}};
  const std::string written = formatting_runs_to_text(runs);
  EXPECT_EQ(show(formatting_runs_from_text(written)), "%(b) xy[B]");
}

// A description is the first line of the replacement with markers removed, cut at 32 characters
// with "..." appended. Exactly 32 characters need no ellipsis, 33 do, a line end before the cut
// wins, and both "\r\n" and "\n" end a line.
TEST(DescriptionAutofill, CutMarkersAndLineEnds) {
  const std::string forty(40, 'x');
  const std::string e40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "é";
    return s;
  }();
  // Each "é" is two bytes in UTF-8, so the first 32 characters are the first 64 bytes; the cut
  // counts characters, not bytes.
  const std::string e32 = e40.substr(0, 64);
  const struct {
    std::string text;
    std::string desc;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {forty, std::string(32, 'x') + "..."},
      {std::string(32, 'y'), std::string(32, 'y')},
      {std::string(33, 'y'), std::string(32, 'y') + "..."},
      {"first\r\nsecond", "first"},
      {"first\nsecond", "first"},
      {"\nsecond", ""},
      {"line one\n" + forty, "line one"},  // the line end comes before the cut
      {"%(B)Hi%(B) there", "Hi there"},
      {"%(b)lower%(u)case%(U)", "lowercase"},
      {std::string(31, 'a') + "é" + "zz", std::string(31, 'a') + "é..."},
      {e40, e32 + "..."},  // 32 characters, 64 bytes, never half a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desc_from_replacement_text(c.text), c.desc) << c.text;
    // description_autofill returns the same text but falls back to a fixed placeholder wherever
    // the description would be empty, as for "" and "\nsecond".
    EXPECT_EQ(description_autofill(c.text), c.desc.empty() ? "New Vizevedede" : c.desc) << c.text;
  }
}

// The three colours are the abbreviation, replacement and statistics colours that the expected
// markup below contains.
class RowText : public AbbrTest {
 protected:
  void SetUp() override {
    AbbrTest::SetUp();
    setting_set(prefs_lst, "a_color", "#3ad2fc");
    setting_set(prefs_lst, "r_color", "#b09cf3");
    setting_set(prefs_lst, "o_color", "#27d6b3");
  }
};

// Text is cut at its first line end with "..." appended, a program shows "Launch " plus its path
// with line breaks replaced by "...", and a website with no path shows just "Launch ".
TEST_F(RowText, ReplacementDisplayByType) {
  folder* root = make_root(ABBR_SANDBOX);
  abbrev* text = make_text(root, {"t"}, "", "Hello\r\nWorld\nagain");
  abbrev* one = make_text(root, {"o"}, "", "one line");
  abbrev* prog = make_text(root, {"p"}, "");
  prog->type = ABBR_PROGRAM;
  prog->prog.path = "/usr/bin/editor";
  abbrev* web = make_text(root, {"w"}, "");
  web->type = ABBR_WEBSITE;
  abbrev* odd = make_text(root, {"u"}, "");
  odd->type = ABBR_UNSUPPORTED;
  abbrev* odd_path = make_text(root, {"n"}, "");
  odd_path->type = ABBR_PROGRAM;
  odd_path->prog.path = "a\r\nb";

  EXPECT_EQ(get_abbrev_expansion_row_text_display(*text), "Hello...");
  EXPECT_EQ(get_abbrev_expansion_row_text_display(*one), "one line");
  EXPECT_EQ(get_abbrev_expansion_row_text_display(*prog), "Launch /usr/bin/editor");
  EXPECT_EQ(get_abbrev_expansion_row_text_display(*web), "Launch ");
  EXPECT_EQ(get_abbrev_expansion_row_text_display(*odd_path), "Launch a...b");
  EXPECT_EQ(get_abbrev_expansion_row_text_display(*odd),
            "(This snippet type is not yet supported in Quillo.)");
  // Once the hook supplies a type name, the unsupported message names that type instead of using
  // the generic wording.
  abbr_get_hooks().te_snippet_type_name = [](const kv_slot&) { return std::string("Picture"); };
  EXPECT_EQ(get_abbrev_expansion_row_text_display(*odd),
            "(Picture snippets are not yet supported in Quillo.)");
}

// Column 2 joins the abbreviations with "|" inside bold, column 3 shows the replacement's first
// line with markers turned into tags, column 4 shows the folder name in navy, and the description
// column 1 has no markup.
TEST_F(RowText, CellMarkupWithColoursAndPlainForms) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* sub = make_folder(root, "Work");
  abbrev* a = make_text(sub, {"ty", "thx"}, "", "%(B)Thank%(B) you\nmore");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 2),
            "<b> <span foreground=\"#3ad2fc\">ty|thx</span></b>");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 3),
            " <span foreground=\"#b09cf3\"><b>Thank</b> you...</span>");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 4), "<span foreground=\"navy\">Work</span>");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 1), "") << "the description cell is plain text";
  // With this a_color value both column 2 and column 3 drop their colour span, while "#31313a"
  // just after keeps it.
  setting_set(prefs_lst, "a_color", "#313131");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 2), "<b> ty|thx</b>");
  // The replacement's plain form follows the abbreviation colour too.
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 3), " <b>Thank</b> you...");
  setting_set(prefs_lst, "a_color", "#31313a");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 2),
            "<b> <span foreground=\"#31313a\">ty|thx</span></b>");
  // Values that are not valid colours, including one carrying a quote, give the uncoloured form
  // rather than being pasted into the attribute; a named colour such as "dark green" is kept.
  setting_set(prefs_lst, "a_color", "#3131");  // not a colour: the plain form, not a broken cell
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 2), "<b> ty|thx</b>");
  setting_set(prefs_lst, "a_color", "navy\" weight=\"bold");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 2), "<b> ty|thx</b>");
  setting_set(prefs_lst, "a_color", "dark green");
  EXPECT_EQ(markup_text_for_abbrev_col(*a, 2),
            "<b> <span foreground=\"dark green\">ty|thx</span></b>");
}

// Every field in the markup comes from the record, so escaping must hold for the abbreviations,
// the replacement and the folder name alike, even with control bytes, invalid UTF-8 or
// marker-wrapped tags.
TEST_F(RowText, TheRecordsOwnTextCannotBreakTheMarkup) {
  folder* root = make_root(ABBR_SANDBOX);
  folder* odd = make_folder(root, "R&D <old>");
  const char* nasty[] = {"<",
                         "a&b",
                         "<b>not bold</b>",
                         "\"quoted\" 'too'",
                         "&amp;",
                         "x\x01y",
                         "bad \xff utf-8",
                         "%(B)<%(I)&%(B)>%(I)",
                         "%(B)open <u>",
                         "</span>"};
  for (const char* s : nasty) {
    SCOPED_TRACE(s);
    // The same string serves as abbreviation, description and replacement, next to a second
    // abbreviation containing the "|" separator.
    abbrev* a = make_text(odd, {s, "second|"}, s, s);
    for (int column : {2, 3, 4}) {
      const std::string m = markup_text_for_abbrev_col(*a, column);
      EXPECT_TRUE(well_formed(m)) << "column " << column << ": " << m;
    }
  }
  abbrev* lt = make_text(root, {"<&"}, "", "a < b & c");
  EXPECT_EQ(markup_text_for_abbrev_col(*lt, 2),
            "<b> <span foreground=\"#3ad2fc\">&lt;&amp;</span></b>");
  EXPECT_EQ(markup_text_for_abbrev_col(*lt, 3),
            " <span foreground=\"#b09cf3\">a &lt; b &amp; c</span>");
  abbrev* in_odd = make_text(odd, {"z"}, "", "");
  EXPECT_EQ(markup_text_for_abbrev_col(*in_odd, 4),
            "<span foreground=\"navy\">R&amp;D &lt;old&gt;</span>");
}

TEST_F(RowText, StatisticsLabel) {
  // Both counts are bold in o_color, and 5000000000 exceeds 32 bits yet is printed in full.
  EXPECT_EQ(presses_stat_label_markup(1234, 5000000000LL),
            "<small>total number of Rivuruzuzer: <span foreground=\"#27d6b3\"><b>1234</b></span>"
            "  <span foreground=\"gray\">|</span>  total number of keyboard keys Quillo saved "
            "your fingers from pressing: <span foreground=\"#27d6b3\"><b>5000000000</b></span>"
            "</small>");
  // A value that is not a colour leaves the numbers bold with no span and keeps the label
  // well-formed.
  setting_set(prefs_lst, "o_color", "<oops>");
  const std::string m = presses_stat_label_markup(0, 0);
  EXPECT_TRUE(well_formed(m)) << m;
  EXPECT_THAT(m, ::testing::HasSubstr("Rivuruzuzer: <b>0</b>"));
}

}  // namespace
}  // namespace quillo::test
