/*
 * Checks the conversion tables and the two converters between te codes (such as "%key:tab%" or
 * "%@+3D") and this program's "%(Name argument)" macros. Fixed codes come from teMacroConvTable.
 * Open-ended codes are a prefix, a free body and a suffix, described by teOEMacroConvTable and
 * converted by convert_open_ended_macros_from_to_te in the direction given. The tests cover both
 * directions, escapes, round trips and truncated input.
 */
#include "macros/te_macros.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo {
namespace {

TEST(TeMacros, TablesHoldTheRowsWithoutPrintableCells) {
  // The row counts are pinned, so adding or removing a table row fails here before any index below
  // shifts.
  ASSERT_EQ(teMacroConvTable.size(), 38u);
  ASSERT_EQ(teOEMacroConvTable.size(), 22u);
  EXPECT_EQ(teMacroConvTable[12].te, "%\\");
  EXPECT_EQ(teMacroConvTable[12].native, "%(Key Home)%(Key Shift+End)");
  EXPECT_EQ(teMacroConvTable[33].te, "%|");
  EXPECT_EQ(teMacroConvTable[33].native, "%(cursor)");
}

// Word codes ignore case, but single-letter codes do not: "%m" is Month, "%M" is Minute, and "%D"
// stays text. A run of '%' before a fixed code loses exactly one '%'. Date math needs a sign,
// digits and a known unit letter, otherwise the text is left as is. A blank after the sign is kept
// in the argument.
TEST(TeMacros, FromTextExpander) {
  const std::pair<const char*, const char*> cases[] = {
      {"%key:tab%", "%(Key Tab)"},
      {"%KEY:Tab%", "%(Key Tab)"},
      {"%key:return% %key:enter%", "%(Key Enter) %(Key Enter)"},
      {"%fill%|%fill:%", "%(Fill)|%(Fill)"},  // the earlier row wins
      {"%snippet%", "%(Abbreviation)"},
      {"%\\x", "%(Key Home)%(Key Shift+End)x"},
      {"a%|b", "a%(cursor)b"},
      {"%1m/%m %1M:%M", "%(#Month)/%(Month) %(#Minute):%(Minute)"},
      {"%1H %H %1I %I %p", "%(#Hour24) %(Hour24) %(#Hour) %(Hour) %(AMorPM)"},
      {"%e %d %a %A %b %B %y %Y %w %S %1S",
       "%(#Day) %(Day) %(WeekdayNameShort) %(WeekdayName) %(MonthNameShort) %(MonthName) "
       "%(YearShort) %(Year) %(#DayOfWeekMon) %(Second) %(#Second)"},
      {"%D %E", "%D %E"},  // case-sensitive rows
      {"%< %> %^ %v %V", "%(Key Left) %(Key Right) %(Key Up) %(Key Down) %(Key Down)"},
      {"%CLIPBOARD!", "%(clipboard)!"},
      {"%fill:name%", "%(Fill name)"},
      {"%FILL:Your name%", "%(Fill Your name)"},
      {"%snippet:sig%", "%(Abbreviation sig)"},
      {"%@+3D", "%(AddDays 3)"},
      {"%@+3m %@+3M", "%(AddMinutes 3) %(AddMonths 3)"},
      {"%@-12Y%@- 2h", "%(SubtractYears 12)%(SubtractHours  2)"},
      {"%@+1s", "%(AddSeconds 1)"},
      {"%@+3X %@+D %@+3d", "%@+3X %@+D %@+3d"},
      // Escaped fixed codes lose one "%".
      {"%%d", "%d"},
      {"%%key:tab%", "%key:tab%"},
      {"%%%d", "%%d"},
      {"%%%%d", "%%%d"},
      // Each code is read once, left to right.
      {"%fill:x%d", "%(Fill x)d"},
      {"%key:tab%fill:x%", "%(Key Tab)fill:x%"},
      {"%clipboard%d", "%(clipboard)%(Day)"},
      {"%fill:a%%fill:b%", "%(Fill a)%(Fill b)"},
      // Text that holds no code.
      {"100% sure", "100% sure"},
      {"a%", "a%"},
      {"%(Key Tab)", "%(Key Tab)"},
      {"", ""},
  };
  for (const auto& [te, native] : cases) EXPECT_EQ(te_macros_to_kelvo_macros(te), native) << te;
}

// Macro names ignore case on this side and codes come out in lower case, with aliases folding
// together (Input and Fill both give "%fill%"). Date-math names must match exactly, as "%(adddays
// 3)" stays. A macro stays unchanged when it is escaped, has no te form, or has an argument
// holding '%'.
TEST(TeMacros, ToTextExpander) {
  const std::pair<const char*, const char*> cases[] = {
      {"%(Key Tab)", "%key:tab%"},
      {"%(key TAB)", "%key:tab%"},
      {"%(Key Enter)", "%key:return%"},
      {"%(Key Escape)", "%key:esc%"},
      {"%(Input)|%(Fill)", "%fill%|%fill%"},
      {"%(Abbrev)", "%snippet%"},
      {"%(Key Home)%(Key Shift+End)", "%\\"},
      {"%(cursor)", "%|"},
      {"%(Day)%(#Day)", "%d%e"},
      {"%(Input name)", "%fill:name%"},
      {"%(fill Your name)", "%fill:Your name%"},
      {"%(Abbrev sig)", "%snippet:sig%"},
      {"%(SubDays 4) %(SubtractDays 4)", "%@-4D %@-4D"},
      {"%(AddMinutes 5)%(AddMonths 5)", "%@+5m%@+5M"},
      // Left alone: escaped, no TextExpander code, or a code that could not be read back.
      {"%%(Key Tab)", "%%(Key Tab)"},
      {"%(adddays 3)", "%(adddays 3)"},
      {"%(AddDays x)", "%(AddDays x)"},
      {"%(Fill a%b)", "%(Fill a%b)"},
      {"%(Key F5)", "%(Key F5)"},
      {"%(Fill)x)", "%fill%x)"},
      {"50%", "50%"},
  };
  for (const auto& [native, te] : cases) EXPECT_EQ(kelvo_macros_to_te_macros(native), te) << native;
}

TEST(TeMacros, RoundTripsWhereOneRowOwnsBothForms) {
  for (std::size_t i = 0; i < teMacroConvTable.size(); ++i) {
    const te_macro_conv& row = teMacroConvTable[i];
    bool first = true;
    // A row is tested only if no earlier row shares its te or its native form, since an earlier
    // row wins in each direction.
    for (std::size_t j = 0; j < i; ++j)
      first = first && teMacroConvTable[j].te != row.te && teMacroConvTable[j].native != row.native;
    if (!first) continue;
    const std::string te = "<" + std::string(row.te) + ">";
    const std::string native = "<" + std::string(row.native) + ">";
    EXPECT_EQ(te_macros_to_kelvo_macros(te), native) << row.te;
    EXPECT_EQ(kelvo_macros_to_te_macros(native), te) << row.native;
  }
  for (std::size_t i = 0; i < teOEMacroConvTable.size(); ++i) {
    const te_oe_macro_conv& row = teOEMacroConvTable[i];
    bool first = true;
    for (std::size_t j = 0; j < i; ++j) {
      const te_oe_macro_conv& o = teOEMacroConvTable[j];
      first = first && !(o.te_prefix == row.te_prefix && o.te_suffix == row.te_suffix) &&
              o.native_prefix != row.native_prefix;
    }
    if (!first) continue;
    // Date-math rows need digits in the body, while the other rows take free text.
    const std::string body = row.date_math ? "12" : "a name";
    const std::string te = std::string(row.te_prefix) + body + std::string(row.te_suffix);
    const std::string native =
        std::string(row.native_prefix) + body + std::string(row.native_suffix);
    EXPECT_EQ(convert_open_ended_macros_from_to_te(te, te_direction::from_te), native);
    EXPECT_EQ(convert_open_ended_macros_from_to_te(native, te_direction::to_te), te);
    // A full pass of both converters must return the original te text unchanged.
    EXPECT_EQ(kelvo_macros_to_te_macros(te_macros_to_kelvo_macros(te)), te);
  }
}

// Cut anywhere, a text converts without reading past its end, and a prefix that ends
// inside a code leaves that code as text.
TEST(TeMacros, TruncatedCodes) {
  const std::string te = "%fill:Name%%@+ 12D%key:tab%%1m%\\%|";
  const std::string native = te_macros_to_kelvo_macros(te);
  for (std::size_t n = 0; n <= te.size(); ++n) {
    const std::string prefix = te.substr(0, n);
    const std::string converted = te_macros_to_kelvo_macros(prefix);
    // Either the converted prefix begins the full conversion, or the prefix's tail from its last
    // '%' survives literally as an unread code.
    const bool converted_so_far = native.compare(0, converted.size(), converted) == 0;
    const std::size_t last = prefix.rfind('%');
    const bool tail_kept =
        last != std::string::npos && converted.find(prefix.substr(last)) != std::string::npos;
    EXPECT_TRUE(converted_so_far || tail_kept) << prefix << " -> " << converted;
  }
  // The results are not checked. The loop only requires every cut of the native text to convert
  // without error.
  for (std::size_t n = 0; n <= native.size(); ++n) kelvo_macros_to_te_macros(native.substr(0, n));
}

// The open-ended pass changes only prefix-body-suffix codes. Fixed codes in either syntax pass
// through untouched.
TEST(TeMacros, OpenEndedPassLeavesFixedCodes) {
  EXPECT_EQ(convert_open_ended_macros_from_to_te("%key:tab%%@+2D", te_direction::from_te),
            "%key:tab%%(AddDays 2)");
  EXPECT_EQ(convert_open_ended_macros_from_to_te("%(Key Tab)%(AddDays 2)", te_direction::to_te),
            "%(Key Tab)%@+2D");
}

}  // namespace
}  // namespace quillo
