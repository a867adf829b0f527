/*
 * Tests the property-list reader and writer behind the TextExpander data. On the writing side it
 * covers the layout flags, escaping for each value type, and dates that are held as local time but
 * written in UTC. On the reading side it covers entity decoding, typed-value rules, arrays and
 * duplicate keys, header checks, and errors that give one line-numbered message and leave the
 * output list empty. Whole files are round-tripped and must give the same bytes back.
 */
#include "te/plist.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/te/te_test_util.h"

namespace quillo {
namespace {

using test::dump;
using test::fixture;
using test::fixture_path;
using test::parse_ok;

// Wraps members in a bare dictionary; with no header it suits calls that skip the header check.
std::string wrap_dict(std::string_view members) {
  return "<dict>" + std::string(members) + "</dict>";
}

TEST(PlistWrite, LayoutOfAWrappedDictionary) {
  kvlist l;
  l.set_string("name", "Work");
  l.set_integer("writable", 1);
  // The examples show how the flags work: the first flag drops keys, the second wraps the members
  // in a dict, and the third breaks lines. The depth sets the tab count, so at depth 2 the dict
  // sits at two tabs and its members at three.
  EXPECT_EQ(te_kvlist_to_xml_string(l, false, true, true, 2),
            "\n\t\t<dict>"
            "\n\t\t\t<key>name</key>\n\t\t\t<string>Work</string>"
            "\n\t\t\t<key>writable</key>\n\t\t\t<integer>1</integer>"
            "\n\t\t</dict>");
  EXPECT_EQ(te_kvlist_to_xml_string(l, true, false, true, 1),
            "\n\t<string>Work</string>\n\t<integer>1</integer>");
  // An empty list gives an empty string even when a dict wrapper is asked for.
  EXPECT_EQ(te_kvlist_to_xml_string(kvlist{}, false, true, true, 2), "") << "nothing for no list";
}

TEST(PlistWrite, DepthZeroHasNoIndentationAnywhere) {
  kvlist inner;
  inner.set_bool("on", true);
  inner.set_values("list", [] {
    kvlist v;
    v.append(kv_node::make_string("", "x"), true);
    return v;
  }());
  kvlist l;
  l.set_dict("inner", inner);
  l.set_dicts("many", {inner});
  // With line breaks off and depth 0, nested dictionaries, value arrays and dictionary arrays all
  // come out on one line.
  const std::string flat = te_kvlist_to_xml_string(l, false, true, false, 0);
  EXPECT_EQ(flat.find_first_of("\n\t"), std::string::npos) << flat;
  EXPECT_EQ(flat,
            "<dict><key>inner</key><dict><key>on</key><true/><key>list</key><array><string>x"
            "</string></array></dict><key>many</key><array><dict><key>on</key><true/><key>list"
            "</key><array><string>x</string></array></dict></array></dict>");
  const std::string lines = te_kvlist_to_xml_string(l, false, true, true, 0);
  EXPECT_EQ(lines.find('\t'), std::string::npos) << "depth 0 keeps line breaks, no tabs";
}

TEST(PlistWrite, ValueForms) {
  struct row {
    kv_node node;
    std::string written;
  };
  abbrtime utc;
  utc.year = 2024, utc.month = 3, utc.day = 5, utc.hour = 4, utc.minute = 7, utc.second = 9;
  // Ampersands and angle brackets are escaped but quotes are not, and data text is escaped too. A
  // carriage return is written as &#13;, since an XML reader would otherwise fold it into a line
  // feed. A type the writer does not know falls back to <data>, and empty containers use the
  // self-closing form.
  const row rows[] = {
      {kv_node::make_string("k", "AT&T <x> \"q\" 'a'"),
       "<string>AT&amp;T &lt;x&gt; \"q\" 'a'</string>"},
      {kv_node::make_string("k", "&lt;", KV_DATA), "<data>&amp;lt;</data>"},
      {kv_node::make_string("k", "a\r\nb\rc\n"), "<string>a&#13;\nb&#13;c\n</string>"},
      {kv_node::make_string("k", "1.5e3", KV_REAL), "<real>1.5e3</real>"},
      {kv_node::make_string("k", "", KV_STRING), "<string></string>"},
      {kv_node::make_string("k", "odd", 99), "<data>odd</data>"},
      {kv_node::make_integer("k", -2147483647 - 1), "<integer>-2147483648</integer>"},
      {kv_node::make_boolean("k", true), "<true/>"},
      {kv_node::make_boolean("k", false), "<false/>"},
      {kv_node::make_date("k", utc), "<date>2024-03-05T04:07:09Z</date>"},
      {kv_node{"k", KV_DATE, std::monostate{}}, "<date></date>"},
      {kv_node::make_dict("k", {}), "<dict/>"},
      {kv_node::make_dicts("k", {}), "<array/>"},
      {kv_node::make_values("k", {}), "<array/>"},
      {kv_node{"k", KV_EMPTY_ARRAY, std::monostate{}}, "<array/>"},
  };
  for (const row& r : rows) {
    std::string out;
    // Writes the node's value alone, with no key, appended to out.
    te_kvlist_value_to_string(out, r.node, false, 0);
    EXPECT_EQ(out, r.written);
  }
}

TEST(PlistWrite, DatesAreWrittenInUtc) {
  // Berlin is two hours ahead of UTC in July, so 01:30 local on 1 July is written as 23:30 the day
  // before.
  test::scoped_tz tz("Europe/Berlin");
  abbrtime local;
  local.year = 2024, local.month = 7, local.day = 1, local.hour = 1, local.minute = 30,
  local.second = 0;
  EXPECT_EQ(te_abbrtime_to_te_date_string(local), "2024-06-30T23:30:00Z");
  kvlist l;
  l.set_date("d", local);
  // The node gives back the same local time it was set with, so the conversion to UTC happens only
  // on writing.
  EXPECT_EQ(l.get("d")->date_local(), local);
  EXPECT_EQ(te_kvlist_to_xml_string(l, true, false, false, 0), "<date>2024-06-30T23:30:00Z</date>");
}

TEST(PlistRead, ElementTextDecoding) {
  struct row {
    std::string_view element;
    std::string_view text;
  };
  const row rows[] = {
      {"<string>AT&amp;T &lt;x&gt;</string>", "AT&T <x>"},
      {"<string>a&#10;b&#9;c&quot;d</string>", "a\nb\tc\"d"},
      {"<string>&amp;#10;</string>", "&#10;"},
      {"<string>&amp;lt;</string>", "&lt;"},
      {"<string>esc&#33;</string>", "esc\x1b"},
      {"<string>raw\x1b</string>", "raw\x1b"},
      {"<string>  spaced\n  </string>", "  spaced\n  "},
      {"<string>Grüße ✓</string>", "Grüße ✓"},
      {"<string/>", ""},
      {"<STRING>upper</STRING>", "upper"},
  };
  for (const row& r : rows) {
    // Each element is read as the value of key k, so the list has one node whose text shows the
    // decoding.
    const kvlist l = parse_ok(wrap_dict("<key>k</key>" + std::string(r.element)));
    ASSERT_EQ(l.size(), 1u) << r.element;
    EXPECT_EQ(l.nth(0)->text(), r.text) << r.element;
  }
}

TEST(PlistRead, EscapedTextWritesBackAsItWasRead) {
  const std::string doc = wrap_dict("<key>k</key><string>AT&amp;T &lt;x&gt;</string>");
  // Decoding on read and escaping on write undo each other, so the flat output matches the input
  // byte for byte.
  EXPECT_EQ(te_kvlist_to_xml_string(parse_ok(doc), false, true, false, 0), doc);
}

TEST(PlistRead, TypedValues) {
  test::scoped_tz tz("UTC");
  // The UTC zone makes the Z date read back with unchanged fields.
  const kvlist l = parse_ok(
      wrap_dict("<key>i</key><integer>12abc</integer><key>neg</key><integer>-7</integer>"
                "<key>big</key><integer>99999999999</integer><key>none</key><integer></integer>"
                "<key>t</key><true/><key>f</key><false/><key>r</key><real>2.50</real>"
                "<key>d</key><date>2024-02-29T23:59:58Z</date><key>day</key><date>2024-02-29</date>"
                "<key>bin</key><data>AAEC\n\tAwQ=</data>"));
  // An integer takes its leading digits, so "12abc" gives 12. A value too large is clamped to
  // 2147483647, and an empty element gives 0.
  EXPECT_EQ(l.get("i")->integer(), 12);
  EXPECT_EQ(l.get("neg")->integer(), -7);
  EXPECT_EQ(l.get("big")->integer(), 2147483647);
  EXPECT_EQ(l.get("none")->integer(), 0);
  EXPECT_EQ(l.get("t")->type, KV_TRUE);
  // True and false keep their own types but read as 1 and 0 through integer(); a real is kept as
  // its text.
  EXPECT_EQ(l.get("t")->integer(), 1);
  EXPECT_EQ(l.get("f")->integer(), 0);
  EXPECT_EQ(l.get("r")->text(), "2.50");
  EXPECT_EQ(abbr_time_to_hex_string(l.get("d")->date_local()), abbr_time_to_hex_string([] {
              abbrtime t;
              t.year = 2024, t.month = 2, t.day = 29, t.hour = 23, t.minute = 59, t.second = 58;
              return t;
            }()));
  // Only a day: the current time stands.
  const abbrtime day = l.get("day")->date_local();
  // A date with no time part is read as the current time, so the test allows 5 seconds of drift.
  const std::time_t read = abbr_time_to_epoch_seconds(&day);
  EXPECT_LE(std::abs(read - std::time(nullptr)), 5);
  EXPECT_EQ(l.get("bin")->type, KV_DATA);
  // Data is not base64-decoded or trimmed; the whitespace inside it is kept.
  EXPECT_EQ(l.get("bin")->text(), "AAEC\n\tAwQ=") << "data stays as found";
}

TEST(PlistRead, DuplicateKeyKeepsFirstPlaceAndLastValue) {
  // The later LABEL overwrites the first node's value, but the node keeps position 0 and its
  // original lowercase key.
  const kvlist l =
      parse_ok(wrap_dict("<key>label</key><string>one</string><key>x</key><integer>1</integer>"
                         "<key>LABEL</key><string>two</string>"));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l.nth(0)->key, "label");
  EXPECT_EQ(l.nth(0)->text(), "two");
}

TEST(PlistRead, Arrays) {
  // Every array shape meets the reader here: empty in both forms, values holding a nested array
  // and a stray key, dictionaries with one empty, and an empty dict.
  const kvlist l = parse_ok(wrap_dict(
      "<key>e1</key><array></array><key>e2</key><array/>"
      "<key>vals</key><array><string>a</string><array><dict><key>z</key><true/></dict></array>"
      "<key>stray</key><integer>3</integer></array>"
      "<key>dicts</key><array><dict/><dict><key>n</key><integer>1</integer></dict></array>"
      "<key>d</key><dict/>"));
  for (const char* key : {"e1", "e2"}) {
    EXPECT_EQ(l.get(key)->type, KV_EMPTY_ARRAY) << key;
    // Both empty forms hold no value at all, only the KV_EMPTY_ARRAY type.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(l.get(key)->value));
  }
  ASSERT_EQ(l.get("vals")->type, KV_VALUE_ARRAY);
  const kvlist& vals = l.get("vals")->dict();
  // Of the four children, the string and the integer are kept; the string has an empty key, and
  // the integer keeps its value although a stray key came before it.
  ASSERT_EQ(vals.size(), 2u) << "a nested array and a stray key are passed over";
  EXPECT_EQ(vals.nth(0)->key, "");
  EXPECT_EQ(vals.nth(1)->integer(), 3);
  ASSERT_EQ(l.get("dicts")->type, KV_DICT_ARRAY);
  EXPECT_EQ(l.get("dicts")->dicts().size(), 1u) << "a dictionary without members is dropped";
  EXPECT_EQ(l.get("d")->type, KV_DICT);
  // The 47 characters cover the two empty arrays written back as <array/> and the start of the
  // next key.
  EXPECT_EQ(te_kvlist_to_xml_string(l, false, false, false, 0).substr(0, 47),
            "<key>e1</key><array/><key>e2</key><array/><key>");
}

TEST(PlistRead, TheFirstDictionaryIsTheDocumentAndNothingAfterItIsRead) {
  // Content before the first dict is skipped, and everything after its close is never read,
  // including the unterminated tag at the end.
  const kvlist l = parse_ok(
      "<plist version=\"1.0\"><string>before</string><dict><key>a</key><string>1</string>"
      "</dict><dict><key>b</key></dict><bogus");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l.get("a")->text(), "1");
  // A plist with no dict reads as an empty list, without failing.
  EXPECT_TRUE(parse_ok("<plist version=\"1.0\"></plist>").empty());
}

TEST(PlistRead, Headers) {
  const std::string body = "\n<dict><key>a</key><integer>1</integer></dict>\n</plist>\n";
  const std::string plain =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
  struct row {
    std::string text;
    bool accepted;
  };
  std::string crlf = plain;
  // Stepping two past each replacement skips the inserted \r\n, so the same line feed is not found
  // again.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.replace(at, 1, "\r\n");
  std::string cr = plain;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string computer = plain;
  // Swaps the seven characters of "Apple//" for the longer DTD identifier, which must also pass.
  computer.replace(computer.find("Apple//"), 7, "Apple Computer//");
  std::string blank = plain;
  // A space before the plist tag makes the header fail, so the check is exact rather than tolerant
  // of whitespace.
  blank.insert(blank.rfind("<plist"), " ");
  std::string upper = plain;
  // Upper-cases the five characters of the plist tag name; the check accepts that.
  upper.replace(upper.find("plist version"), 5, "PLIST");
  const row rows[] = {
      {plain, true},
      {crlf, true},
      {cr, true},
      {computer, true},
      {"\xEF\xBB\xBF" + plain, true},
      {std::string(te_plist_header()), true},
      {upper, true},
      {blank, false},
      {plain.substr(1), false},
      {"", false},
  };
  for (const row& r : rows) {
    std::size_t length = 0;
    EXPECT_EQ(is_te_file_based_on_header_contents(r.text + body, &length), r.accepted) << r.text;
    kvlist out;
    std::string err;
    // The true argument asks for the header check; a rejected header gives the fixed message and
    // no list.
    EXPECT_EQ(te_importer_handle_snippet_file_data(r.text + body, true, &out, &err), r.accepted)
        << err;
    if (r.accepted) {
      EXPECT_EQ(out.get("a")->integer(), 1);
    } else {
      EXPECT_EQ(err, "Header validation failed.");
    }
  }
}

TEST(PlistRead, BrokenInputGivesOneMessageWithTheLineAndNoList) {
  struct row {
    std::string_view text;
    std::string_view error;
  };
  // The reader reports only the first problem, as "Line N: " and a message. A long unknown element
  // name is cut short with "...". Malformed XML gives the parser's own wording.
  const row rows[] = {
      {"<dict>\n<key>a</key>\n<foo>1</foo></dict>", "Line 3: Unknown element <foo> found."},
      {"<dict><key>a</key><averyveryverylongelementname/></dict>",
       "Line 1: Unknown element <averyveryverylongel... found."},
      {"<dict><dict></dict></dict>", "Line 1: Expected element type 2, instead got 10."},
      {"<dict><string>a</string></dict>", "Line 1: Expected element type 2, instead got 4."},
      {"<dict><key>a</key>\n</dict>",
       "Line 2: Expected data element after <key> but found nothing (10)."},
      {"<dict><key>a</key><key>b</key></dict>",
       "Line 1: Found unknown element type 2 below <key>."},
      {"<dict><key>a</key><array><string>x</string><dict><key>b</key><true/></dict></array></dict>",
       "Line 1: Mixed array found (dict instead of data)."},
      {"<dict><key>a</key><array><dict><key>b</key><true/></dict><integer>1</integer></array></"
       "dict>",
       "Line 1: Mixed array found (data 7 instead of dict)."},
      {"<dict><key>a</key><string>x<b/></string></dict>",
       "Line 1: Element <b> found inside <string>."},
      {"<dict><key>a</key>\n<string>x</dict>", "Line 2: mismatched tag"},
      {"<dict><key>a</key><string>x", "Line 1: no element found"},
      {"<dict><key>a&b</key><true/></dict>", "Line 1: not well-formed (invalid token)"},
  };
  for (const row& r : rows) {
    kvlist out;
    // A stale entry proves that a failed read empties the list it was given rather than leaving
    // old content.
    out.set_string("stale", "x");
    std::string err;
    EXPECT_FALSE(te_importer_handle_snippet_file_data(r.text, false, &out, &err)) << r.text;
    EXPECT_EQ(err, r.error) << r.text;
    EXPECT_TRUE(out.empty()) << r.text;
  }
}

TEST(PlistRead, DeepNestingIsRefused) {
  std::string doc;
  // 100000 unclosed nested dicts must be refused with a message before the depth runs out.
  for (int i = 0; i < 100000; ++i) doc += "<dict><key>k</key>";
  kvlist out;
  std::string err;
  EXPECT_FALSE(te_importer_handle_snippet_file_data(doc, false, &out, &err));
  EXPECT_EQ(err, "Line 1: Dictionaries and arrays nested too deeply.");
}

TEST(PlistFiles, DamagedFilesNameTheFileAndTheLine) {
  struct row {
    const char* name;
    std::string error;  // after "PATH, line "
  };
  // Errors read from a file name the path before ", line " and the number; a header failure uses
  // ": " with no line, and a missing file names the file.
  const row rows[] = {
      {"damaged_unknown_element.textexpander", "8: Unknown element <color> found."},
      {"damaged_key_without_value.textexpander",
       "12: Expected data element after <key> but found nothing (10)."},
      {"damaged_truncated.textexpander", "34: no element found"},
  };
  for (const row& r : rows) {
    kvlist out;
    std::string err;
    EXPECT_FALSE(te_read_plist_file(fixture_path(r.name), &out, &err));
    EXPECT_EQ(err, fixture_path(r.name) + ", line " + r.error);
    EXPECT_TRUE(out.empty());
  }
  kvlist out;
  std::string err;
  EXPECT_FALSE(te_read_plist_file(fixture_path("damaged_no_header.textexpander"), &out, &err));
  EXPECT_EQ(err, fixture_path("damaged_no_header.textexpander") + ": Header validation failed.");
  EXPECT_FALSE(te_read_plist_file(fixture_path("missing.textexpander"), &out, &err));
  EXPECT_NE(err.find("missing.textexpander"), std::string::npos) << err;
}

// Every prefix of a file either fails with no list or, once the whole dictionary is
// there, gives all of it: never a part presented as whole.
TEST(PlistFiles, EveryPrefixGivesAllOrNothing) {
  const std::string whole = fixture("Greetings.textexpander");
  const kvlist full = parse_ok(whole, true);
  ASSERT_FALSE(full.empty());
  // The +7 is the length of "</dict>", so dict_end is the first prefix length that holds the whole
  // top dictionary.
  const std::size_t dict_end = whole.rfind("</dict>") + 7;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    kvlist out;
    std::string err;
    const bool ok = te_importer_handle_snippet_file_data(std::string_view(whole).substr(0, n), true,
                                                         &out, &err);
    // From dict_end on, the trailing "</plist>" is not needed: the prefix already gives the full
    // list.
    if (n >= dict_end) {
      EXPECT_TRUE(ok) << n << ": " << err;
      EXPECT_EQ(out, full) << n;
    } else {
      // Every shorter prefix, even one cut inside a tag, must fail with a message and an empty
      // list.
      EXPECT_FALSE(ok) << n;
      EXPECT_TRUE(out.empty()) << n;
      EXPECT_FALSE(err.empty()) << n;
    }
  }
}

TEST(PlistFiles, RoundTrips) {
  test::scoped_tz tz("Europe/Berlin");
  for (const char* name : {"Settings.textexpander", "Greetings.textexpander"}) {
    kvlist first;
    std::string err;
    ASSERT_TRUE(te_read_plist_file(fixture_path(name), &first, &err)) << err;
    // Reading, writing and reading again must give an equal list, and writing that list must give
    // the same bytes.
    const std::string written = te_plist_document(first);
    const kvlist second = parse_ok(written, true);
    EXPECT_EQ(dump(second), dump(first)) << name;
    EXPECT_EQ(second, first) << name;
    EXPECT_EQ(te_plist_document(second), written)
        << name << ": a file we wrote writes back the same";
  }
}

// A date in the hour that a daylight-saving change repeats reads and writes back unchanged.
TEST(PlistFiles, DatesSurviveTheRepeatedHour) {
  test::scoped_tz tz("Europe/Berlin");
  // On 27 October 2024 Berlin leaves summer time at 01:00 UTC, so both dates fall at 02:30 local
  // time. They must still write back as two distinct, unchanged UTC values.
  const std::string doc = wrap_dict(
      "<key>d</key><date>2024-10-27T00:30:00Z</date><key>e</key>"
      "<date>2024-10-27T01:30:00Z</date>");
  EXPECT_EQ(te_kvlist_to_xml_string(parse_ok(doc), false, true, false, 0), doc);
}

}  // namespace
}  // namespace quillo
