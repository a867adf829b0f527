#include <expat.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "abbr/abbr_file.h"
#include "abbr/abbr_file_p.h"
#include "abbr/abbr_p.h"
#include "prefs/prefs.h"
#include "util/die.h"
#include "util/files.h"
#include "util/hook_msg.h"
#include "util/message.h"
#include "util/strings.h"
#include "util/utf.h"

namespace quillo {

namespace {

// Kinds of embedded TextExpander blocks, as bits so that the two that end each other's
// blocks can be tested together.
enum te_block : unsigned {
  TE_NONE = 0,
  TE_GROUP_OR_SNIPPET = 1,  // "textexpander"
  TE_GROUPFILE = 2,         // "textexpanderSG"
  TE_SPECIFIC = 4,          // "textexpanderBS"
  TE_FOLDER_SPECIFIC = 8,   // "textexpanderFBS"
};

te_block te_block_of(std::string_view name) {
  if (str_iequal(name, "textexpander")) return TE_GROUP_OR_SNIPPET;
  if (str_iequal(name, "textexpanderSG")) return TE_GROUPFILE;
  if (str_iequal(name, "textexpanderBS")) return TE_SPECIFIC;
  if (str_iequal(name, "textexpanderFBS")) return TE_FOLDER_SPECIFIC;
  return TE_NONE;
}

bool ends_block(te_block open, te_block closing) {
  if (open == closing) return true;
  const unsigned either = TE_SPECIFIC | TE_FOLDER_SPECIFIC;
  return (open & either) != 0 && (closing & either) != 0;
}

int abbrev_type_of(std::string_view name) {
  if (str_iequal(name, "a")) return ABBR_TEXT;
  if (str_iequal(name, "p")) return ABBR_PROGRAM;
  if (str_iequal(name, "w")) return ABBR_WEBSITE;
  if (str_iequal(name, "u")) return ABBR_UNSUPPORTED;
  return -1;
}

bool is_root_name(std::string_view name) {
  return str_iequal(name, "Kelvo") || str_iequal(name, "Quillo");
}

// atoi: the leading decimal number, 0 when there is none; out-of-range values clamp
// instead of being undefined.
int decimal(const char* s) {
  errno = 0;
  const long value = std::strtol(s, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Fields stored in eight bits keep the low byte, as they always have.
std::uint8_t decimal8(const char* s) { return static_cast<std::uint8_t>(decimal(s)); }

// Folder records free and copy themselves recursively, so a hostile file nesting folders
// tens of thousands deep would exhaust the stack. No library comes near this.
constexpr std::size_t k_max_folder_depth = 512;
constexpr std::string_view k_too_deep = "folders nested too deeply";

struct reader_state {
  XML_Parser parser = nullptr;
  bool main_mode = false;
  int depth = 0;
  bool skipping = false;
  int skip_depth = 0;
  bool root_seen = false;
  bool main_marker = false;
  abbrtime default_time;

  // Second mode: the tree handed to the caller.
  folder_ptr import_root;
  // Main-list mode: the new library is built here and swapped in when the parse is over, so
  // the hook thread never sees a half-read tree and is not held off during the parse.
  folder_ptr new_root;
  // Main-list mode, no root element: top-level "f" folders, added to the existing list.
  folder_list appended;

  bool collecting = false;
  te_block block = TE_NONE;
  std::size_t te_blocks_dropped = 0;
  std::string collected;
  std::string te_errors;
  kv_slot* te_target = nullptr;

  std::vector<folder*> folder_stack;
  std::vector<abbrev*> abbrev_stack;

  // An exception from a hook cannot cross expat's C frames; it waits here.
  std::exception_ptr failure;
  bool too_deep = false;
};

folder* open_folder(const reader_state& st) {
  return st.folder_stack.empty() ? nullptr : st.folder_stack.back();
}

void start_skipping(reader_state& st) {
  st.skipping = true;
  st.skip_depth = st.depth;
}

void renew_te_identities(folder& f) {
  const abbrld_hooks& hooks = abbrld_get_hooks();
  if (hooks.te_generate_new_uuid_for_folder) hooks.te_generate_new_uuid_for_folder(f);
  if (hooks.te_generate_new_uuid_for_abbrev)
    for (auto& a : f.abbrevs) hooks.te_generate_new_uuid_for_abbrev(*a);
}

void start_folder(reader_state& st, std::string_view name, const char** attribs) {
  folder* parent = open_folder(st);
  if (is_root_name(name)) {
    // A root element inside a folder would free the folder it sits in; it is a second
    // root in all but name and is skipped like one.
    if (st.root_seen || parent) {
      start_skipping(st);
      return;
    }
    st.root_seen = true;
    if (st.main_mode) {
      st.new_root = abbr_create_absolute_parent_folder();
      st.folder_stack.push_back(st.new_root.get());
    } else {
      st.import_root = abbr_create_folder_from_attribs(attribs);
      for (const char** a = attribs; a && *a; a += 2)
        if (str_iequal(*a, "m")) st.main_marker = true;
      st.folder_stack.push_back(st.import_root.get());
    }
    return;
  }
  if (st.folder_stack.size() >= k_max_folder_depth) {
    // An error rather than a silent skip, so that the main list's file is kept aside.
    st.too_deep = true;
    XML_StopParser(st.parser, XML_FALSE);
    return;
  }
  if (parent) {
    st.folder_stack.push_back(
        abbr_add_subfolder_to_folder(parent, abbr_create_folder_from_attribs(attribs)));
  } else if (st.main_mode) {
    st.appended.push_back(abbr_create_folder_from_attribs(attribs));
    st.folder_stack.push_back(st.appended.back().get());
  } else {
    start_skipping(st);  // the writer never puts a folder outside the root
  }
}

void start_te_block(reader_state& st, te_block block) {
  kv_slot* target = nullptr;
  if (!st.abbrev_stack.empty()) {
    abbrev* a = st.abbrev_stack.back();
    if (block == TE_GROUP_OR_SNIPPET) target = &a->te_snippet_kv;
    if (block == TE_SPECIFIC) target = &a->te_specific_kv;
  } else if (folder* f = open_folder(st)) {
    if (block == TE_GROUP_OR_SNIPPET) target = &f->te_group_kv;
    if (block == TE_GROUPFILE) target = &f->te_groupfile_kv;
    if (block == TE_FOLDER_SPECIFIC) target = &f->te_folder_specific_kv;
  }
  // Misplaced blocks are never written; ignoring them whole is the safe reading.
  if (!target) {
    ++st.te_blocks_dropped;
    start_skipping(st);
    return;
  }
  st.collecting = true;
  st.block = block;
  st.collected.clear();
  st.te_target = target;
}

void end_te_block(reader_state& st) {
  st.collecting = false;
  const auto& read = abbrld_get_hooks().read_te_block;
  if (!read) {  // nothing can read the block yet: keep nothing rather than guess
    ++st.te_blocks_dropped;
    return;
  }
  kv_slot parsed;
  std::string error;
  if (read(st.collected, &parsed, &error) && st.te_target) *st.te_target = std::move(parsed);
  if (!error.empty()) st.te_errors += error + "\n\n";
  st.collected.clear();
  st.te_target = nullptr;
}

void on_start(reader_state& st, const char* name_z, const char** attribs) {
  ++st.depth;
  if (st.skipping) return;
  const std::string_view name(name_z);
  if (st.collecting) {
    st.collected += '<';
    st.collected += name;
    for (const char** a = attribs; a && *a; a += 2) {
      st.collected += ' ';
      st.collected += a[0];
      st.collected += "=\"";
      st.collected += a[1];
      st.collected += '"';
    }
    st.collected += '>';
    return;
  }
  if (str_iequal(name, "f") || is_root_name(name)) {
    start_folder(st, name, attribs);
    return;
  }
  if (const int type = abbrev_type_of(name); type >= 0) {
    folder* f = open_folder(st);
    if (!f) {
      start_skipping(st);  // a record outside any folder is not kept
      return;
    }
    abbrev_ptr a =
        abbr_create_abbrev_from_attribs(static_cast<std::uint8_t>(type), attribs, st.default_time);
    st.abbrev_stack.push_back(abbr_add_abbrev_to_folder(f, std::move(a), 0));
    return;
  }
  if (const te_block block = te_block_of(name); block != TE_NONE) {
    start_te_block(st, block);
    return;
  }
  start_skipping(st);
}

void on_end(reader_state& st, const char* name_z) {
  if (st.skipping) {
    if (st.depth == st.skip_depth) st.skipping = false;
    --st.depth;
    return;
  }
  const std::string_view name(name_z);
  if (st.collecting) {
    if (ends_block(st.block, te_block_of(name))) {
      end_te_block(st);
    } else {
      st.collected += "</";
      st.collected += name;
      st.collected += '>';
    }
  } else if (str_iequal(name, "f")) {
    if (!st.main_mode && open_folder(st)) renew_te_identities(*open_folder(st));
    if (!st.folder_stack.empty()) st.folder_stack.pop_back();
  } else if (is_root_name(name)) {
    // The root stays open: anything after it still lands inside it.
    if (!st.main_mode && open_folder(st)) renew_te_identities(*open_folder(st));
  } else if (abbrev_type_of(name) >= 0) {
    if (!st.abbrev_stack.empty()) st.abbrev_stack.pop_back();
  }
  --st.depth;
}

void on_text(reader_state& st, const XML_Char* s, int len) {
  if (st.collecting && !st.skipping && len > 0)
    // TextExpander's property-list text is parsed once more: escape it for that.
    xml_append_text(st.collected, std::string_view(s, static_cast<std::size_t>(len)));
}

template <class Fn>
void guarded(void* data, Fn&& fn) {
  auto& st = *static_cast<reader_state*>(data);
  if (st.failure || st.too_deep) return;
  try {
    fn(st);
  } catch (...) {
    st.failure = std::current_exception();
    XML_StopParser(st.parser, XML_FALSE);
  }
}

extern "C" void XMLCALL start_handler(void* data, const XML_Char* name, const XML_Char** attribs) {
  guarded(data, [&](reader_state& st) { on_start(st, name, attribs); });
}

extern "C" void XMLCALL end_handler(void* data, const XML_Char* name) {
  guarded(data, [&](reader_state& st) { on_end(st, name); });
}

extern "C" void XMLCALL text_handler(void* data, const XML_Char* s, int len) {
  guarded(data, [&](reader_state& st) { on_text(st, s, len); });
}

struct parse_error {
  std::string message;
  unsigned long line = 0;
  long long byte = 0;
};

// Parses the prepared text into st. False with error filled when the XML is broken; the
// records read before the break stay in st.
bool parse(reader_state& st, std::string_view text, parse_error* error) {
  struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };
  // The file is UTF-8 whatever a declaration in it claims; the text was made valid above.
  std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreate("UTF-8"));
  if (!parser) die();
  st.parser = parser.get();
  XML_SetUserData(parser.get(), &st);
  XML_SetElementHandler(parser.get(), start_handler, end_handler);
  XML_SetCharacterDataHandler(parser.get(), text_handler);

  // One call with the whole text; only a text beyond the parser's int length is fed in
  // pieces.
  XML_Status status = XML_STATUS_OK;
  do {
    const std::size_t piece = std::min<std::size_t>(text.size(), INT_MAX);
    const bool last = piece == text.size();
    status = XML_Parse(parser.get(), text.data(), static_cast<int>(piece), last ? 1 : 0);
    text.remove_prefix(piece);
  } while (status == XML_STATUS_OK && !text.empty());
  st.parser = nullptr;
  if (st.failure) std::rethrow_exception(st.failure);
  st.folder_stack.clear();
  st.abbrev_stack.clear();
  if (status == XML_STATUS_OK) return true;
  error->message = st.too_deep ? std::string(k_too_deep)
                               : std::string(XML_ErrorString(XML_GetErrorCode(parser.get())));
  error->line = XML_GetCurrentLineNumber(parser.get());
  error->byte = XML_GetCurrentByteIndex(parser.get());
  return false;
}

// Every abbreviation without its own times gets the file's last-write time.
abbrtime default_time_of(std::FILE* fp) {
  struct stat st {};
  if (fp && ::fstat(::fileno(fp), &st) == 0) return abbrtime_from_epoch_seconds(st.st_mtime);
  return abbrtime_now();
}

bool read_all(std::FILE* fp, std::string* out, int* error) {
  out->clear();
  char buffer[65536];
  std::size_t n = 0;
  errno = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) out->append(buffer, n);
  if (std::ferror(fp)) {
    *error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

// The whole of a library file and the time its records default to; false with why.
bool read_library_file(const std::string& path, std::string* content, abbrtime* default_time,
                       std::string* why) {
  unique_file fp = open_for_reading(path, why);
  if (!fp) return false;
  int error = 0;
  if (!read_all(fp.get(), content, &error)) {
    *why = std::strerror(error);
    return false;
  }
  *default_time = default_time_of(fp.get());
  return true;
}

std::string contact() { return std::string(k_support_contact); }

// Where the text is not UTF-8. The parser gets one U+FFFD per such byte; a NUL is not
// counted here, it is one of the characters XML forbids.
void find_invalid_utf8(std::string_view text, abbrld_notes& notes) {
  std::size_t pos = 0;
  std::size_t line_start_scan = 0;
  unsigned long line = 1;
  while (pos < text.size()) {
    const gchar* end = nullptr;
    if (g_utf8_validate_len(text.data() + pos, text.size() - pos, &end)) break;
    pos = static_cast<std::size_t>(end - text.data());
    if (text[pos] != '\0') {
      line += static_cast<unsigned long>(
          std::count(text.begin() + static_cast<std::ptrdiff_t>(line_start_scan),
                     text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
      line_start_scan = pos;
      if (notes.invalid_utf8.size() < abbrld_notes::k_max_places)
        notes.invalid_utf8.push_back({line, pos, static_cast<unsigned char>(text[pos])});
      ++notes.invalid_utf8_count;
    }
    ++pos;
  }
}

// Puts what the parse produced into the main list. Returns whether the list changed.
bool install_main_list(reader_state& st) {
  if (!st.new_root && st.appended.empty()) return false;
  folder_list old;
  if (st.new_root) {
    // The caret menu points at the records about to go.
    if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
    folder_list fresh;
    fresh.push_back(std::move(st.new_root));
    abbr_main_list_guard guard;
    old.swap(folder_lst[ABBR_MAIN_LIST]);
    folder_lst[ABBR_MAIN_LIST] = std::move(fresh);
    abbr_main_list_changed();
  } else {
    abbr_main_list_guard guard;
    for (auto& f : st.appended) folder_lst[ABBR_MAIN_LIST].push_back(std::move(f));
    abbr_main_list_changed();
  }
  st.appended.clear();
  return true;
}

// Not under the lock: the hook thread takes it while it adjusts.
void tell_hook_thread_about_new_list() {
  std::optional<int> answer;
  if (const auto& tell = abbr_get_hooks().tell_hook_thread) answer = tell(HOOK_MSG_ADJUST_BUFFER);
  if (!answer)
    if (const auto& adjust = abbrld_get_hooks().adjust_key_buffer_size) adjust();
}

}  // namespace

abbrld_hooks& abbrld_get_hooks() {
  static abbrld_hooks hooks;
  return hooks;
}

std::string abbrld_get_buf_to_pass_to_parser(std::string_view file_text) {
  // A reference the parser reads back as "!", where a raw ESC would end the parse. Most
  // files hold none, and a large library is not copied once more for nothing.
  if (file_text.find('\x1b') == std::string_view::npos)
    return strip_out_invalid_xml_chars(utf8_make_valid(file_text));
  return strip_out_invalid_xml_chars(
      utf8_make_valid(substitute_str(file_text, "\x1b", "&#33;", true)));
}

folder_ptr abbr_create_folder_from_attribs(const char* const* attribs) {
  auto f = std::make_unique<folder>();
  f->uid = abbr_folder_get_uid();
  for (const char* const* a = attribs; a && a[0]; a += 2) {
    const std::string_view name(a[0]);
    const char* value = a[1] ? a[1] : "";
    if (str_iequal(name, "n"))
      f->name = value;
    else if (str_iequal(name, "t"))
      f->from_te_sync = decimal8(value);
    else if (str_iequal(name, "d"))
      f->disabled = decimal8(value);
    else if (str_iequal(name, "w"))
      f->kind = decimal8(value);
    else if (str_iequal(name, "e"))
      f->acm_hotkey_enabled = decimal8(value);
    else if (str_iequal(name, "u"))
      f->update_freq = decimal(value);
    else if (str_iequal(name, "f"))
      f->last_update_failed = decimal8(value);
    else if (str_iequal(name, "h"))
      f->acm_hotkey = value;
    else if (str_iequal(name, "s"))
      f->source = value;
    else if (str_iequal(name, "l"))
      f->last_update = abbr_time_str_to_abbrtime(value);
    else if (str_iequal(name, "m"))
      f->last_modified = abbr_time_str_to_abbrtime(value);
    else if (str_iequal(name, "c"))
      f->last_checked = abbr_time_str_to_abbrtime(value);
  }
  return f;
}

abbrev_ptr abbr_create_abbrev_from_attribs(std::uint8_t type, const char* const* attribs,
                                           const abbrtime& default_time) {
  auto a = std::make_unique<abbrev>();
  a->type = type;
  a->case_mode = CASE_ADAPT;
  a->trigger_mode = TRIGGER_IMMEDIATE;
  a->created = default_time;
  a->modified = default_time;
  a->uid = abbr_get_uid();
  for (const char* const* at = attribs; at && at[0]; at += 2) {
    const std::string_view name(at[0]);
    const char* value = at[1] ? at[1] : "";
    if (str_iequal(name, "a")) {
      a->abbrev_strings = abbr_get_lst_of_abbrevs_from_string(value);
    } else if (str_iequal(name, "d")) {
      a->description = value;
    } else if (str_iequal(name, "c")) {
      const int mode = decimal(value);
      // A negative mode is as unusable as one above 2.
      a->case_mode =
          (mode < CASE_SENSITIVE || mode > CASE_ADAPT) ? prefs_get_default_case_mode(type) : mode;
    } else if (str_iequal(name, "t")) {
      const int mode = decimal(value);
      a->trigger_mode = (mode < TRIGGER_IMMEDIATE || mode > TRIGGER_WORD_END)
                            ? prefs_get_default_trigger_mode()
                            : mode;
    } else if (str_iequal(name, "r")) {
      a->anywhere = decimal8(value);
    } else if (str_iequal(name, "x")) {
      a->created = abbr_time_str_to_abbrtime(value);
    } else if (str_iequal(name, "y")) {
      a->modified = abbr_time_str_to_abbrtime(value);
    } else if (type == ABBR_TEXT) {
      if (str_iequal(name, "e")) a->replacement = value;
    } else if (type == ABBR_PROGRAM) {
      if (str_iequal(name, "p"))
        a->prog.path = value;
      else if (str_iequal(name, "m"))
        a->prog.params = value;
      else if (str_iequal(name, "i"))
        a->prog.run_in = value;
      else if (str_iequal(name, "s")) {
        const std::uint8_t show = decimal8(value);
        a->prog.show_mode = show > 2 ? 0 : show;
      } else if (str_iequal(name, "n")) {
        a->prog.run_as_admin = decimal8(value);
      }
    } else if (type == ABBR_WEBSITE) {
      if (str_iequal(name, "u"))
        a->web.url = value;
      else if (str_iequal(name, "b"))
        a->web.browser = value;
    }
  }
  abbr_abbrev_set_case_mode_to_valid_for_type(*a);
  return a;
}

void abbrld_make_sure_absolute_parent_exists(int i) {
  folder_list* list = detail::folder_list_at(i);
  if (!list || !list->empty()) return;
  folder_ptr root = abbr_create_absolute_parent_folder();
  if (i == ABBR_MAIN_LIST) {
    abbr_main_list_guard guard;
    list->push_back(std::move(root));
  } else {
    list->push_back(std::move(root));
  }
}

folder_ptr abbr_load_abbreviations_from_file(const std::string& path, int /*flags*/,
                                             bool* out_main_marker, std::string* err,
                                             abbrld_notes* notes) {
  const auto fail = [err](std::string text) {
    if (err) *err = std::move(text);
    return nullptr;
  };
  if (path.empty()) return fail("Filename is blank.");
  std::string why;
  std::string content;
  reader_state st;
  if (!read_library_file(path, &content, &st.default_time, &why)) return fail(why);
  if (notes) {
    *notes = abbrld_notes{};
    find_invalid_utf8(content, *notes);
  }

  st.main_mode = false;
  parse_error perr;
  if (!parse(st, abbrld_get_buf_to_pass_to_parser(content), &perr))
    return fail("Malformed file at line " + std::to_string(perr.line) + " (byte " +
                std::to_string(perr.byte) + "): " + perr.message);
  if (!st.te_errors.empty())
    return fail(
        "Some errors were found while importing the TextExpander XML data: " + st.te_errors +
        "\n\nThis is likely due to someone manually modifying the abbreviation file.\n\nYour "
        "abbreviations should work just fine, but if you have TextExpander sync enabled, or "
        "plan on exporting your abbreviations to TextExpander, we recommend re-importing / "
        "re-syncing your TextExpander snippets from TextExpander again before doing so.\n\n"
        "Please let us know you received this error message: " +
        contact());
  if (!st.import_root) return fail("Malformed file: it holds no Quillo library.");
  if (out_main_marker) *out_main_marker = st.main_marker;
  if (notes) notes->te_blocks_dropped = st.te_blocks_dropped;
  return std::move(st.import_root);
}

void abbr_load_main_list_from_file(const std::string& path) {
  if (path.empty()) {
    abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
    return;
  }

  unique_file fp;
  for (;;) {
    std::string why;
    fp = open_for_reading(path, &why);
    if (fp) break;
    // Only a name with nothing at all behind it is a missing library. A link whose target
    // is not there (a drive not mounted yet) still stands for the library: it is reported
    // like any file that cannot be opened, and not saved over.
    if (nothing_at(path)) {
      if (!setting_get(prefs_lst, "backups").empty())
        show_message(
            message_kind::info,
            "Unable to load Vizevedede file '" + path +
                "': file doesn't exist.\n\nYou may have accidentally deleted it or your system "
                "may have deleted it for some reason.\n\nRegardless, I noticed you have some "
                "backups available to restore. Open up the Backup Manager and restore the "
                "latest backup, and you should get all of your Rivuruzuzer back.\n\nStill "
                "having trouble, or not sure what to do? Contact us at " +
                contact() + " and we'll do our best to help as soon as possible!");
      abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
      return;
    }
    const message_answer answer = show_message(
        message_kind::question,
        "Unable to open Vizevedede file '" + path + "' for reading: " + why +
            "\n\nClick Yes to try again. If this error message continues to display, first try "
            "rebooting your system and starting Quillo again.\n\nIf that doesn't work, consider "
            "restoring a backup using the Backup Manager, or contact us at " +
            contact() +
            " if you're unsure of what to do and we'll do our best to help as quickly as we "
            "can.");
    if (answer != message_answer::yes) {
      // The library is in there somewhere; an empty list must not be saved over it.
      detail::mark_unsafe_to_overwrite(path);
      abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
      return;
    }
  }
  std::string content;
  int read_error = 0;
  if (!read_all(fp.get(), &content, &read_error)) {
    detail::mark_unsafe_to_overwrite(path);
    show_message(message_kind::error,
                 "\nFatal error: unable to read from Vizevedede file '" + path +
                     "': " + std::strerror(read_error) +
                     "\n\nFirst try rebooting your system and trying again. If that doesn't "
                     "work, consider restoring a backup using the Backup Manager. You may also "
                     "contact us at " +
                     contact() + " and we'll do our best to help as soon as possible!");
    abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
    return;
  }
  if (content.empty()) {  // an empty file is an empty library, not a broken one
    abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
    return;
  }

  reader_state st;
  st.main_mode = true;
  st.default_time = default_time_of(fp.get());
  fp.reset();
  parse_error perr;
  const bool parsed = parse(st, abbrld_get_buf_to_pass_to_parser(content), &perr);
  const bool changed = install_main_list(st);
  abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);

  if (!parsed) {
    std::string text = "\nError loading abbreviations from file '" + path + "': " + perr.message +
                       " at " + std::to_string(perr.line) + " (byte " + std::to_string(perr.byte) +
                       ").\n\nYour Vizevedede file may have been corrupted by your system. "
                       "Consider restoring a backup using the Backup Manager. You may also "
                       "contact us at " +
                       contact() + " and we'll do our best to help as soon as we can!";
    // Only part of the library is in the main list now, and the next save would replace
    // the file with that part. A copy (rather than a rename) leaves the file where the
    // user, the backup manager and the next start expect it, so quitting without saving
    // changes nothing on disk.
    std::string kept_as;
    int error = 0;
    if (detail::keep_file_aside(path, content, &kept_as, &error)) {
      detail::clear_unsafe_to_overwrite(path);
      text += "\n\nThe unreadable file was kept as '" + kept_as + "'; nothing in it is lost.";
    } else {
      detail::mark_unsafe_to_overwrite(path);
      text += "\n\nThe unreadable file could not be kept aside (" +
              std::string(std::strerror(error)) +
              "), so Quillo will not save over it until it can.";
    }
    show_message(message_kind::error, text);
  } else {
    detail::clear_unsafe_to_overwrite(path);
    if (!st.te_errors.empty())
      show_message(
          message_kind::warning,
          "Some errors were found while importing the TextExpander XML data: " + st.te_errors +
              "\n\nPlease let us know you received this error message: " + contact());
  }
  if (parsed || changed) tell_hook_thread_about_new_list();
}

folder_list abbr_read_main_list_file(const std::string& path, std::string* err,
                                     std::string* te_warning) {
  const auto fail = [err](std::string text) {
    if (err) *err = std::move(text);
    return folder_list{};
  };
  std::string why;
  std::string content;
  reader_state st;
  if (!read_library_file(path, &content, &st.default_time, &why)) return fail(why);
  // Every library file the writer makes holds a root: an empty one is a file caught while
  // it is being written, not an empty library.
  if (content.empty()) return fail("the file is empty");
  st.main_mode = true;
  parse_error perr;
  if (!parse(st, abbrld_get_buf_to_pass_to_parser(content), &perr))
    return fail(perr.message + " at line " + std::to_string(perr.line) + " (byte " +
                std::to_string(perr.byte) + ")");
  if (!st.new_root) return fail("the file holds no Quillo library");
  if (te_warning) *te_warning = st.te_errors;
  folder_list list;
  list.push_back(std::move(st.new_root));
  for (folder_ptr& f : st.appended) list.push_back(std::move(f));
  return list;
}

void abbr_replace_main_list(folder_list list, const std::string& path) {
  if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
  folder_list old;
  {
    abbr_main_list_guard guard;
    old.swap(folder_lst[ABBR_MAIN_LIST]);
    folder_lst[ABBR_MAIN_LIST] = std::move(list);
    abbr_main_list_changed();
  }
  abbrld_make_sure_absolute_parent_exists(ABBR_MAIN_LIST);
  if (!path.empty()) detail::clear_unsafe_to_overwrite(path);
  tell_hook_thread_about_new_list();
}

}  // namespace quillo
