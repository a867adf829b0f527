/*
 * Parses property-list XML with expat into a kvlist. te_importer_handle_snippet_file_data cleans
 * the bytes, swaps the ESC reference for a carrier reference, and feeds them to an expat parser
 * whose three callbacks forward to a reader. The reader keeps a stack of frames, one per open dict
 * or array, and hands each finished value to the frame below. The text of a key or scalar element
 * collects in the reader until its end tag, when it is typed and attached. The first error, or the
 * close of the first dictionary, stops the parser; the caller then reads failed, root_done and
 * result to decide the outcome.
 */
#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "abbr/abbr_file.h"
#include "te/plist.h"
#include "util/die.h"
#include "util/files.h"
#include "util/strings.h"

namespace quillo {

namespace {

// In property-list text "&#33;" stands for ESC, which XML cannot hold. It is carried
// through the parser as this noncharacter and turned into ESC in the text.
constexpr std::string_view k_esc_reference = "&#33;";
// Before parsing, each ESC reference is rewritten to this one; end() then replaces the character
// expat yields for it, held as k_esc_carrier, with ESC.
constexpr std::string_view k_esc_carrier_reference = "&#xFDD0;";
constexpr std::string_view k_esc_carrier = "\xEF\xB7\x90";

// Maps an element name, compared ASCII case-insensitively, to its type code. "array" gives
// KV_EMPTY_ARRAY whatever its content, and "plist" or any other name gives KV_UNKNOWN_ELEMENT.
int element_type(std::string_view name) {
  static constexpr std::pair<std::string_view, int> k_names[] = {
      {"key", KV_KEY},     {"array", KV_EMPTY_ARRAY}, {"data", KV_DATA},
      {"date", KV_DATE},   {"integer", KV_INTEGER},   {"string", KV_STRING},
      {"real", KV_REAL},   {"dict", KV_DICT_ELEMENT}, {"true", KV_TRUE},
      {"false", KV_FALSE},
  };
  for (const auto& [n, type] : k_names)
    if (str_iequal(n, name)) return type;
  return KV_UNKNOWN_ELEMENT;
}

// These are the element kinds whose value is their text (or nothing, for true and false); start()
// reads them through begin_text and opens no frame.
bool is_scalar(int type) {
  return type == KV_DATA || type == KV_DATE || type == KV_INTEGER || type == KV_STRING ||
         type == KV_REAL || type == KV_TRUE || type == KV_FALSE;
}

// atoi, with a value beyond 32 bits held at the nearest end.
std::int32_t decimal(const std::string& text) {
  errno = 0;
  // strtoll stops at the first non-digit, so "12abc" gives 12 and text with no number gives 0. A
  // value beyond long long saturates before the clamp, and "5000000000" ends as 2147483647.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Current time as UTC fields; typed_value falls back to it when a date's text cannot be read.
abbrtime utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return abbrtime_from_tm(tm);
}

// Turns an element's collected text into a node of its type: integers go through decimal, and true
// and false ignore their text. Dates are parsed as UTC. String, data and real stay as text and
// keep their own type code. The key is filled in later by add_to_parent.
kv_node typed_value(std::string key, int type, std::string text) {
  switch (type) {
    case KV_INTEGER:
      return kv_node::make_integer(std::move(key), decimal(text));
    case KV_TRUE:
      return kv_node::make_boolean(std::move(key), true);
    case KV_FALSE:
      return kv_node::make_boolean(std::move(key), false);
    case KV_DATE: {
      abbrtime t;
      // A date missing any of its six fields is read as the moment of reading, so the node still
      // holds a time.
      if (!te_date_string_to_abbrtime(text, &t)) t = utc_now();
      return kv_node::make_date(std::move(key), t);
    }
    default:
      return kv_node::make_string(std::move(key), std::move(text), type);
  }
}

// Lists free and copy themselves recursively; no property list comes near this, a hostile
// one would exhaust the stack.
constexpr std::size_t k_max_depth = 256;

// One open container. A DICT frame collects members in dict and pairs each key with the next
// value. An ARRAY frame collects either plain values in dict (keys empty) or dictionaries in
// dicts; start() refuses to mix the two.
struct frame {
  enum kind_t { DICT, ARRAY } kind = DICT;
  kvlist dict;                // DICT: members; ARRAY: plain values
  std::vector<kvlist> dicts;  // ARRAY of dictionaries
  bool have_key = false;      // DICT: a key waits for its value
  std::string key;
};

struct reader {
  XML_Parser parser = nullptr;
  std::vector<frame> frames;
  bool root_done = false;
  kvlist result;

  // The text of a key or scalar element being read.
  bool in_text = false;
  // KV_KEY or a scalar type; in end() it decides whether the text becomes the frame's pending key
  // or a value.
  int text_type = 0;
  std::string text;
  std::string text_element;

  int skip_depth = 0;  // inside a nested array of an array, or a stray key: ignored whole

  bool failed = false;
  std::string error;
  unsigned long error_line = 0;

  // Keeps only the first message and its line, then stops the parser for good; from then on the
  // callbacks see failed and do nothing.
  void fail(std::string message) {
    if (failed) return;
    failed = true;
    error = std::move(message);
    error_line = XML_GetCurrentLineNumber(parser);
    XML_StopParser(parser, XML_FALSE);
  }

  // In a DICT frame the value takes the pending key and clears it, so the next element must be a
  // key again. In an ARRAY frame duplicates are allowed: every key is empty, and append would
  // otherwise keep replacing the first node.
  void add_to_parent(kv_node node) {
    if (frames.empty()) return;
    frame& f = frames.back();
    if (f.kind == frame::DICT) {
      node.key = std::move(f.key);
      f.have_key = false;
      f.key.clear();
      f.dict.append(std::move(node));  // a repeated key keeps its place, takes the last value
    } else {
      node.key.clear();
      f.dict.append(std::move(node), true);
    }
  }

  void start(const char* name_z) {
    // Inside skipped content only nesting is counted, so the end tag that brings skip_depth back
    // to 0 is the skipped element's own.
    if (skip_depth > 0) {
      ++skip_depth;
      return;
    }
    const std::string_view name(name_z);
    const int type = element_type(name);
    // Key and scalar elements hold only text; any child element is an error.
    if (in_text) {
      fail("Element <" + std::string(name) + "> found inside <" + text_element + ">.");
      return;
    }
    if (type == KV_UNKNOWN_ELEMENT) {
      // The document element of a whole file is the one unknown name that belongs.
      if (str_iequal(name, "plist") && frames.empty()) return;
      std::string tag = "<" + std::string(name) + ">";
      // Long names are shortened for the message: a tag of 21 or more characters keeps its first
      // 20 and gains "...".
      if (tag.size() >= 21) tag = tag.substr(0, 20) + "...";
      fail("Unknown element " + tag + " found.");
      return;
    }
    // Only new containers count against the limit; frames.size() is the current nesting of open
    // dicts and arrays.
    if (frames.size() >= k_max_depth && (type == KV_DICT_ELEMENT || type == KV_EMPTY_ARRAY)) {
      fail("Dictionaries and arrays nested too deeply.");
      return;
    }
    // Before the root, elements other than dict open nothing. Their text is not collected, and
    // their end tags reach end() with frames empty, where they are passed by.
    if (frames.empty()) {
      // The first dictionary is the document; other elements before it are passed by.
      if (type == KV_DICT_ELEMENT) frames.push_back(frame{});
      return;
    }
    frame& f = frames.back();
    // A dictionary alternates key and value, so with no key pending only <key> is allowed.
    if (f.kind == frame::DICT && !f.have_key) {
      if (type != KV_KEY) {
        fail("Expected element type 2, instead got " + std::to_string(type) + ".");
        return;
      }
      begin_text(type, name);
      return;
    }
    if (f.kind == frame::DICT) {
      if (type == KV_DICT_ELEMENT) {
        frames.push_back(frame{});
      } else if (type == KV_EMPTY_ARRAY) {
        // An array frame starts with no content; its first value decides whether it holds plain
        // values or dictionaries.
        frames.push_back(frame{frame::ARRAY, {}, {}, false, {}});
      } else if (is_scalar(type)) {
        begin_text(type, name);
      } else {
        fail("Found unknown element type " + std::to_string(type) + " below <key>.");
      }
      return;
    }
    // In an array.
    if (type == KV_DICT_ELEMENT) {
      // An array that already has plain values cannot take a dictionary, and below, one with
      // dictionaries cannot take a plain value.
      if (!f.dict.empty()) {
        fail("Mixed array found (dict instead of data).");
        return;
      }
      frames.push_back(frame{});
    } else if (is_scalar(type)) {
      if (!f.dicts.empty()) {
        fail("Mixed array found (data " + std::to_string(type) + " instead of dict).");
        return;
      }
      begin_text(type, name);
    } else {
      // The value 1 counts this element itself, so its end tag returns the reader to the array.
      skip_depth = 1;  // a nested array's content, or a stray key
    }
  }

  void begin_text(int type, std::string_view name) {
    in_text = true;
    text_type = type;
    text.clear();
    text_element = std::string(name);
  }

  void end(const char* /*name*/) {
    if (skip_depth > 0) {
      --skip_depth;
      return;
    }
    if (in_text) {
      in_text = false;
      // Expat may deliver an element's text over several character-data calls, so the carrier is
      // replaced only once all of the text has arrived.
      for (std::size_t at = 0; (at = text.find(k_esc_carrier, at)) != std::string::npos;)
        text.replace(at, k_esc_carrier.size(), "\x1b");
      // A key becomes the frame's pending key. begin_text runs with KV_KEY only in a DICT frame
      // waiting for a key, so frames.back() is that dictionary.
      if (text_type == KV_KEY) {
        frames.back().have_key = true;
        frames.back().key = std::move(text);
      } else {
        add_to_parent(typed_value({}, text_type, std::move(text)));
      }
      text.clear();
      return;
    }
    if (frames.empty()) return;  // the plist element, or one passed by before the root
    frame done = std::move(frames.back());
    frames.pop_back();
    if (done.kind == frame::DICT) {
      // A dictionary that ends right after a key has no value for that key.
      if (done.have_key) {
        fail("Expected data element after <key> but found nothing (" +
             std::to_string(KV_DICT_ELEMENT) + ").");
        return;
      }
      // The root dictionary becomes the result. Stopping here means anything after it, even
      // malformed text, is never parsed.
      if (frames.empty()) {
        result = std::move(done.dict);
        root_done = true;
        XML_StopParser(parser, XML_FALSE);  // nothing after the dictionary is read
        return;
      }
      if (frames.back().kind == frame::ARRAY) {
        // Empty dictionaries inside an array of dictionaries are dropped.
        if (!done.dict.empty()) frames.back().dicts.push_back(std::move(done.dict));
        return;
      }
      add_to_parent(kv_node::make_dict({}, std::move(done.dict)));
      return;
    }
    // A closed array becomes a value array, an array of dictionaries or, with no content, an
    // empty-array node. add_to_parent gives it its key.
    if (!done.dict.empty())
      add_to_parent(kv_node::make_values({}, std::move(done.dict)));
    else if (!done.dicts.empty())
      add_to_parent(kv_node::make_dicts({}, std::move(done.dicts)));
    else
      add_to_parent(kv_node{{}, KV_EMPTY_ARRAY, std::monostate{}});
  }

  void characters(const char* s, int len) {
    // Text outside a key or scalar element, such as whitespace between elements, is dropped.
    if (in_text && skip_depth == 0 && len > 0) text.append(s, static_cast<std::size_t>(len));
  }
};

// Expat may still deliver events after XML_StopParser, so each callback forwards to the reader
// only while it has neither failed nor finished the root.
extern "C" void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& r = *static_cast<reader*>(data);
  if (!r.failed && !r.root_done) r.start(name);
}
extern "C" void XMLCALL on_end(void* data, const XML_Char* name) {
  auto& r = *static_cast<reader*>(data);
  if (!r.failed && !r.root_done) r.end(name);
}
extern "C" void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& r = *static_cast<reader*>(data);
  if (!r.failed && !r.root_done) r.characters(s, len);
}

std::string located(std::string_view source_name, unsigned long line, const std::string& msg) {
  std::string out;
  if (!source_name.empty()) {
    out += source_name;
    out += ", line ";
  } else {
    out += "Line ";
  }
  out += std::to_string(line);
  out += ": ";
  out += msg;
  return out;
}

// Each of these two public identifiers is combined with each of the three line separators, giving
// six accepted headers.
constexpr std::string_view k_public_ids[] = {"-//Apple//DTD PLIST 1.0//EN",
                                             "-//Apple Computer//DTD PLIST 1.0//EN"};
constexpr std::string_view k_separators[] = {"\n", "\r\n", "\r"};

std::string header_with(std::string_view public_id, std::string_view sep) {
  std::string h = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  h += sep;
  h += "<!DOCTYPE plist PUBLIC \"";
  h += public_id;
  h += "\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
  h += sep;
  h += "<plist version=\"1.0\">";
  return h;
}

const std::vector<std::string>& accepted_headers() {
  static const std::vector<std::string> headers = [] {
    std::vector<std::string> h;
    for (const std::string_view sep : k_separators)
      for (const std::string_view id : k_public_ids) h.push_back(header_with(id, sep));
    return h;
  }();
  return headers;
}

}  // namespace

// Reads six numbers, each ended by its separator, matched case-insensitively. For example,
// "2021-03-04T05:06:07Z" gives 2021, 3, 4, 5, 6 and 7. "2021-03" fails, because no separator
// follows the month and the text ends before the day.
bool te_date_string_to_abbrtime(std::string_view text, abbrtime* out_utc) {
  static constexpr char k_ends[] = {'-', '-', 'T', ':', ':', 'Z'};
  long long fields[6] = {};
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t end = pos;
    while (end < text.size() && ascii_tolower(text[end]) != ascii_tolower(k_ends[i])) ++end;
    if (end == pos) return false;  // empty or missing field
    // Running out of text is allowed only for the seconds, so the closing Z is optional.
    if (end == text.size() && i < 5) return false;
    const std::string field(text.substr(pos, end - pos));
    // strtoll reads only the leading number of the field, so "07x" reads as 7 and "ab" as 0.
    fields[i] = std::strtoll(field.c_str(), nullptr, 10);
    pos = end + 1;
  }
  // Fields out of range are carried over as the calendar does (a 13th month is January).
  std::tm tm{};
  // Clamping keeps the int fields of tm from overflowing before timegm normalizes them.
  auto clamp_int = [](long long v) {
    return static_cast<int>(std::clamp<long long>(v, -100000, 100000));
  };
  tm.tm_year = clamp_int(fields[0]) - 1900;
  tm.tm_mon = clamp_int(fields[1]) - 1;
  tm.tm_mday = clamp_int(fields[2]);
  tm.tm_hour = clamp_int(fields[3]);
  tm.tm_min = clamp_int(fields[4]);
  tm.tm_sec = clamp_int(fields[5]);
  // timegm treats tm as UTC and normalizes it, and gmtime_r gives back the carried-over fields.
  // Years outside 0 to 65535 after that are refused.
  const std::time_t seconds = timegm(&tm);
  std::tm norm{};
  if (seconds == -1 || !gmtime_r(&seconds, &norm) || norm.tm_year + 1900 < 0 ||
      norm.tm_year + 1900 > 65535)
    return false;
  *out_utc = abbrtime_from_tm(norm);
  return true;
}

bool is_te_file_based_on_header_contents(std::string_view bytes, std::size_t* header_length) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  for (const std::string& h : accepted_headers())
    if (bytes.size() >= h.size() && str_iequal(bytes.substr(0, h.size()), h)) {
      if (header_length) *header_length = h.size();
      return true;
    }
  return false;
}

bool is_te_file_based_on_header(const std::string& path, std::size_t* header_length) {
  unique_file fp = open_for_reading(path, nullptr);
  if (!fp) return false;
  std::size_t longest = 0;
  for (const std::string& h : accepted_headers()) longest = std::max(longest, h.size());
  // Room for the longest header after a three-byte mark; a shorter file is checked with whatever
  // was read.
  std::string head(longest + 4, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), fp.get()));
  return is_te_file_based_on_header_contents(head, header_length);
}

bool te_importer_handle_snippet_file_data(std::string_view bytes, bool check_header, kvlist* out,
                                          std::string* err, std::string_view source_name) {
  *out = kvlist{};
  const auto failure = [&](std::string message) {
    if (err) *err = std::move(message);
    return false;
  };
  if (check_header && !is_te_file_based_on_header_contents(bytes, nullptr)) {
    if (source_name.empty()) return failure("Header validation failed.");
    return failure(std::string(source_name) + ": Header validation failed.");
  }
  // Made safe for the parser as the library file is: ESC becomes "&#33;", bytes that are
  // not UTF-8 become U+FFFD and characters XML forbids go.
  std::string text = abbrld_get_buf_to_pass_to_parser(bytes);
  // Swapping the references keeps the parser from turning them into the character they name.
  if (text.find(k_esc_reference) != std::string::npos)
    text = substitute_str(text, k_esc_reference, k_esc_carrier_reference, true);

  struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };
  // die() ends the program when no parser can be made; the unique_ptr frees the parser on every
  // return.
  std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreate("UTF-8"));
  if (!parser) die();
  reader r;
  r.parser = parser.get();
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);

  std::string_view rest = text;
  XML_Status status = XML_STATUS_OK;
  do {
    // XML_Parse takes an int length, so input beyond INT_MAX bytes goes in several pieces, the
    // last flagged final. A stop from the reader makes XML_Parse fail, which ends the loop.
    const std::size_t piece = std::min<std::size_t>(rest.size(), INT_MAX);
    const bool last = piece == rest.size();
    status = XML_Parse(parser.get(), rest.data(), static_cast<int>(piece), last ? 1 : 0);
    rest.remove_prefix(piece);
  } while (status == XML_STATUS_OK && !rest.empty());

  // The reader is checked before status: a stopped parser reports an error, so status alone would
  // turn a completed root into a failure.
  if (r.failed) return failure(located(source_name, r.error_line, r.error));
  if (r.root_done) {
    *out = std::move(r.result);
    return true;
  }
  // A syntax error that expat found before any root dictionary closed.
  if (status == XML_STATUS_ERROR)
    return failure(located(source_name, XML_GetCurrentLineNumber(parser.get()),
                           XML_ErrorString(XML_GetErrorCode(parser.get()))));
  // A well-formed document without a dictionary holds nothing.
  return true;
}

bool te_read_plist_file(const std::string& path, kvlist* out, std::string* err) {
  std::string bytes;
  if (!read_entire_file(path, &bytes, err)) {
    *out = kvlist{};
    return false;
  }
  // The header is required here, and the path names the file in every message.
  return te_importer_handle_snippet_file_data(bytes, true, out, err, path);
}

}  // namespace quillo
