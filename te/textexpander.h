#pragma once
// TextExpander mode: groups and snippets of TextExpander's settings and group files to
// folders and abbreviations and back, keeping every key Quillo does not use. Conversions
// run on any thread on records nobody else holds; nothing here shows a window.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"
#include "te/kvlist.h"

namespace quillo {

// The kvlist a record's TextExpander slot holds.
struct te_kv_payload : kv_slot::payload {
  kvlist list;
  explicit te_kv_payload(kvlist l) : list(std::move(l)) {}
  std::unique_ptr<kv_slot::payload> clone() const override {
    return std::make_unique<te_kv_payload>(list);
  }
};
// Null when the slot is empty.
kvlist* te_kv(kv_slot& slot);
const kvlist* te_kv(const kv_slot& slot);
// The slot's list, made empty first when there is none.
kvlist& te_kv_make(kv_slot& slot);

// Lets the library file read and write the records' TextExpander blocks, name unsupported
// snippet kinds, and give records read as imports fresh identities.
void te_install_library_hooks();

// A new identifier: 36 upper-case hexadecimal digits and hyphens (8-4-4-4-12).
std::string te_uuid_generate();

// Snippet kinds: 0 plain text, 1 formatted text or pictures, 2 AppleScript, 3 shell script.
int te_get_real_snippet_type(const kvlist& snippet);
std::string_view te_get_real_snippet_type_string(int type);

// Value mappings.
int kelvo_case_mode_to_te_abbrev_mode(int case_mode);
int te_abbrev_mode_to_case_mode(int abbrev_mode, int abbrev_type);
int kelvo_trigger_mode_to_te_exp_mode(int trigger_mode);
int te_expansion_mode_to_trigger_mode(int expansion_mode);
int kelvo_folder_update_freq_to_te_update_freq(int index);
int te_folder_update_freq_to_kelvo_update_freq(int minutes);
std::uint8_t te_get_kelvo_folder_type_from_source(std::string_view source);

// File kinds.
enum te_file_kind : int { TE_SETTINGS_FILE = 0, TE_GROUP_FILE = 1 };
int te_get_file_type_from_kvlist(const kvlist& top);

// Checks the kinds of the keys Quillo reads; an empty element of a container key takes the
// kind expected. False with the message on the first wrong kind.
bool te_verify_textexpander_data(kvlist& top, std::string* err);

// One snippet dictionary to an abbreviation. launcher_type is ABBR_PROGRAM or ABBR_WEBSITE
// for launchers, else ABBR_TEXT.
abbrev_ptr te_snippet_kv_to_abbrev(const kvlist& snippet, const kvlist* specific, int launcher_type,
                                   bool within_word);

// What a file turns into.
struct te_import_result {
  int kind = TE_GROUP_FILE;
  folder_list folders;
  kvlist settings;  // a settings file's top-level keys other than its arrays and "Kelvo"
};
// Identifiers already used in the library the folders will join (may be null): colliding
// ones are replaced by new ones.
using te_uuid_set = std::vector<std::string>;
// Converts a verified, typed top-level dictionary. base_name names a group file's folder
// when it has no "groupInfo". False with the message.
bool te_kvlist_to_abbrfolders(kvlist top, std::string_view base_name, const te_uuid_set* in_use,
                              te_import_result* out, std::string* err);
// Reads, verifies and converts a file, touching no library. 0 success, 1 failure with the
// message, 2 the file or its folder does not exist, 3 the file is empty.
int import_te_snippets_get_folder_lst(const std::string& path, const te_uuid_set* in_use,
                                      te_import_result* out, std::string* err);
// Every TextExpander identifier in the tree (groups and snippets).
te_uuid_set te_uuids_in_use(const folder* root);

// Record to dictionaries (only those absent), and a folder's own dictionaries refreshed.
void te_abbrev_to_kvlist(abbrev& a);
void te_build_kvlists(folder& f, bool settings_file);
// The four preference keys copied into the root's settings dictionary; true when any
// differed. Without force nothing happens when the root has none.
bool te_update_prefs_from_kelvo_prefs(folder& root, bool force);

// Change tracking; each touches only dictionaries that exist. The group lists of snippet
// identifiers follow moves and deletions; a changed folder's name, remote source and
// folder-specific keys reach its dictionaries.
void te_abbrev_reparenting(abbrev& a, folder& new_parent);
void te_abbrev_deleting(abbrev& a);
void te_folder_modified(folder& f);

// The files. The settings file holds the whole library under root; a group file one
// folder (its subtree's abbreviations gathered into one group). Both work on copies.
bool te_dump_textexpander_settings_file(const folder& root, std::string* out, std::string* err);
bool te_dump_textexpander_group_file(const folder& f, std::string* out, std::string* err);

// TextExpander mode's shape for one library: no nested folders, no abbreviations in the
// root ("(Uncategorized)" takes them).
void te_denestify(folder& root);
void te_move_abbrevs_from_root(folder& root);

}  // namespace quillo
