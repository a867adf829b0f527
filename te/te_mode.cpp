/*
 * Converts between the plist snippet format and the library's folders and records, and keeps
 * current the dictionaries that records carry. On import, te_verify_textexpander_data checks value
 * kinds block by block. te_kvlist_to_abbrfolders then makes one folder from a group file, or one
 * folder per group from a settings file, while uuid_renamer replaces any identifier the target
 * already uses, the same way in groups, their lists and snippets. On export, build_folder_kvlists
 * rebuilds a folder's dictionaries from its records, and the dump functions write a duplicated,
 * flattened tree as plist text. The other functions map case, trigger and update-frequency values
 * in each direction, and keep group lists of snippet identifiers in step as records move or go and
 * as folders change.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "macros/te_macros.h"
#include "prefs/prefs.h"
#include "prefs/settings.h"
#include "te/plist.h"
#include "te/textexpander.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/utf.h"

namespace quillo {

namespace {

constexpr std::string_view k_uncategorized = "(Uncategorized)";
constexpr std::size_t k_desc_chars = 32;

// The description the editor would derive from a replacement: its first line, cut short.
std::string description_from_text(const std::string& text) {
  return utf8_first_line_cut(text, k_desc_chars);
}

// Every map and set here keys identifiers lower-cased, so "AB" and "ab" are one identifier.
std::string id_key(std::string_view id) { return ascii_lower(id); }

std::string string_or_empty(const kvlist& l, std::string_view key) {
  const std::string* s = l.string_value(key);
  return s ? *s : std::string();
}

bool is_remote(std::uint8_t kind) {
  return kind == FOLDER_REMOTE_FILE || kind == FOLDER_REMOTE_URL;
}

// Carriage returns, alone or before a line feed, become line feeds.
std::string unix_line_ends(std::string_view text) {
  // Example: "a\r\nb\rc" becomes "a\nb\nc".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string without_object_replacement(std::string text) {
  static constexpr std::string_view k_fffc = "\xEF\xBF\xBC";
  // The search resumes at the same offset, since erasing shifted the rest of the text left.
  for (std::size_t at = 0; (at = text.find(k_fffc, at)) != std::string::npos;)
    text.erase(at, k_fffc.size());
  return text;
}

// The key table of the verifier: block, key, expected kind.
struct key_kind {
  int block;
  std::string_view key;
  int kind;
};
constexpr key_kind k_key_kinds[] = {
    {0, "Date Installed", KV_DATE},
    {0, "Default Abbreviation Mode", KV_INTEGER},
    {0, "Delimiters", KV_STRING},
    {0, "Expander Mode", KV_INTEGER},
    {0, "Snippets Imported", KV_DATE},
    {0, "groupsTE2", KV_DICT_ARRAY},
    {0, "snippetsTE2", KV_DICT_ARRAY},
    {0, "Kelvo", KV_DICT},
    {1, "expandAfterMode", KV_INTEGER},
    {1, "name", KV_STRING},
    {1, "uuidString", KV_STRING},
    {1, "writable", KV_INTEGER},
    {1, "snippetUUIDs", KV_VALUE_ARRAY},
    {1, "source", KV_STRING},
    {1, "lastUpdate", KV_DATE},
    {1, "updateFrequency", KV_INTEGER},
    {2, "abbreviation", KV_STRING},
    {2, "abbreviationMode", KV_INTEGER},
    {2, "creationDate", KV_DATE},
    {2, "label", KV_STRING},
    {2, "modificationDate", KV_DATE},
    {2, "plainText", KV_STRING},
    {2, "snippetType", KV_INTEGER},
    {2, "uuidString", KV_STRING},
    {2, "extraInfo", KV_DICT},
    {3, "kelvoSpecificAbbrev", KV_DICT_ARRAY},
    {3, "progLaunchers", KV_DICT_ARRAY},
    {3, "webLaunchers", KV_DICT_ARRAY},
    {3, "launcherGroups", KV_DICT_ARRAY},
    {3, "kelvoSpecificFolder", KV_DICT_ARRAY},
    {4, "triggerMode", KV_INTEGER},
    {4, "anywhereMode", KV_INTEGER},
    {4, "uuidString", KV_STRING},
    {5, "label", KV_STRING},
    {5, "abbreviation", KV_STRING},
    {5, "webURL", KV_STRING},
    {5, "webBrowser", KV_STRING},
    {5, "abbreviationMode", KV_INTEGER},
    {5, "modificationDate", KV_DATE},
    {5, "creationDate", KV_DATE},
    {5, "uuidString", KV_STRING},
    {6, "label", KV_STRING},
    {6, "abbreviation", KV_STRING},
    {6, "progExePath", KV_STRING},
    {6, "progParams", KV_STRING},
    {6, "progRunIn", KV_STRING},
    {6, "progRunAsAdmin", KV_INTEGER},
    {6, "progShowMode", KV_INTEGER},
    {6, "abbreviationMode", KV_INTEGER},
    {6, "modificationDate", KV_DATE},
    {6, "creationDate", KV_DATE},
    {6, "uuidString", KV_STRING},
    {7, "expandAfterMode", KV_INTEGER},
    {7, "name", KV_STRING},
    {7, "uuidString", KV_STRING},
    {7, "writable", KV_INTEGER},
    {7, "snippetUUIDs", KV_VALUE_ARRAY},
    {8, "disabled", KV_BOOLEAN},
    {8, "acmHotkey", KV_STRING},
    {8, "acmHotkeyEnable", KV_BOOLEAN},
    {8, "uuidString", KV_STRING},
    {8, "type", KV_INTEGER},
    {8, "updateFrequency", KV_INTEGER},
    {8, "source", KV_STRING},
    {8, "lastUpdate", KV_STRING},
    {8, "lastModified", KV_STRING},
    {8, "lastChecked", KV_STRING},
    {8, "lastUpdateFailed", KV_INTEGER},
};

bool is_container(int kind) {
  return kind == KV_DICT || kind == KV_DICT_ARRAY || kind == KV_VALUE_ARRAY;
}

// Keys match case-insensitively, and each node is checked against its first matching row. An empty
// value that is expected to be a container is retyped to that kind instead of failing; any other
// mismatch fails, with the numeric kinds in err. Booleans accept either boolean node type, and a
// group's writable may be a boolean where an integer is listed.
bool verify_block(kvlist& l, int block, std::string* err) {
  for (kv_node& n : l) {
    for (const key_kind& k : k_key_kinds) {
      if (k.block != block || !str_iequal(k.key, n.key)) continue;
      const bool empty = std::holds_alternative<std::monostate>(n.value);
      if (is_container(k.kind) && n.type != k.kind && empty) {
        n.type = k.kind;
      } else {
        bool ok = n.type == k.kind;
        if (k.kind == KV_BOOLEAN) ok = kv_is_bool(n.type);
        if (block == 1 && k.kind == KV_INTEGER && str_iequal(k.key, "writable"))
          ok = ok || kv_is_bool(n.type);
        if (!ok) {
          if (err)
            *err = "Expected data type of " + std::to_string(k.kind) + " for key '" + n.key +
                   "' in block type " + std::to_string(block) + ", instead got " +
                   std::to_string(n.type) + ".";
          return false;
        }
      }
      // Group lists, in blocks 1 and 7, must hold only strings, since later code reads every entry
      // as an identifier.
      if ((block == 1 || block == 7) && str_iequal(n.key, "snippetUUIDs"))
        for (const kv_node& id : n.dict())
          if (id.type != KV_STRING) {
            if (err)
              *err = "Expected data type of 4 in list of snippetUUIDs in " + std::to_string(block) +
                     ", instead got " + std::to_string(id.type) + ".";
            return false;
          }
      break;
    }
  }
  return true;
}

bool verify_entries(kvlist& l, std::string_view key, int block, std::string* err) {
  // When dicts_value finds no entries, the key passes; the first failing entry stops the check.
  if (std::vector<kvlist>* entries = l.dicts_value(key))
    for (kvlist& e : *entries)
      if (!verify_block(e, block, err)) return false;
  return true;
}

// Replaces only identifiers found in in_use, compared case-insensitively; all others pass through.
// Example: with in_use {"ABC"}, renamed("abc") and renamed("ABC") both return the same new
// identifier, made on first use, and renamed("XYZ") returns "XYZ".
class uuid_renamer {
 public:
  explicit uuid_renamer(const te_uuid_set* in_use) {
    if (in_use)
      for (const std::string& id : *in_use) in_use_.insert(id_key(id));
  }
  bool used(std::string_view id) const { return in_use_.contains(id_key(id)); }
  // The same old identifier always gets the same new one, so a snippet listed by two
  // groups stays in both.
  std::string renamed(const std::string& id) {
    if (!used(id)) return id;
    auto [it, fresh] = renames_.try_emplace(id_key(id));
    if (fresh) it->second = te_uuid_generate();
    return it->second;
  }
  const std::unordered_map<std::string, std::string>& renames() const { return renames_; }

 private:
  std::unordered_set<std::string> in_use_;
  std::unordered_map<std::string, std::string> renames_;
};

void rename_uuid_in(kvlist& l, uuid_renamer& r) {
  // Only a string-typed uuidString is renamed, and the value is rewritten only when it changes.
  if (kv_node* n = l.get("uuidString", KV_STRING)) {
    const std::string fresh = r.renamed(n->text());
    if (fresh != n->text()) n->value = fresh;
  }
}

kvlist& snippet_uuids(kvlist& group) {
  kv_node* n = group.get("snippetUUIDs");
  // A missing or wrongly typed entry is replaced by an empty array, and an empty-array node is
  // retyped, so the caller can always append to a value array.
  if (!n || (n->type != KV_VALUE_ARRAY && n->type != KV_EMPTY_ARRAY)) {
    group.set_values("snippetUUIDs", {});
    n = group.get("snippetUUIDs");
  }
  n->type = KV_VALUE_ARRAY;
  return n->dict();
}

void set_times_from_dates(abbrev& a, const kvlist& snippet) {
  // Only KV_DATE nodes count, and they are read as local time; otherwise the record keeps the
  // times it was made with.
  if (const kv_node* n = snippet.get("creationDate", KV_DATE)) a.created = n->date_local();
  if (const kv_node* n = snippet.get("modificationDate", KV_DATE)) a.modified = n->date_local();
}

// Same rule as on the import side: the folder and the last extension go, so "Work.snippets.plist"
// gives "Work.snippets".
std::string base_name_of(const std::string& path) {
  std::string name = parse_out_filename(path);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void add_at_end(folder& f, abbrev_ptr a) {
  // Appending at the current size keeps the file's order.
  abbr_add_abbrev_to_folder(&f, std::move(a), static_cast<int>(f.abbrevs.size()));
}

// A group file becomes one folder, named after the file unless groupInfo gives groupName; a
// groupInfo without groupName fails. snippetsTE2 is taken out of top, so te_groupfile_kv keeps
// only the other keys. An empty array gives an empty folder.
bool te_single_group_to_abbrfolder(kvlist top, std::string_view base_name, uuid_renamer& ids,
                                   te_import_result* out, std::string* err) {
  folder_ptr f = abbr_new_subfolder_of(nullptr, base_name);
  f->name = std::string(base_name);
  bool anywhere = false;
  if (const kvlist* info = top.dict_value("groupInfo")) {
    const std::string* name = info->string_value("groupName");
    if (!name) {
      if (err) *err = "No snippet groups found.";
      return false;
    }
    f->name = *name;
    // An expandAfterMode above 1 makes every record of the folder expand within words.
    anywhere = info->integer_value("expandAfterMode") > 1;
  }
  kv_node snippets;
  if (!top.remove_by_key("snippetsTE2", &snippets) ||
      (snippets.type != KV_DICT_ARRAY && snippets.type != KV_EMPTY_ARRAY)) {
    if (err) *err = "No snippets found.";
    return false;
  }
  f->from_te_sync = 1;
  for (kvlist& s : snippets.dicts()) {
    rename_uuid_in(s, ids);
    // With no specific entries, each record takes the preferred default trigger.
    add_at_end(*f, te_snippet_kv_to_abbrev(s, nullptr, ABBR_TEXT, anywhere));
  }
  f->te_groupfile_kv.reset(std::make_unique<te_kv_payload>(std::move(top)));
  out->folders.push_back(std::move(f));
  return true;
}

int launcher_type_of(const kvlist& snippet) {
  // The first key found decides, checking plainText, then progExePath, then webURL; a snippet with
  // none of them counts as text.
  if (snippet.get("plainText")) return ABBR_TEXT;
  if (snippet.get("progExePath")) return ABBR_PROGRAM;
  if (snippet.get("webURL")) return ABBR_WEBSITE;
  return ABBR_TEXT;
}

// Keys absent from spec leave most fields as they are, but disabled, acmHotkeyEnable and
// lastUpdateFailed are set whether or not their keys exist. Times arrive as strings and go through
// abbr_time_str_to_abbrtime.
void apply_folder_specific(folder& f, const kvlist& spec) {
  f.disabled = spec.integer_value("disabled") != 0;
  f.acm_hotkey_enabled = spec.integer_value("acmHotkeyEnable") != 0;
  if (const std::string* s = spec.string_value("acmHotkey")) f.acm_hotkey = *s;
  if (spec.get("updateFrequency")) f.update_freq = spec.integer_value("updateFrequency");
  if (spec.get("type")) f.kind = static_cast<std::uint8_t>(spec.integer_value("type"));
  if (const std::string* s = spec.string_value("source")) f.source = *s;
  if (const std::string* s = spec.string_value("lastUpdate"))
    f.last_update = abbr_time_str_to_abbrtime(*s);
  if (const std::string* s = spec.string_value("lastModified"))
    f.last_modified = abbr_time_str_to_abbrtime(*s);
  if (const std::string* s = spec.string_value("lastChecked"))
    f.last_checked = abbr_time_str_to_abbrtime(*s);
  f.last_update_failed = spec.integer_value("lastUpdateFailed") != 0;
}

bool te_all_groups_to_abbrfolders(kvlist& top, uuid_renamer& ids, te_import_result* out) {
  kvlist* kelvo = top.dict_value("Kelvo");
  std::vector<kvlist> groups;
  // A copy, so that launcher groups can be merged in and groups moved into folders without
  // changing top.
  if (const auto* g = top.dicts_value("groupsTE2")) groups = *g;
  const std::vector<kvlist>* launcher_groups =
      kelvo ? kelvo->dicts_value("launcherGroups") : nullptr;
  // With neither groups nor launcher groups there are no folders, and the call still succeeds.
  if (!top.dicts_value("groupsTE2") && !launcher_groups) return true;
  // A launcher group whose identifier matches a group's adds its list entries to that group, each
  // only once. One without a match, or without an identifier, becomes a group of its own.
  if (launcher_groups)
    for (const kvlist& lg : *launcher_groups) {
      const std::string id = string_or_empty(lg, "uuidString");
      auto match = std::find_if(groups.begin(), groups.end(), [&](const kvlist& g) {
        return !id.empty() && str_iequal(string_or_empty(g, "uuidString"), id);
      });
      if (match == groups.end()) {
        groups.push_back(lg);
        continue;
      }
      kvlist& listed = snippet_uuids(*match);
      if (const kv_node* add = lg.get("snippetUUIDs"))
        for (const kv_node& u : add->dict())
          if (!listed.lookup_by_string_value(u.text())) listed.append(u, true);
    }

  // These are pointers into top's arrays, which keep their size for the rest of this call; each
  // pairs a snippet with the record type its keys give.
  std::vector<std::pair<kvlist*, int>> snippets;
  if (auto* s = top.dicts_value("snippetsTE2"))
    for (kvlist& d : *s) snippets.emplace_back(&d, launcher_type_of(d));
  for (const char* key : {"progLaunchers", "webLaunchers"})
    if (kelvo)
      if (auto* s = kelvo->dicts_value(key))
        for (kvlist& d : *s) snippets.emplace_back(&d, launcher_type_of(d));
  // With no snippets, no folders are made, not even for the groups.
  if (snippets.empty()) return true;

  // Identifiers in use are replaced: groups', the lists', the snippets' and the
  // specific entries' alike.
  std::vector<std::string> original_group_ids;
  for (kvlist& g : groups) {
    original_group_ids.push_back(string_or_empty(g, "uuidString"));
    rename_uuid_in(g, ids);
    if (kv_node* listed = g.get("snippetUUIDs"))
      for (kv_node& u : listed->dict())
        if (u.type == KV_STRING) u.value = ids.renamed(u.text());
  }
  for (auto& [d, type] : snippets) rename_uuid_in(*d, ids);
  std::unordered_map<std::string, const kvlist*> specific_by_id;
  if (kelvo)
    if (auto* spec = kelvo->dicts_value("kelvoSpecificAbbrev"))
      for (kvlist& s : *spec) {
        rename_uuid_in(s, ids);
        // For an identifier listed twice, the first entry wins.
        specific_by_id.try_emplace(id_key(string_or_empty(s, "uuidString")), &s);
      }
  std::unordered_map<std::string, const kvlist*> folder_specific_by_id;
  if (kelvo)
    if (const auto* spec = kelvo->dicts_value("kelvoSpecificFolder"))
      for (const kvlist& s : *spec)
        folder_specific_by_id.try_emplace(id_key(string_or_empty(s, "uuidString")), &s);

  struct made {
    folder* f;
    bool anywhere;
  };
  std::vector<made> made_folders;
  std::unordered_map<std::string, std::vector<std::size_t>> groups_of_snippet;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    kvlist& g = groups[i];
    // A group without an identifier makes no folder, so indices into made_folders count only the
    // folders that were made.
    if (!g.string_value("uuidString")) continue;
    folder_ptr f = abbr_new_subfolder_of(nullptr, "");
    f->from_te_sync = 1;
    if (g.get("updateFrequency"))
      f->update_freq =
          te_folder_update_freq_to_kelvo_update_freq(g.integer_value("updateFrequency"));
    if (auto it = folder_specific_by_id.find(id_key(original_group_ids[i]));
        it != folder_specific_by_id.end()) {
      apply_folder_specific(*f, *it->second);
      kvlist spec = *it->second;
      // The copy takes the group's identifier after renaming, so the group and specific
      // dictionaries agree.
      spec.set_string("uuidString", string_or_empty(g, "uuidString"));
      f->te_folder_specific_kv.reset(std::make_unique<te_kv_payload>(std::move(spec)));
    }
    f->name = string_or_empty(g, "name");
    const kv_node* last_update = g.get("lastUpdate", KV_DATE);
    if (const std::string* src = g.string_value("source")) {
      const bool file_url = src->size() >= 7 && str_iequal(src->substr(0, 7), "file://");
      f->source = file_url ? path_create_from_url(*src) : *src;
      if (!src->empty() && g.integer_value("writable") == 0)
        f->kind = te_get_kelvo_folder_type_from_source(*src);
    }
    if (last_update)
      f->last_update = f->last_checked = f->last_modified = last_update->date_local();
    if (const kv_node* listed = g.get("snippetUUIDs"))
      for (const kv_node& u : listed->dict())
        groups_of_snippet[id_key(u.text())].push_back(made_folders.size());
    made_folders.push_back({f.get(), g.integer_value("expandAfterMode") > 1});
    // g is moved only after every read of it above.
    f->te_group_kv.reset(std::make_unique<te_kv_payload>(std::move(g)));
    out->folders.push_back(std::move(f));
  }

  for (auto& [d, type] : snippets) {
    const std::string* id = d->string_value("uuidString");
    if (!id) continue;
    const auto listed = groups_of_snippet.find(id_key(*id));
    if (listed == groups_of_snippet.end()) continue;  // a snippet no group lists is dropped
    const auto spec = specific_by_id.find(id_key(*id));
    const kvlist* specific = spec == specific_by_id.end() ? nullptr : spec->second;
    std::vector<std::size_t> seen;
    for (const std::size_t i : listed->second) {
      if (std::find(seen.begin(), seen.end(), i) != seen.end()) continue;  // listed twice
      seen.push_back(i);
      // Each listing folder gets its own record built from the same dictionaries, so a snippet in
      // two groups becomes two records sharing one identifier.
      add_at_end(*made_folders[i].f,
                 te_snippet_kv_to_abbrev(*d, specific, type, made_folders[i].anywhere));
    }
  }
  return true;
}

}  // namespace

// Case modes pass through unchanged; te_abbrev_mode_to_case_mode takes back only 0 to 2.
int kelvo_case_mode_to_te_abbrev_mode(int case_mode) { return case_mode; }

// Example: 1 returns 1, while -1 (used for a missing mode) or 5 returns the preferred default for
// abbrev_type.
int te_abbrev_mode_to_case_mode(int abbrev_mode, int abbrev_type) {
  if (abbrev_mode >= 0 && abbrev_mode <= 2) return abbrev_mode;
  return prefs_get_default_case_mode(abbrev_type);
}

// TRIGGER_WORD_END writes 1, TRIGGER_KEY writes 2, and any other trigger writes 0, which reads
// back as TRIGGER_IMMEDIATE.
int kelvo_trigger_mode_to_te_exp_mode(int trigger_mode) {
  switch (trigger_mode) {
    case TRIGGER_WORD_END:
      return 1;
    case TRIGGER_KEY:
      return 2;
    default:
      return 0;
  }
}

// Values other than 0, 1 and 2 take the preferred default trigger.
int te_expansion_mode_to_trigger_mode(int expansion_mode) {
  switch (expansion_mode) {
    case 0:
      return TRIGGER_IMMEDIATE;
    case 1:
      return TRIGGER_WORD_END;
    case 2:
      return TRIGGER_KEY;
    default:
      return prefs_get_default_trigger_mode();
  }
}

// Example: index 2 gives 10080. Index 4 gives 1440, as index 1 does, and out-of-range indices also
// give 1440, so reading any of these back yields index 1.
int kelvo_folder_update_freq_to_te_update_freq(int index) {
  static constexpr int k_minutes[] = {0, 1440, 10080, 302400, 1440};
  if (index < 0 || index > 4) return 1440;
  return k_minutes[index];
}

int te_folder_update_freq_to_kelvo_update_freq(int minutes) {
  switch (minutes) {
    case 0:
      return 0;
    case 1440:
      return 1;
    case 10080:
      return 2;
    case 302400:
      return 3;
    default:
      return 1;
  }
}

std::uint8_t te_get_kelvo_folder_type_from_source(std::string_view source) {
  if (source.empty()) return FOLDER_ORDINARY;
  if (source.size() >= 7 && str_iequal(source.substr(0, 7), "file://")) return FOLDER_REMOTE_FILE;
  return FOLDER_REMOTE_URL;
}

int te_get_file_type_from_kvlist(const kvlist& top) {
  // Both groupsTE2 and Snippets Imported must be at the top level; a file with groups but no
  // Snippets Imported is read as a group file.
  return top.get("groupsTE2") && top.get("Snippets Imported") ? TE_SETTINGS_FILE : TE_GROUP_FILE;
}

// Checks the top level first, then each group and snippet entry, then the extras dictionary and
// its five arrays when that dictionary exists. The first mismatch stops the check with err set.
// Empty containers may be retyped in place, which is why top is not const.
bool te_verify_textexpander_data(kvlist& top, std::string* err) {
  if (!verify_block(top, 0, err)) return false;
  if (!verify_entries(top, "groupsTE2", 1, err)) return false;
  if (!verify_entries(top, "snippetsTE2", 2, err)) return false;
  kvlist* kelvo = top.dict_value("Kelvo");
  if (!kelvo) return true;
  if (!verify_block(*kelvo, 3, err)) return false;
  static constexpr std::pair<std::string_view, int> k_entries[] = {
      {"kelvoSpecificAbbrev", 4}, {"webLaunchers", 5},        {"progLaunchers", 6},
      {"launcherGroups", 7},      {"kelvoSpecificFolder", 8},
  };
  for (const auto& [key, block] : k_entries)
    if (!verify_entries(*kelvo, key, block, err)) return false;
  return true;
}

abbrev_ptr te_snippet_kv_to_abbrev(const kvlist& snippet, const kvlist* specific, int launcher_type,
                                   bool within_word) {
  // Program and website types come from the caller. A text snippet whose real type is not 0
  // becomes ABBR_UNSUPPORTED, keeping a description but no replacement.
  std::uint8_t type = ABBR_TEXT;
  if (launcher_type == ABBR_PROGRAM || launcher_type == ABBR_WEBSITE)
    type = static_cast<std::uint8_t>(launcher_type);
  else if (te_get_real_snippet_type(snippet) != 0)
    type = ABBR_UNSUPPORTED;
  abbrev_ptr a = abbr_create_new_abbrev(type, nullptr);
  a->abbrev_strings = abbr_get_lst_of_abbrevs_from_string(string_or_empty(snippet, "abbreviation"));
  const std::string label = string_or_empty(snippet, "label");
  if (type == ABBR_PROGRAM) {
    a->prog.path = string_or_empty(snippet, "progExePath");
    a->prog.params = string_or_empty(snippet, "progParams");
    a->prog.run_in = string_or_empty(snippet, "progRunIn");
    const int show = snippet.integer_value("progShowMode");
    // Show modes outside 0 to 2 become 0.
    a->prog.show_mode = static_cast<std::uint8_t>(show >= 0 && show <= 2 ? show : 0);
    a->prog.run_as_admin = snippet.integer_value("progRunAsAdmin") != 0;
    a->description = label;
  } else if (type == ABBR_WEBSITE) {
    a->web.url = string_or_empty(snippet, "webURL");
    a->web.browser = string_or_empty(snippet, "webBrowser");
    a->description = label;
  } else {
    // Macros stay in TextExpander's codes; they are converted when they run.
    const std::string text = unix_line_ends(string_or_empty(snippet, "plainText"));
    a->description = label.empty() ? description_from_text(text) : label;
    if (type == ABBR_TEXT) a->replacement = text;
    // For unsupported snippets, every k_fffc sequence is removed from the description, whether it
    // came from the label or from the text.
    if (type == ABBR_UNSUPPORTED) a->description = without_object_replacement(a->description);
  }
  a->case_mode = te_abbrev_mode_to_case_mode(
      snippet.get("abbreviationMode") ? snippet.integer_value("abbreviationMode") : -1, type);
  abbr_abbrev_set_case_mode_to_valid_for_type(*a);
  a->trigger_mode = specific
                        ? te_expansion_mode_to_trigger_mode(specific->integer_value("triggerMode"))
                        : prefs_get_default_trigger_mode();
  a->anywhere = within_word ? 1 : 0;
  set_times_from_dates(*a, snippet);
  // The record's own copy of the specific entry is rewritten with the trigger as it will read back
  // and with the snippet's identifier. Both dictionaries then share one identifier, even when the
  // entry lacked it.
  kvlist own_specific = specific ? *specific : kvlist{};
  own_specific.set_integer("triggerMode", kelvo_trigger_mode_to_te_exp_mode(a->trigger_mode));
  own_specific.set_string("uuidString", string_or_empty(snippet, "uuidString"));
  // The snippet is copied, since one dictionary may build a record for each group that lists it.
  a->te_snippet_kv.reset(std::make_unique<te_kv_payload>(snippet));
  a->te_specific_kv.reset(std::make_unique<te_kv_payload>(std::move(own_specific)));
  return a;
}

bool te_kvlist_to_abbrfolders(kvlist top, std::string_view base_name, const te_uuid_set* in_use,
                              te_import_result* out, std::string* err) {
  *out = te_import_result{};
  // out was just reset, so a failing group file leaves no folders behind.
  out->kind = te_get_file_type_from_kvlist(top);
  uuid_renamer ids(in_use);
  if (out->kind == TE_GROUP_FILE)
    return te_single_group_to_abbrfolder(std::move(top), base_name, ids, out, err);
  te_all_groups_to_abbrfolders(top, ids, out);
  // The consumed keys are removed, leaving settings with the top-level preferences and any other
  // keys.
  top.delete_by_key("groupsTE2");
  top.delete_by_key("snippetsTE2");
  top.delete_by_key("Kelvo");
  out->settings = std::move(top);
  return true;
}

// Runs the same read, parse, verify and convert steps on the calling thread, with no job, UI or
// cancel. It returns 0 on success, 1 on failure, 2 for a missing file or folder, and 3 for an
// empty file.
int import_te_snippets_get_folder_lst(const std::string& path, const te_uuid_set* in_use,
                                      te_import_result* out, std::string* err) {
  *out = te_import_result{};
  std::string why;
  unique_file fp = open_for_reading(path, &why);
  if (!fp) {
    // errno is saved before the message is built.
    const int error = errno;
    if (err) *err = "Unable to open TextExpander snippet file " + path + " for reading: " + why;
    return error == ENOENT || error == ENOTDIR ? 2 : 1;
  }
  std::string bytes;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0) bytes.append(buffer, n);
  if (std::ferror(fp.get())) {
    if (err)
      *err = "Error reading snippet file " + path + ": " + std::strerror(errno ? errno : EIO);
    return 1;
  }
  if (bytes.empty()) {
    if (err) *err = "No snippets found in TextExpander snippet file.";
    return 3;
  }
  kvlist top;
  if (!te_importer_handle_snippet_file_data(bytes, true, &top, err)) return 1;
  if (!te_verify_textexpander_data(top, err)) return 1;
  if (!te_kvlist_to_abbrfolders(std::move(top), base_name_of(path), in_use, out, err)) return 1;
  return 0;
}

te_uuid_set te_uuids_in_use(const folder* root) {
  // Depth-first over an explicit stack. The identifiers of groups, snippets and specific entries
  // are collected as written, duplicates are kept, and folder-specific dictionaries are not read.
  te_uuid_set ids;
  if (!root) return ids;
  const auto add = [&](const kv_slot& slot) {
    if (const kvlist* l = te_kv(slot))
      if (const std::string* id = l->string_value("uuidString")) ids.push_back(*id);
  };
  std::vector<const folder*> todo{root};
  while (!todo.empty()) {
    const folder* f = todo.back();
    todo.pop_back();
    add(f->te_group_kv);
    for (const auto& a : f->abbrevs) {
      add(a->te_snippet_kv);
      add(a->te_specific_kv);
    }
    for (const auto& sub : f->subfolders) todo.push_back(sub.get());
  }
  return ids;
}

// Builds each dictionary the record lacks and leaves existing ones alone. The specific entry takes
// the snippet's identifier, and that identifier joins the parent group's snippetUUIDs once when
// the parent has a group dictionary.
void te_abbrev_to_kvlist(abbrev& a) {
  const std::string fresh = te_uuid_generate();
  if (!te_kv(a.te_snippet_kv)) {
    kvlist s;
    s.set_string("label", a.description);
    s.set_string("abbreviation", abbr_abbrev_lst_to_string(a.abbrev_strings));
    if (a.type == ABBR_TEXT) {
      s.set_string("plainText", kelvo_macros_to_te_macros(a.replacement));
    } else if (a.type == ABBR_PROGRAM) {
      s.set_string("progExePath", a.prog.path);
      s.set_string("progParams", a.prog.params);
      s.set_string("progRunIn", a.prog.run_in);
      s.set_integer("progShowMode", a.prog.show_mode);
      s.set_integer("progRunAsAdmin", a.prog.run_as_admin);
    } else if (a.type == ABBR_WEBSITE) {
      s.set_string("webURL", a.web.url);
      s.set_string("webBrowser", a.web.browser);
    }
    s.set_integer("abbreviationMode", kelvo_case_mode_to_te_abbrev_mode(a.case_mode));
    s.set_date("modificationDate", a.modified);
    s.set_date("creationDate", a.created);
    s.set_string("uuidString", fresh);
    a.te_snippet_kv.reset(std::make_unique<te_kv_payload>(std::move(s)));
  }
  // The pointer stays valid below, as te_snippet_kv is not replaced after this point.
  const std::string* snippet_id = te_kv(a.te_snippet_kv)->string_value("uuidString");
  if (!te_kv(a.te_specific_kv)) {
    kvlist b;
    b.set_integer("triggerMode", kelvo_trigger_mode_to_te_exp_mode(a.trigger_mode));
    b.set_string("uuidString", snippet_id ? *snippet_id : fresh);
    a.te_specific_kv.reset(std::make_unique<te_kv_payload>(std::move(b)));
  }
  if (!a.parent) return;
  kvlist* group = te_kv(a.parent->te_group_kv);
  if (!group) return;
  std::string id =
      snippet_id ? *snippet_id : string_or_empty(*te_kv(a.te_specific_kv), "uuidString");
  // fresh is used only when neither dictionary holds an identifier.
  if (id.empty()) id = fresh;
  kvlist& listed = snippet_uuids(*group);
  if (!listed.lookup_by_string_value(id)) listed.append(kv_node::make_string("", id), true);
}

namespace {

bool has_te_source(const folder& f) {
  // True for a remote folder whose source file name has an extension other than .kvo, in any case:
  // "a/b.plist" counts, while "a/b.KVO" and "a/b" do not.
  if (!is_remote(f.kind)) return false;
  const std::string name = parse_out_filename(f.source);
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && !str_iequal(name.substr(dot), ".kvo");
}

// The group dictionary's keys that follow the folder record.
void refresh_group(const folder& f, kvlist& group) {
  group.set_string("name", f.name);
  // source, updateFrequency and lastUpdate are written only for such sources and are left as they
  // were otherwise.
  if (has_te_source(f)) {
    group.set_string("source", url_create_from_path(f.source));
    group.set_integer("updateFrequency", kelvo_folder_update_freq_to_te_update_freq(f.update_freq));
    group.set_date("lastUpdate", f.last_update);
  }
  group.set_integer("writable", is_remote(f.kind) ? 0 : 1);
}

// The hotkey and its enable flag are written or removed together. Remote folders also get their
// timing keys: lastChecked only for update frequencies 1 to 3, and source and lastUpdate only when
// the group dictionary does not carry them.
void refresh_folder_specific(const folder& f, kvlist& spec) {
  spec.set_bool("disabled", f.disabled != 0);
  if (!f.acm_hotkey.empty()) {
    spec.set_string("acmHotkey", f.acm_hotkey);
    spec.set_bool("acmHotkeyEnable", f.acm_hotkey_enabled != 0);
  } else {
    spec.delete_by_key("acmHotkey");
    spec.delete_by_key("acmHotkeyEnable");
  }
  if (!is_remote(f.kind)) return;
  spec.set_integer("type", f.kind);
  spec.set_integer("updateFrequency", f.update_freq);
  spec.set_string("lastModified", abbr_time_to_hex_string(f.last_modified));
  spec.set_integer("lastUpdateFailed", f.last_update_failed ? 1 : 0);
  if (f.update_freq >= 1 && f.update_freq <= 3)
    spec.set_string("lastChecked", abbr_time_to_hex_string(f.last_checked));
  else
    spec.delete_by_key("lastChecked");
  if (!has_te_source(f)) {
    spec.set_string("source", f.source);
    spec.set_string("lastUpdate", abbr_time_to_hex_string(f.last_update));
  }
}

void build_folder_kvlists(folder& f) {
  // Records are handled first, so each has a snippet identifier before the list is rebuilt from
  // them in record order. The rebuilt list replaces the old one whole, while an existing group
  // identifier is kept.
  for (auto& a : f.abbrevs) te_abbrev_to_kvlist(*a);
  kvlist& group = te_kv_make(f.te_group_kv);
  if (!group.get("uuidString")) group.set_string("uuidString", te_uuid_generate());
  group.set_string("name", f.name);
  const bool remote = is_remote(f.kind);
  if (has_te_source(f)) {
    group.set_string("source", url_create_from_path(f.source));
    group.set_integer("updateFrequency", kelvo_folder_update_freq_to_te_update_freq(f.update_freq));
    group.set_date("lastUpdate", f.last_update);
  }
  kvlist ids;
  for (const auto& a : f.abbrevs)
    if (const kvlist* s = te_kv(a->te_snippet_kv))
      if (const std::string* id = s->string_value("uuidString"))
        ids.append(kv_node::make_string("", *id), true);
  group.set_values("snippetUUIDs", std::move(ids));
  group.set_integer("writable", remote ? 0 : 1);

  kvlist& groupfile = te_kv_make(f.te_groupfile_kv);
  kvlist info;
  info.set_string("groupName", f.name);
  // groupInfo is replaced by one that holds only the name.
  groupfile.set_dict("groupInfo", std::move(info));

  kvlist& spec = te_kv_make(f.te_folder_specific_kv);
  // A new specific entry takes the group's identifier so the pair matches.
  if (!spec.get("uuidString")) spec.set_string("uuidString", string_or_empty(group, "uuidString"));
  refresh_folder_specific(f, spec);
}

void write_dicts(std::string& out, const std::vector<const kvlist*>& lists, int depth) {
  // Null lists, such as a folder's absent specific entry, are skipped.
  for (const kvlist* l : lists)
    if (l) te_kvlist_to_xml_string(out, *l, false, true, true, depth);
}

// A snippet that two groups list stands in two folders as two records with one identifier;
// the file holds it once, or reading it back would put two copies in each folder.
std::vector<abbrev*> one_per_identifier(const std::vector<abbrev*>& abbrevs) {
  // The first record for each identifier, compared lower-cased, is kept; records without an
  // identifier are all kept.
  std::vector<abbrev*> out;
  std::unordered_set<std::string> seen;
  for (abbrev* a : abbrevs) {
    const kvlist* s = te_kv(a->te_snippet_kv);
    const std::string* id = s ? s->string_value("uuidString") : nullptr;
    if (id && !seen.insert(id_key(*id)).second) continue;
    out.push_back(a);
  }
  return out;
}

}  // namespace

void te_build_kvlists(folder& f, bool settings_file) {
  // For a settings file, the root's dictionary holds the settings, so only direct subfolders are
  // built.
  if (!settings_file) {
    build_folder_kvlists(f);
    return;
  }
  for (auto& sub : f.subfolders) build_folder_kvlists(*sub);
}

bool te_update_prefs_from_kelvo_prefs(folder& root, bool force) {
  // Without force, a root that lacks a settings dictionary is left alone. Returns whether any of
  // the four keys changed, compared against a copy taken before.
  if (!force && !te_kv(root.te_group_kv)) return false;
  kvlist& settings = te_kv_make(root.te_group_kv);
  const kvlist before = settings;
  settings.set_integer("Expander Mode",
                       kelvo_trigger_mode_to_te_exp_mode(prefs_get_default_trigger_mode()));
  settings.set_string("Delimiters", setting_get(prefs_lst, "delim_chars"));
  settings.set_integer("Default Abbreviation Mode",
                       kelvo_case_mode_to_te_abbrev_mode(prefs_get_default_case_mode(ABBR_TEXT)));
  settings.set_bool("Auditory Feedback", setting_get_int(prefs_lst, "play_sound") != 0);
  return !(before == settings);
}

void te_denestify(folder& root) {
  // Only when nesting exists are the subfolders consolidated and then the nesting removed.
  if (abbr_nested_folders_exist_in_abs_folder(&root)) {
    abbr_consolidate_subfolders_in_abs_parent(&root);
    abbr_denestify_folders_in_abs_parent(&root);
  }
}

void te_move_abbrevs_from_root(folder& root) {
  if (root.abbrevs.empty()) return;
  folder* bin = abbr_add_subfolder_to_folder(&root, abbr_new_subfolder_of(&root, k_uncategorized));
  while (!root.abbrevs.empty()) abbr_reparent_abbrev(root.abbrevs.front().get(), bin);
}

bool te_dump_textexpander_settings_file(const folder& live_root, std::string* out,
                                        std::string* err) {
  if (!out) {
    if (err) *err = "Folder is blank.";
    return false;
  }
  // Works on a duplicate, so flattening and the settings refresh leave the live tree unchanged.
  folder_ptr root = abbr_duplicate_folder(live_root, nullptr);
  te_denestify(*root);
  std::string& o = *out;
  o = te_plist_header();
  o += "\n<dict>";
  kvlist& settings = te_kv_make(root->te_group_kv);
  // Written only when absent, so re-exports keep the first date. Together with groupsTE2, this key
  // makes the file read back as a settings file.
  if (!settings.get("Snippets Imported")) settings.set_date("Snippets Imported", abbrtime_now());
  te_update_prefs_from_kelvo_prefs(*root, true);
  kv_node kept_snippets;
  // Any snippetsTE2 kept among the settings is held out so it is not written with them, and is
  // appended after the records' snippets instead.
  const bool had_snippets = settings.remove_by_key("snippetsTE2", &kept_snippets);
  te_kvlist_to_xml_string(o, settings, false, false, true, 1);
  o += "\n\t<key>groupsTE2</key>\n\t<array>";

  std::vector<folder*> folders;
  std::vector<abbrev*> abbrevs;
  folder_ptr uncategorized;
  // Root-level records go into a temporary (Uncategorized) group, which is written first and lives
  // until the dump ends.
  if (!root->abbrevs.empty()) {
    uncategorized = abbr_new_subfolder_of(nullptr, k_uncategorized);
    uncategorized->abbrevs = abbr_duplicate_abbrev_lst(root->abbrevs, uncategorized.get());
    build_folder_kvlists(*uncategorized);
    folders.push_back(uncategorized.get());
    for (auto& a : uncategorized->abbrevs) abbrevs.push_back(a.get());
  }
  std::vector<abbrev*> walked;
  abbr_get_all_folders_and_abbrevs_from_folder_children(root.get(), &folders, &walked);
  abbrevs.insert(abbrevs.end(), walked.begin(), walked.end());
  for (folder* f : folders)
    if (f != uncategorized.get()) build_folder_kvlists(*f);
  abbrevs = one_per_identifier(abbrevs);

  std::vector<const kvlist*> lists;
  for (folder* f : folders) lists.push_back(te_kv(f->te_group_kv));
  write_dicts(o, lists, 2);
  o += "\n\t</array>\n\t<key>snippetsTE2</key>\n\t<array>";
  std::vector<abbrev*> programs, websites, launchers;
  lists.clear();
  for (abbrev* a : abbrevs) {
    if (a->type == ABBR_PROGRAM) programs.push_back(a);
    if (a->type == ABBR_WEBSITE) websites.push_back(a);
    // Launchers stay out of snippetsTE2; they are written under progLaunchers or webLaunchers and
    // in launcherGroups.
    if (abbr_is_launcher(*a))
      launchers.push_back(a);
    else
      lists.push_back(te_kv(a->te_snippet_kv));
  }
  write_dicts(o, lists, 2);
  if (had_snippets) te_plist_to_xml_string(o, kept_snippets.dicts(), true, 2);
  o +=
      "\n\t</array>\n\t<key>Kelvo</key>\n\t<dict>\n\t\t<key>kelvoSpecificAbbrev</key>\n\t\t<array>";
  lists.clear();
  for (abbrev* a : abbrevs) lists.push_back(te_kv(a->te_specific_kv));
  write_dicts(o, lists, 3);
  o += "\n\t\t</array>\n\t\t<key>kelvoSpecificFolder</key>\n\t\t<array>";
  lists.clear();
  for (folder* f : folders) lists.push_back(te_kv(f->te_folder_specific_kv));
  write_dicts(o, lists, 3);
  o += "\n\t\t</array>\n\t\t<key>progLaunchers</key>\n\t\t<array>";
  lists.clear();
  for (abbrev* a : programs) lists.push_back(te_kv(a->te_snippet_kv));
  write_dicts(o, lists, 3);
  o += "\n\t\t</array>\n\t\t<key>webLaunchers</key>\n\t\t<array>";
  lists.clear();
  for (abbrev* a : websites) lists.push_back(te_kv(a->te_snippet_kv));
  write_dicts(o, lists, 3);
  o += "\n\t\t</array>";

  // Consecutive launchers with the same parent make one launcher group: a copy of the parent's
  // group without its list, followed by their identifiers. Example: launchers in A, A, B, A give
  // three groups, A, B and A, which the reader merges back by identifier.
  std::vector<kvlist> runs;
  const folder* run_folder = nullptr;
  for (abbrev* a : launchers) {
    if (runs.empty() || a->parent != run_folder) {
      run_folder = a->parent;
      const kvlist* group = te_kv(a->parent->te_group_kv);
      // A parent without a group dictionary gives an entry holding only the list.
      runs.push_back(group ? group->dup_all_but("snippetUUIDs") : kvlist{});
      runs.back().set_values("snippetUUIDs", {});
    }
    snippet_uuids(runs.back())
        .append(kv_node::make_string("", string_or_empty(*te_kv(a->te_snippet_kv), "uuidString")),
                true);
  }
  kvlist launcher_groups;
  launcher_groups.set_dicts("launcherGroups", std::move(runs));
  te_kvlist_to_xml_string(o, launcher_groups, false, false, true, 2);
  o += "\n\t</dict>\n</dict>\n</plist>\n";
  return true;
}

bool te_dump_textexpander_group_file(const folder& live, std::string* out, std::string* err) {
  if (!out) {
    if (err) *err = "Folder is blank.";
    return false;
  }
  folder_ptr f = abbr_duplicate_folder(live, nullptr);
  // The records of all subfolders are copied to the top level after the folder's own, and the
  // subfolders are dropped, so the file holds one flat group.
  if (!f->subfolders.empty()) {
    std::vector<abbrev*> below;
    abbr_get_all_folders_and_abbrevs_from_folder_children(f.get(), nullptr, &below);
    for (abbrev* a : below) add_at_end(*f, abbr_duplicate_abbrev(*a, f.get(), true));
    f->subfolders.clear();
  }
  build_folder_kvlists(*f);
  std::string& o = *out;
  o = te_plist_header();
  o += "\n<dict>";
  te_kvlist_to_xml_string(o, *te_kv(f->te_groupfile_kv), false, false, true, 1);
  o += "\n\t<key>snippetsTE2</key>\n\t<array>";
  // Launchers are left out.
  for (const auto& a : f->abbrevs)
    if (!abbr_is_launcher(*a))
      te_kvlist_to_xml_string(o, *te_kv(a->te_snippet_kv), false, true, true, 2);
  o += "\n\t</array>\n</dict>\n</plist>\n";
  return true;
}

namespace {

kvlist* snippet_uuid_list(folder* f) {
  kvlist* group = f ? te_kv(f->te_group_kv) : nullptr;
  kv_node* n = group ? group->get("snippetUUIDs") : nullptr;
  // Null unless the group has an array under snippetUUIDs; an empty-array node is retyped so
  // entries can be appended.
  if (!n || (n->type != KV_VALUE_ARRAY && n->type != KV_EMPTY_ARRAY)) return nullptr;
  n->type = KV_VALUE_ARRAY;
  return &n->dict();
}

std::string snippet_id(const abbrev& a) {
  // The snippet dictionary's identifier wins over the specific entry's.
  for (const kv_slot* slot : {&a.te_snippet_kv, &a.te_specific_kv})
    if (const kvlist* l = te_kv(*slot))
      if (const std::string* id = l->string_value("uuidString")) return *id;
  return {};
}

}  // namespace

// a.parent is read as the old folder, so this must run before the parent changes. The identifier
// leaves that folder's list and joins the new one's once.
void te_abbrev_reparenting(abbrev& a, folder& new_parent) {
  const std::string id = snippet_id(a);
  if (id.empty()) return;
  if (kvlist* old_list = snippet_uuid_list(a.parent)) old_list->delete_by_value(id);
  if (kvlist* new_list = snippet_uuid_list(&new_parent))
    if (!new_list->lookup_by_string_value(id)) new_list->append(kv_node::make_string("", id), true);
}

// Only the parent's list changes; the record keeps its dictionaries.
void te_abbrev_deleting(abbrev& a) {
  const std::string id = snippet_id(a);
  if (kvlist* list = snippet_uuid_list(a.parent); list && !id.empty()) list->delete_by_value(id);
}

void te_folder_modified(folder& f) {
  // Every folder with a group-file dictionary, the root included, keeps groupName equal to its
  // name.
  if (kvlist* groupfile = te_kv(f.te_groupfile_kv)) {
    kv_node* info = groupfile->get("groupInfo", KV_DICT);
    if (!info) info = &groupfile->set_dict("groupInfo", {});
    info->dict().set_string("groupName", f.name);
  }
  // A root's dictionary holds the settings, not a group.
  if (!f.parent) return;
  if (kvlist* group = te_kv(f.te_group_kv)) refresh_group(f, *group);
  if (kvlist* spec = te_kv(f.te_folder_specific_kv)) refresh_folder_specific(f, *spec);
}

}  // namespace quillo
