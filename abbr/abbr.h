#pragma once
// The library: a tree of folders holding abbreviations, in two copies. The main list is
// what the expansion engine reads; the sandbox is the editing copy the user interface
// changes. Records keep their uid across copies, so either side can find the other's.

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/kv_slot.h"

namespace quillo {

// Local wall-clock time without zone or milliseconds.
struct abbrtime {
  std::uint8_t month = 0;  // 1 to 12
  std::uint8_t day = 0;
  std::uint16_t year = 0;
  std::uint8_t hour = 0;  // 0 to 23
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  bool operator==(const abbrtime&) const = default;
};

enum abbr_type : std::uint8_t {
  ABBR_TEXT = 0,
  ABBR_PROGRAM = 1,
  ABBR_WEBSITE = 2,
  ABBR_UNSUPPORTED = 3,  // kept only so that foreign data survives a round trip
};

enum case_mode : int {
  CASE_SENSITIVE = 0,
  CASE_INSENSITIVE = 1,
  CASE_ADAPT = 2,
};

enum trigger_mode : int {
  TRIGGER_IMMEDIATE = 3,
  TRIGGER_KEY = 4,
  TRIGGER_WORD_END = 5,
};

enum folder_kind : std::uint8_t {
  FOLDER_ORDINARY = 0,
  FOLDER_REMOTE_FILE = 1,  // read-only, refreshed from a file
  FOLDER_REMOTE_URL = 2,   // read-only, refreshed from a URL
};

enum folder_list_index : int {
  ABBR_MAIN_LIST = 0,
  ABBR_SANDBOX = 1,
};

// Labels of the enumerations as the user interface lists them.
std::string_view abbr_case_mode_label(int mode);
std::string_view abbr_trigger_mode_label(int mode);

struct program_icon;  // defined by the user interface; shared between copies

struct prog_info {
  std::string path;
  std::string params;
  std::string run_in;
  std::uint8_t show_mode = 0;  // 0 normal, 1 minimized, 2 maximized
  std::uint8_t run_as_admin = 0;
  std::shared_ptr<const program_icon> icon;  // run time only
};

struct web_info {
  std::string url;
  std::string browser;  // empty: the default browser
};

struct folder;

struct abbrev {
  std::vector<std::string> abbrev_strings;
  // Type-specific data: only the member of the record's type is meaningful.
  std::string replacement;  // ABBR_TEXT, with macros
  prog_info prog;           // ABBR_PROGRAM
  web_info web;             // ABBR_WEBSITE
  std::string description;
  int case_mode = CASE_ADAPT;
  int trigger_mode = TRIGGER_IMMEDIATE;
  folder* parent = nullptr;  // borrowed
  std::uint8_t type = ABBR_TEXT;
  std::uint8_t anywhere = 0;  // also expands right after a letter or digit
  abbrtime created;
  abbrtime modified;
  kv_slot te_snippet_kv;
  kv_slot te_specific_kv;
  std::uint32_t uid = 0;  // run time only
};

using abbrev_ptr = std::unique_ptr<abbrev>;
// Abbreviations are inserted at the front when loading and copying; a deque keeps that cheap.
using abbrev_list = std::deque<abbrev_ptr>;

struct folder {
  std::string name;
  folder* parent = nullptr;  // borrowed; none for a top-level folder
  std::vector<std::unique_ptr<folder>> subfolders;
  abbrev_list abbrevs;
  std::uint32_t uid = 0;  // run time only
  kv_slot te_group_kv;
  kv_slot te_groupfile_kv;
  kv_slot te_folder_specific_kv;
  std::uint8_t from_te_sync = 0;
  std::uint8_t disabled = 0;
  std::uint8_t acm_hotkey_enabled = 0;
  std::uint8_t kind = FOLDER_ORDINARY;
  std::string acm_hotkey;          // empty: no pop-up hotkey
  std::int32_t acm_hotkey_id = 0;  // run time only
  std::string source;              // remote folders: file path or URL
  std::int32_t update_freq = 0;    // remote folders: 0 to 4
  abbrtime last_update;
  abbrtime last_modified;
  abbrtime last_checked;
  std::uint8_t last_update_failed = 0;
  std::uint8_t updating = 0;  // run time only: a refresh of this remote folder runs
};

using folder_ptr = std::unique_ptr<folder>;
using folder_list = std::vector<folder_ptr>;

// Index 0 the main list, index 1 the sandbox. Each normally holds one root, "Everything".
// Written on the GUI thread only; the hook thread reads the main list under the library lock.
extern std::array<folder_list, 2> folder_lst;

// Where the model reaches subsystems built on top of it. Unset hooks do nothing.
struct abbr_hooks {
  // Posts msg to the keyboard hook thread and waits for its answer; nullopt when there is
  // no hook thread to take it.
  std::function<std::optional<int>(unsigned msg)> tell_hook_thread;
  // Destroys the caret pop-up menu, which points into the main list.
  std::function<void()> destroy_popup_menu;
  std::function<void(abbrev&, folder& new_parent)> te_abbrev_reparenting;
  std::function<void(folder&)> te_folder_modified;
  // The snippet type name of an unsupported abbreviation's TextExpander data.
  std::function<std::string(const kv_slot&)> te_snippet_type_name;
  // Folder view of the main window (sandbox only).
  std::function<void(std::uint32_t uid)> ui_remove_folder;
  std::function<void(folder&, folder& new_parent)> ui_reparent_folder;
  std::function<std::optional<std::uint32_t>()> ui_selected_folder_uid;
  std::function<void(std::uint32_t uid)> ui_select_folder;
};
abbr_hooks& abbr_get_hooks();

// The library lock: keeps the hook thread from reading the main list while the GUI thread
// replaces it. Never hold it while waiting for the hook thread, which takes it too.
void ABBR_LOCK_MAIN_LIST();
void ABBR_UNLOCK_MAIN_LIST();
class [[nodiscard]] abbr_main_list_guard {
 public:
  abbr_main_list_guard() { ABBR_LOCK_MAIN_LIST(); }
  ~abbr_main_list_guard() { ABBR_UNLOCK_MAIN_LIST(); }
  abbr_main_list_guard(const abbr_main_list_guard&) = delete;
  abbr_main_list_guard& operator=(const abbr_main_list_guard&) = delete;
};
// Readers that keep pointers into the main list between two lockings (the engine's match
// index, a waiting abbreviation) compare this number to know the tree they point into is
// still there. Whoever replaces or edits the main list calls abbr_main_list_changed with
// the library lock held.
std::uint64_t abbr_main_list_generation();
void abbr_main_list_changed();

// Lists and roots.
folder* abbr_get_absolute_parent_folder(int i);
void abbr_insert_folder_in_list(int i, folder_ptr f, int index);  // index -1 appends
void abbr_free_folder_list(int i);
void abbr_free_all_folder_lists();
folder_ptr abbr_create_absolute_parent_folder();
// The sandbox becomes a fresh copy of the main list.
void abbr_create_sandbox();
// The main list becomes a copy of the sandbox; then the hook thread is told and waited for.
// Returns the hook thread's answer, false when no hook thread took the message.
bool abbr_flush_sandbox_to_main();
folder_list abbr_folder_list_duplicate(const folder_list& list);

// Records.
bool abbr_is_launcher(const abbrev& a);
// Launchers never adapt case: CASE_ADAPT becomes CASE_INSENSITIVE for them.
void abbr_abbrev_set_case_mode_to_valid_for_type(abbrev& a);
abbrev_ptr abbr_create_new_abbrev(std::uint8_t type, folder* parent);
folder_ptr abbr_new_subfolder_of(folder* parent, std::string_view name = {});
folder* abbr_add_subfolder_to_folder(folder* parent, folder_ptr f);
abbrev* abbr_add_abbrev_to_folder(folder* f, abbrev_ptr a, int index);
abbrev_ptr abbr_duplicate_abbrev(const abbrev& a, folder* parent, bool keep_uid);
// Copies with uids kept, each inserted at the front: the copy is in reverse order.
abbrev_list abbr_duplicate_abbrev_lst(const abbrev_list& list, folder* parent);
folder_ptr abbr_duplicate_folder(const folder& f, folder* parent);
// Unlinks and frees f; a top-level folder is removed from list i (nothing when i is -1).
void abbr_delete_subfolder_from_parent(int i, folder* f);
void abbr_reparent_folder(folder* f, folder* new_parent);
void abbr_reparent_abbrev(abbrev* a, folder* f);
void abbr_set_folder_enabled(folder* f, bool enabled, bool recurse);
void abbr_set_times_to_current_time(abbrev& a);
std::uint32_t abbr_get_uid();
std::uint32_t abbr_folder_get_uid();
void abbr_reset_abbr_uid_counter();
void abbr_reset_uid_counter();

// Queries. Walks are pre-order: a folder before its children, children in order.
folder* abbr_folder_from_uid(int i, std::uint32_t uid, int* out_index = nullptr);
abbrev* abbr_abbrev_from_uid(int i, std::uint32_t uid);
folder* abbr_get_folder_with_acm_hotkey_id(int i, std::int32_t id);
// Descendant folders in pre-order (the folder itself first) and all abbreviations, each
// inserted at the front of the result. Either output may be null.
void abbr_get_all_folders_and_abbrevs_from_folder(folder* f, std::vector<folder*>* out_folders,
                                                  std::vector<abbrev*>* out_abbrevs);
void abbr_get_all_folders_and_abbrevs_from_folder_children(folder* f,
                                                           std::vector<folder*>* out_folders,
                                                           std::vector<abbrev*>* out_abbrevs);
void abbr_get_all_folders_and_abbrevs_from_folder_list(int i, std::vector<folder*>* out_folders,
                                                       std::vector<abbrev*>* out_abbrevs);
int abbr_get_n_abbrevs_in_folder(const folder* f);
bool abbr_folder_is_child_of(const folder* candidate, const folder* f);
// A folder-view path: decimal indices separated by ":" ("0:2:1").
folder* abbr_get_folder_in_list_from_path(int i, std::string_view path);
folder* ro_folder_get_abs_ro_parent(folder* f);
bool ro_folder_or_parent_last_update_failed(const folder* f);
bool abbr_nested_folders_exist_in_list(int i);
bool abbr_nested_folders_exist_in_abs_folder(const folder* root);

// String forms.
// Joined with "|", a "|" inside a string doubled.
std::string abbr_abbrev_lst_to_string(const std::vector<std::string>& strings);
std::vector<std::string> abbr_get_lst_of_abbrevs_from_string(std::string_view s);
std::string abbr_abbrev_exp_to_display_string(const abbrev& a);
// "Parent\Child" or, spaced, "Parent \ Child"; stops at a root, at stop, at a folder
// without name or at a folder that is its own parent.
std::string abbr_get_full_folder_path_string(const folder* f, const folder* stop, bool spaced);
std::string abbr_get_containing_folder_string(const abbrev& a, bool full, bool markup);
// The library file's escaping.
std::string abbr_htmlize(std::string_view s);

// Time stamps.
abbrtime abbrtime_now();
abbrtime abbrtime_from_epoch_seconds(std::time_t t);  // to local time
// The fields of a broken-down time, as they are (no zone conversion).
abbrtime abbrtime_from_tm(const std::tm& tm);
std::string abbr_time_to_hex_string(const abbrtime& t);
// Fourteen hexadecimal digits; any other length gives the current local time.
abbrtime abbr_time_str_to_abbrtime(std::string_view s);
std::string abbr_time_to_compare_string(const abbrtime& t);
// "3/5/2024 2:07:09PM"; null means now.
std::string abbr_time_to_display_string(const abbrtime* t);
void abbrtime_local_to_utc(abbrtime& t);
void abbrtime_utc_to_local(abbrtime& t);
// Null means now.
std::time_t abbr_time_to_epoch_seconds(const abbrtime* t);

// Sorting by a column of the abbreviation list: 1 description, 2 abbreviation, 4
// containing folder, 5 created, 6 last modified, any other the replacement text.
// order 0 ascending, 1 descending; empty keys sort last either way; stable.
void abbr_sort_abbrev_lst(std::vector<abbrev*>& list, int column, int order);
void abbr_sort_abbrev_lst(abbrev_list& list, int column, int order);
void abbr_sort_folder_lst(std::vector<folder*>& list, int column, int order);
void abbr_sort_folder_lst(std::vector<folder_ptr>& list, int column, int order);

// Search flags.
enum abbr_search_flag : unsigned {
  ABBR_SEARCH_DESCRIPTION = 1,
  ABBR_SEARCH_ABBREVS = 2,
  ABBR_SEARCH_REPLACEMENT = 4,
  ABBR_SEARCH_RECURSE = 8,
  ABBR_SEARCH_WHOLE_FIELD = 16,
  ABBR_SEARCH_CASE_SENSITIVE = 32,
  ABBR_SEARCH_ABBREV_CASE_BY_MODE = 64,
  ABBR_SEARCH_FIRST_ONLY = 128,
  ABBR_SEARCH_SKIP_DISABLED = 256,
};
// Matching abbreviations in walk order. f null searches the whole sandbox. With and_terms
// (non-empty) text is ignored and every term must be found; a not_terms hit drops a record.
std::vector<abbrev*> abbr_find_abbrevs_containing_string(
    folder* f, std::string_view text, const abbrev* exclude, unsigned flags,
    const std::vector<std::string>* and_terms = nullptr,
    const std::vector<std::string>* not_terms = nullptr);

// Flattening nested folders.
void abbr_consolidate_subfolders(int i, folder* f);
void abbr_consolidate_subfolders_in_abs_parent(folder* root);
std::string abbr_get_new_name_for_denestified_folder(const folder* f, const folder* root);
void abbr_denestify_subfolders_of_folder(folder* f, folder* root, bool update_ui);
void abbr_denestify_folders_in_abs_parent(folder* root);
void abbr_denestify_folders_in_list(int i);

// Renames dir/abbreviations.kvo to dir/abbreviations_backup<N><time>.kvo without replacing
// any file; new_path receives the name used. False when no rename succeeded.
bool abbr_backup_abbrev_file_in_dir(const std::string& dir, std::string* new_path = nullptr);
// The same with the time stamp in the name taken from when instead of the clock.
bool abbr_backup_abbrev_file_in_dir_at(const std::string& dir, std::time_t when,
                                       std::string* new_path = nullptr);

}  // namespace quillo
