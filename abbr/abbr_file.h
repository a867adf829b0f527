#pragma once
// The library file, "abbreviations.kvo": one line of XML written through a temporary file,
// read with expat either into the main list or into a new tree (backups, imports), and the
// HTML listing used by export. Everything here runs on the GUI thread.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// Writes folder list i (ABBR_MAIN_LIST or ABBR_SANDBOX) to path. On failure the file at
// path is unchanged and err receives the reason. A file that could not be read when it was
// loaded into the main list is kept aside before it is first saved over; when that is not
// possible the save is refused.
bool abbr_dump_folder_list_to_file(int i, const std::string& path, std::string* err);
bool abbr_dump_main_folder_list_to_file(const std::string& path, std::string* err);
bool abbr_dump_sandbox_folder_list_to_file(const std::string& path, std::string* err);
// One folder's subtree. is_root names the element "Quillo", mark_main adds m="1", and
// without with_remote the folder is written as an ordinary one (w="0", no remote part).
bool abbr_dump_all_subfolders_and_abbrevs_as_XML(const folder* f, std::FILE* fp, bool is_root,
                                                 bool mark_main, bool with_remote,
                                                 std::string* err);
bool abbr_dump_abbrev_to_fp(std::FILE* fp, const abbrev* a, std::string* err);

// Replaces the main list with the file's library and tells the hook thread. Problems are
// shown to the user through show_message; afterwards the main list always has a root.
void abbr_load_main_list_from_file(const std::string& path);
// Reads a library file as the main list's is read, into a list the caller owns; the main
// list is not touched. Refused (empty list, err set) when the file cannot be read, is
// empty, does not parse or holds no root: a file caught half-written is never a library.
// te_warning (optional) receives errors in embedded TextExpander data, which are kept.
folder_list abbr_read_main_list_file(const std::string& path, std::string* err,
                                     std::string* te_warning = nullptr);
// Puts list in the main list's place under the library lock and tells the hook thread. The
// file it came from (path, may be empty) is known to be readable from then on.
void abbr_replace_main_list(folder_list list, const std::string& path);
// What a load read otherwise than the file has it, so that a save would not write it back.
struct abbrld_notes {
  struct place {
    unsigned long line = 0;  // from 1
    std::size_t byte = 0;    // from 0
    unsigned char value = 0;
  };
  // Bytes that are not UTF-8 (Latin-1 text, damage): each reads as U+FFFD. The first
  // k_max_places are listed; invalid_utf8_count counts them all.
  static constexpr std::size_t k_max_places = 10;
  std::vector<place> invalid_utf8;
  std::size_t invalid_utf8_count = 0;
  // TextExpander blocks read but not kept (nothing reads them, or they stand where no
  // record takes them).
  std::size_t te_blocks_dropped = 0;
};

// Reads a file into a new tree that the caller owns (flags is unused). null with err set
// on failure; out_main_marker (optional) tells whether the root carried m; notes
// (optional) receives what was read otherwise than written.
folder_ptr abbr_load_abbreviations_from_file(const std::string& path, int flags,
                                             bool* out_main_marker, std::string* err,
                                             abbrld_notes* notes = nullptr);
// Gives list i a new root "Everything" when it has no folder at all.
void abbrld_make_sure_absolute_parent_exists(int i);
// The file's bytes made safe for the XML parser: ESC becomes "&#33;", invalid UTF-8
// becomes U+FFFD, characters XML 1.0 forbids are dropped.
std::string abbrld_get_buf_to_pass_to_parser(std::string_view file_text);
// Records from an element's attributes, given as expat does: name, value, ..., null.
folder_ptr abbr_create_folder_from_attribs(const char* const* attribs);
abbrev_ptr abbr_create_abbrev_from_attribs(std::uint8_t type, const char* const* attribs,
                                           const abbrtime& default_time);

// Where the reader reaches the TextExpander module. Unset hooks do nothing; an unset
// read_block drops the block.
struct abbrld_hooks {
  // Parses an embedded property-list block (the text between the block's tags) into out.
  // Error text is collected and reported with the load.
  std::function<bool(std::string_view block_xml, kv_slot* out, std::string* err)> read_te_block;
  // Fresh TextExpander identities for records read in the second mode.
  std::function<void(folder&)> te_generate_new_uuid_for_folder;
  std::function<void(abbrev&)> te_generate_new_uuid_for_abbrev;
  // The content of a record's TextExpander block as the writer puts it between the block's
  // tags: one line, escaped for the library file. Empty writes no block. Unset: no blocks
  // are written.
  std::function<std::string(const kv_slot&)> write_te_block;
  // Resizes the typed-key buffer when there is no hook thread to tell.
  std::function<void()> adjust_key_buffer_size;
};
abbrld_hooks& abbrld_get_hooks();

// The export listing: the folder's abbreviations (with recursive, its descendants' too)
// sorted by abbreviation; nothing when there are none. truncate cuts long replacements.
// False when writing failed.
bool abbr_dump_folder_as_HTML(const folder* f, std::FILE* fp, bool recursive, bool truncate);

}  // namespace quillo
