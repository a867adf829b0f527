#pragma once
// Property-list XML (plist version 1.0) to and from kvlists: the writer gives the same bytes
// as the Windows edition for the same content; the reader takes any property-list document,
// or a bare <dict> element, and never hands back part of a list.

#include <cstddef>
#include <string>
#include <string_view>

#include "te/kvlist.h"

namespace quillo {

// The header the settings and group files are written with, through "<plist version=\"1.0\">".
std::string_view te_plist_header();

// Escapes "&", "<" and ">" for element text.
std::string te_htmlize(std::string_view text);
// "%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ" of a local time, converted to UTC.
std::string te_abbrtime_to_te_date_string(const abbrtime& local);
// The UTC time written in text; false (and out untouched) unless all six fields are there.
bool te_date_string_to_abbrtime(std::string_view text, abbrtime* out_utc);

// Property-list text of the members of list. Depth d indents with d tabs; members of a
// container stand one deeper, except at depth 0, which has no indentation anywhere.
// with wrap_in_dict the members stand inside <dict> ... </dict>; values_only leaves out the
// <key> elements. An empty list writes nothing.
void te_kvlist_to_xml_string(std::string& out, const kvlist& list, bool values_only,
                             bool wrap_in_dict, bool newlines, int depth);
std::string te_kvlist_to_xml_string(const kvlist& list, bool values_only, bool wrap_in_dict,
                                    bool newlines, int depth);
// One value, preceded by the line break and indentation of its depth.
void te_kvlist_value_to_string(std::string& out, const kv_node& node, bool newlines, int depth);
// Each list written as a wrapped dictionary.
void te_plist_to_xml_string(std::string& out, const std::vector<kvlist>& lists, bool newlines,
                            int depth);

// A whole property-list file holding top as its dictionary, laid out as the settings and
// group files are: the header, then the members at depth 1.
std::string te_plist_document(const kvlist& top);

// Whether bytes start (after an optional UTF-8 byte-order mark) with one of the accepted
// property-list headers; header_length receives the matching header's length.
bool is_te_file_based_on_header_contents(std::string_view bytes, std::size_t* header_length);
bool is_te_file_based_on_header(const std::string& path, std::size_t* header_length);

// Reads a property-list document (with check_header, it must start with an accepted
// header) or a bare <dict> element into out: the first dictionary, typed (dates, integers,
// booleans converted). Nothing after that dictionary is read. On failure out is left empty
// and err receives one message, which names source_name (when given) and the line.
bool te_importer_handle_snippet_file_data(std::string_view bytes, bool check_header, kvlist* out,
                                          std::string* err, std::string_view source_name = {});
// The same for a file; messages name the file.
bool te_read_plist_file(const std::string& path, kvlist* out, std::string* err);

// "textexpander" 0, "textexpanderBS" 1, "textexpanderSG" 2, "textexpanderFBS" 3, else -1.
int te_xml_name_to_te_type(std::string_view name);

}  // namespace quillo
