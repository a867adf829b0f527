/*
 * Writes kvlists as property-list XML text. te_kvlist_value_to_string writes one node. For
 * dictionaries and arrays it calls members or te_plist_to_xml_string, which call back into it one
 * level deeper, so nesting is written by mutual recursion. Every element starts with
 * line_and_indent, so a line break comes before each element and never after it. te_plist_document
 * adds the header, the outer dict and the closing lines.
 */
#include <cstdio>
#include <ctime>

#include "te/plist.h"
#include "util/strings.h"

namespace quillo {

namespace {

// With newlines false, depth still writes its tabs, only without the line break.
void line_and_indent(std::string& out, bool newlines, int depth) {
  if (newlines) out += '\n';
  if (depth > 0) out.append(static_cast<std::size_t>(depth), '\t');
}

// Depth 0 leaves every member unindented; from depth 1 on, members go one deeper, so 1 puts them
// at 2.
int member_depth(int depth) { return depth == 0 ? 0 : depth + 1; }

void element(std::string& out, std::string_view name, std::string_view escaped_text) {
  out += '<';
  out += name;
  out += '>';
  xml_append_text(out, escaped_text);
  out += "</";
  out += name;
  out += '>';
}

// The fields are written as they stand, with no zone conversion; %.4d pads with zeros, so year 7
// gives "0007".
std::string utc_date_string(const abbrtime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", int{t.year}, int{t.month},
                int{t.day}, int{t.hour}, int{t.minute}, int{t.second});
  return buf;
}

// Each node gives a key line and a value line at the same depth, or only the value line with
// values_only.
void members(std::string& out, const kvlist& list, bool values_only, bool newlines, int depth) {
  for (const kv_node& n : list) {
    if (!values_only) {
      line_and_indent(out, newlines, depth);
      // Keys are escaped too: a key holding "<" or "&" would otherwise make the file one
      // that no reader, this one included, can read back.
      element(out, "key", n.key);
    }
    te_kvlist_value_to_string(out, n, newlines, depth);
  }
}

}  // namespace

std::string_view te_plist_header() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">";
}

std::string te_htmlize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  xml_append_text(out, text);
  return out;
}

std::string te_abbrtime_to_te_date_string(const abbrtime& local) {
  abbrtime utc = local;
  abbrtime_local_to_utc(utc);
  return utc_date_string(utc);
}

// Traced: a dict holding key "k" with string "v", at depth 1 with newlines, writes
// "\n\t<dict>\n\t\t<key>k</key>\n\t\t<string>v</string>\n\t</dict>". The node's type code picks
// the element.
void te_kvlist_value_to_string(std::string& out, const kv_node& n, bool newlines, int depth) {
  line_and_indent(out, newlines, depth);
  const int inner = member_depth(depth);
  switch (n.type) {
    case KV_STRING:
      element(out, "string", n.text());
      break;
    case KV_REAL:
      element(out, "real", n.text());
      break;
    case KV_DATE:
      out += "<date>";
      // A date node holding no time writes an empty date element.
      if (std::holds_alternative<abbrtime>(n.value)) out += utc_date_string(n.date_utc());
      out += "</date>";
      break;
    case KV_INTEGER:
      out += "<integer>";
      out += std::to_string(n.integer());
      out += "</integer>";
      break;
    case KV_TRUE:
      out += "<true/>";
      break;
    case KV_FALSE:
      out += "<false/>";
      break;
    case KV_DICT:
      if (n.dict().empty()) {
        out += "<dict/>";
        break;
      }
      out += "<dict>";
      members(out, n.dict(), false, newlines, inner);
      line_and_indent(out, newlines, depth);
      out += "</dict>";
      break;
    case KV_DICT_ARRAY:
      if (n.dicts().empty()) {
        out += "<array/>";
        break;
      }
      out += "<array>";
      te_plist_to_xml_string(out, n.dicts(), newlines, inner);
      line_and_indent(out, newlines, depth);
      out += "</array>";
      break;
    case KV_VALUE_ARRAY:
      if (n.dict().empty()) {
        out += "<array/>";
        break;
      }
      out += "<array>";
      members(out, n.dict(), true, newlines, inner);
      line_and_indent(out, newlines, depth);
      out += "</array>";
      break;
    case KV_EMPTY_ARRAY:
      out += "<array/>";
      break;
    // KV_DATA, and any type not handled above, is written as a data element holding its text.
    default:
      element(out, "data", n.text());
      break;
  }
}

void te_kvlist_to_xml_string(std::string& out, const kvlist& list, bool values_only,
                             bool wrap_in_dict, bool newlines, int depth) {
  if (list.empty()) return;
  if (!wrap_in_dict) {
    members(out, list, values_only, newlines, depth);
    return;
  }
  line_and_indent(out, newlines, depth);
  out += "<dict>";
  members(out, list, values_only, newlines, member_depth(depth));
  line_and_indent(out, newlines, depth);
  out += "</dict>";
}

std::string te_kvlist_to_xml_string(const kvlist& list, bool values_only, bool wrap_in_dict,
                                    bool newlines, int depth) {
  std::string out;
  te_kvlist_to_xml_string(out, list, values_only, wrap_in_dict, newlines, depth);
  return out;
}

void te_plist_to_xml_string(std::string& out, const std::vector<kvlist>& lists, bool newlines,
                            int depth) {
  for (const kvlist& l : lists) te_kvlist_to_xml_string(out, l, false, true, newlines, depth);
}

// Depth 1 with wrap_in_dict false puts the top members one tab in, inside the dict written here.
// An empty top gives an empty dict on two lines.
std::string te_plist_document(const kvlist& top) {
  std::string out(te_plist_header());
  out += "\n<dict>";
  te_kvlist_to_xml_string(out, top, false, false, true, 1);
  out += "\n</dict>\n</plist>\n";
  return out;
}

int te_xml_name_to_te_type(std::string_view name) {
  if (str_iequal(name, "textexpander")) return 0;
  if (str_iequal(name, "textexpanderBS")) return 1;
  if (str_iequal(name, "textexpanderSG")) return 2;
  if (str_iequal(name, "textexpanderFBS")) return 3;
  return -1;
}

}  // namespace quillo
