// The Help menu's pages against the program's own tables: every macro and key name the
// program knows is explained, every name the pages show is one the program knows, the
// example tables give what the macros give, and every link has its target. A macro or key
// added, renamed or dropped in the code fails here until the guide says so.

#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "macros/insertion.h"
#include "macros/key_macros.h"
#include "macros/macro_syntax.h"
#include "macros/te_macros.h"
#include "util/files.h"
#include "util/strings.h"

namespace quillo {
namespace {

std::string read_page(const std::string& name) {
  std::string text;
  std::string err;
  const std::string path = std::string(QUILLO_BUILD_DATA_DIR) + "/help/" + name;
  EXPECT_TRUE(read_entire_file(path, &text, &err)) << path << ": " << err;
  return text;
}

// The entities the pages use; "&amp;" last, so "&amp;lt;" stays "&lt;".
std::string unescape(std::string s) {
  static const std::pair<std::string_view, std::string_view> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&rsaquo;", "\u203A"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size())
      out.append(s, at, hit - at).append(to);
    out.append(s, at);
    s = std::move(out);
  }
  return s;
}

// What a reader sees: tags dropped, entities resolved.
std::string text_of(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  return unescape(out);
}

bool has(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Each stretch of s between an open and the close that follows it.
std::vector<std::string> all_between(std::string_view s, std::string_view open,
                                     std::string_view close) {
  std::vector<std::string> out;
  for (std::size_t at = s.find(open); at != std::string_view::npos; at = s.find(open, at)) {
    const std::size_t from = at + open.size();
    const std::size_t to = s.find(close, from);
    if (to == std::string_view::npos) break;
    out.emplace_back(s.substr(from, to - from));
    at = to + close.size();
  }
  return out;
}

std::string first_between(std::string_view s, std::string_view open, std::string_view close) {
  std::vector<std::string> all = all_between(s, open, close);
  return all.empty() ? std::string() : all.front();
}

// The typed and embed macro names; each is checked below against the program's parser.
const std::vector<std::string> k_typed_names = {"Key",          "KeyDown",   "KeyUp",  "Delay",
                                                "Input",        "Fill",      "Launch", "Abbrev",
                                                "Abbreviation", "Vizevedede"};

// The arithmetic names; each is checked below to be a macro the date stage consumes.
std::vector<std::string> arithmetic_names() {
  std::vector<std::string> names;
  for (const char* verb : {"Add", "Subtract", "Sub"})
    for (const char* unit : {"Years", "Months", "Days", "Hours", "Minutes", "Seconds"})
      names.push_back(std::string(verb) + unit);
  return names;
}

const std::vector<std::string> k_single_insertion = {"%(clipboard)", "%(cursor)", "%(B)", "%(I)",
                                                     "%(U)"};

class HelpPages : public ::testing::Test {
 protected:
  void SetUp() override {
    index_ = read_page("index.html");
    keys_ = read_page("keys.html");
    index_text_ = text_of(index_);
    keys_text_ = text_of(keys_);
  }
  std::string index_, keys_, index_text_, keys_text_;
};

TEST_F(HelpPages, KeysPageExplainsEveryKeyNameOfTheTable) {
  for (const key_macro_name& row : keyMacroConv) {
    EXPECT_TRUE(has(unescape(keys_), "<code class=\"key\">" + std::string(row.name) + "</code>"))
        << "keys.html lacks the key name " << row.name;
  }
}

TEST_F(HelpPages, KeysPageListsOnlyNamesTheProgramKnows) {
  std::set<std::string> seen;
  int listed = 0;
  for (const std::string& shown : all_between(keys_, "<code class=\"key\">", "</code>")) {
    const std::string name = unescape(shown);
    ++listed;
    EXPECT_NE(key_name_to_vk_action(name, key_layout{}).vk, 0u) << "not a key name: " << name;
    EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
  }
  EXPECT_GT(listed, 0);
}

// Every key written in a key macro of either page, examples included, is one a key macro
// takes: a name of the table, or a single character the layout looks up.
TEST_F(HelpPages, KeyMacroExamplesNameRealKeys) {
  int checked = 0;
  for (const std::string* page : {&index_, &keys_}) {
    const std::string html = unescape(*page);
    for (std::size_t at = html.find("%("); at != std::string::npos; at = html.find("%(", at + 1)) {
      std::size_t name_end = at + 2;
      while (name_end < html.size() && g_ascii_isalpha(html[name_end])) ++name_end;
      const std::string name = html.substr(at + 2, name_end - at - 2);
      if (!str_iequal(name, "Key") && !str_iequal(name, "KeyDown") && !str_iequal(name, "KeyUp"))
        continue;
      if (name_end >= html.size() || html[name_end] != ' ') continue;
      const std::size_t close = html.find(')', name_end);
      ASSERT_NE(close, std::string::npos) << html.substr(at, 40);
      const std::string macro = html.substr(at, close + 1 - at);
      const std::string argument = html.substr(name_end + 1, close - name_end - 1);
      if (argument.starts_with('<')) continue;  // a placeholder such as <var>name</var>
      const std::string spec = argument.substr(0, argument.find(' '));
      std::size_t start = 0;
      for (;;) {
        const std::size_t plus = spec.find('+', start);
        std::string part = spec.substr(start, plus == std::string::npos ? plus : plus - start);
        const bool layout_char =
            !part.empty() && part.size() <= 2 && g_utf8_strlen(part.c_str(), -1) == 1;
        EXPECT_TRUE(key_name_to_vk_action(part, key_layout{}).vk != 0 || layout_char)
            << "unknown key \"" << part << "\" in " << macro;
        ++checked;
        if (plus == std::string::npos) break;
        start = plus + 1;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(HelpPages, GuideExplainsEveryTypedMacroTheParserAccepts) {
  for (const std::string& name : k_typed_names) {
    const std::string macro = "%(" + name + " x)";
    const std::optional<parsed_macro> parsed = keysim_parse_valid_macro(macro, true);
    ASSERT_TRUE(parsed) << macro;
    EXPECT_EQ(parsed->name, name);
    EXPECT_TRUE(has(index_text_, "%(" + name + " ") || has(index_text_, "%(" + name + ")"))
        << "index.html lacks %(" << name;
  }
}

TEST_F(HelpPages, GuideExplainsEveryInsertionMacro) {
  for (const date_time_macro& row : date_time_macros()) {
    if (row.macro == "__SEPARATOR__") continue;
    EXPECT_TRUE(has(index_text_, row.macro)) << "index.html lacks " << row.macro;
  }

  insertion_env env;
  env.now = [] { return std::time_t{1'000'000'000}; };
  env.clipboard_text = [] { return std::optional<std::string>("clip"); };
  for (const std::string& name : arithmetic_names()) {
    // A working arithmetic macro leaves nothing of itself behind.
    EXPECT_EQ(date_time_insertion_macros_execute("%(" + name + " 1)", env), "") << name;
    EXPECT_TRUE(has(index_text_, "%(" + name + " ")) << "index.html lacks %(" << name;
  }

  int cursor_back = 0;
  EXPECT_EQ(
      insertion_macros_execute("a%(cursor)b%(clipboard)%(B)%(I)%(U)", false, &cursor_back, {}, env),
      "abclip%(Key Ctrl+B)%(Key Ctrl+I)%(Key Ctrl+U)");
  EXPECT_EQ(cursor_back, 5 + 3 * 13);
  for (const std::string& macro : k_single_insertion)
    EXPECT_TRUE(has(index_text_, macro)) << "index.html lacks " << macro;
}

// Every "%(Name" the guide writes is a macro the program has: a misspelt name in an example
// would be typed as text.
TEST_F(HelpPages, GuideNamesOnlyMacrosTheProgramHas) {
  std::set<std::string> known;
  const auto add = [&](std::string_view n) { known.insert(ascii_lower(std::string(n))); };
  for (const std::string& n : k_typed_names) add(n);
  for (const std::string& n : arithmetic_names()) add(n);
  for (const date_time_macro& row : date_time_macros())
    if (row.macro.starts_with("%(")) add(row.macro.substr(2, row.macro.size() - 3));
  for (const std::string& m : k_single_insertion) add(std::string_view(m).substr(2, m.size() - 3));

  for (const std::string* text : {&index_text_, &keys_text_}) {
    for (std::size_t at = text->find("%("); at != std::string::npos;
         at = text->find("%(", at + 1)) {
      std::size_t end = at + 2;
      while (end < text->size() && (g_ascii_isalnum((*text)[end]) || (*text)[end] == '#')) ++end;
      if (end == at + 2) continue;
      const std::string name = text->substr(at + 2, end - at - 2);
      EXPECT_TRUE(known.count(ascii_lower(name)))
          << "the guide shows %(" << name << ", which is no macro";
    }
  }
}

TEST_F(HelpPages, GuideListsEveryTextExpanderCode) {
  for (const te_macro_conv& row : teMacroConvTable)
    EXPECT_TRUE(has(index_text_, row.te)) << "index.html lacks " << row.te;
  for (const te_oe_macro_conv& row : teOEMacroConvTable) {
    const std::string placeholder = row.date_math ? "n" : "name";
    const std::string code = std::string(row.te_prefix) + placeholder + std::string(row.te_suffix);
    EXPECT_TRUE(has(index_text_, code)) << "index.html lacks " << code;
  }
}

// The date tables show what the macros give at 14:07:09 on Thursday, 5 March 2026, in
// English; a changed format or post-processing must change the guide too.
TEST_F(HelpPages, ExampleTablesGiveWhatTheMacrosGive) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  const std::time_t now = ::timegm(&when);
  locale_t c_time = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(c_time, static_cast<locale_t>(nullptr));
  insertion_env env;
  env.now = [now] { return now; };
  env.time_locale = c_time;

  int rows = 0;
  for (const std::string& body : all_between(index_, "<table class=\"examples\">", "</table>")) {
    for (const std::string& cells : all_between(body, "<tr>", "</tr>")) {
      const std::string in = text_of(first_between(cells, "<code>", "</code>"));
      const std::string out = text_of(first_between(cells, "<samp>", "</samp>"));
      if (in.empty() || out.empty()) continue;
      int cursor_back = 0;
      EXPECT_EQ(insertion_macros_execute(in, false, &cursor_back, {}, env), out) << "for " << in;
      ++rows;
    }
  }
  ::freelocale(c_time);
  if (old_tz)
    ::setenv("TZ", saved_tz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_GT(rows, 23);
}

// Links inside and between the two pages reach an element with that id; nothing is
// fetched from elsewhere, so the pages read the same with no network.
TEST_F(HelpPages, EveryLinkHasItsTargetAndNothingComesFromOutside) {
  std::map<std::string, std::set<std::string>> ids;
  for (const auto& [name, html] : {std::pair{"index.html", &index_}, {"keys.html", &keys_}}) {
    for (const std::string& id : all_between(*html, " id=\"", "\""))
      EXPECT_TRUE(ids[name].insert(id).second) << name << ": id " << id << " twice";
  }
  int links = 0;
  for (const auto& [name, html] : {std::pair{"index.html", &index_}, {"keys.html", &keys_}}) {
    for (const std::string& href : all_between(*html, " href=\"", "\"")) {
      const std::size_t hash = href.find('#');
      const std::string page = hash == 0 ? name : href.substr(0, hash);
      ASSERT_TRUE(ids.count(page)) << name << ": link to " << href << " leaves the guide";
      if (hash != std::string::npos) {
        EXPECT_TRUE(ids[page].count(href.substr(hash + 1))) << name << ": no target for " << href;
      }
      ++links;
    }
    for (const char* outside : {"<script", " src=", "url(", "@import", "<link", "<iframe"})
      EXPECT_FALSE(has(*html, outside)) << name << " holds " << outside;
  }
  EXPECT_GT(links, 0);
}

}  // namespace
}  // namespace quillo
