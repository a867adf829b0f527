/*
 * Reaches the plist dictionaries kept in a record's slots, makes snippet identifiers and names
 * snippet kinds, and lends these to the library through hooks. te_kv yields a list only when the
 * slot holds a te_kv_payload, and te_kv_make puts an empty one in place when needed.
 * te_install_library_hooks fills the abbrld and abbr hook tables, and that is how the library
 * file's reader and writer, identifier regeneration and the editing code reach this file's
 * functions.
 */
#include <glib.h>

#include "abbr/abbr_file.h"
#include "te/plist.h"
#include "te/textexpander.h"
#include "util/strings.h"

namespace quillo {

// Returns null for an empty slot or for a payload of another type; the const overload below
// follows the same rule.
kvlist* te_kv(kv_slot& slot) {
  auto* p = dynamic_cast<te_kv_payload*>(slot.get());
  return p ? &p->list : nullptr;
}

const kvlist* te_kv(const kv_slot& slot) {
  const auto* p = dynamic_cast<const te_kv_payload*>(slot.get());
  return p ? &p->list : nullptr;
}

kvlist& te_kv_make(kv_slot& slot) {
  if (kvlist* l = te_kv(slot)) return *l;
  slot.reset(std::make_unique<te_kv_payload>(kvlist{}));
  return *te_kv(slot);
}

std::string te_uuid_generate() {
  gchar* raw = g_uuid_string_random();
  std::string out = raw;
  g_free(raw);
  // GLib gives lowercase hex digits; every character is upper-cased.
  for (char& c : out) c = static_cast<char>(g_ascii_toupper(c));
  return out;
}

int te_get_real_snippet_type(const kvlist& snippet) {
  for (const char* key : {"richText", "cachedPNGImage"}) {
    const kv_node* n = snippet.get(key);
    // A non-empty richText or cachedPNGImage makes the type 1, whatever snippetType says.
    // Otherwise the type is snippetType, or 0 when that key is missing.
    if (n && !n->text().empty()) return 1;
  }
  return snippet.integer_value("snippetType", 0);
}

std::string_view te_get_real_snippet_type_string(int type) {
  switch (type) {
    case 0:
      return "Plain text";
    case 1:
      return "Formatted text / pictures";
    case 2:
      return "AppleScript";
    case 3:
      return "Shell script";
    default:
      return "Unknown";
  }
}

namespace {

// Replaces old by fresh in a group's list of snippet identifiers.
void rename_in_snippet_uuids(folder* f, const std::string& old_id, const std::string& fresh) {
  if (!f) return;
  kvlist* group = te_kv(f->te_group_kv);
  if (!group) return;
  kv_node* uuids = group->get("snippetUUIDs", KV_VALUE_ARRAY);
  if (!uuids) return;
  // Matching is case-insensitive, and entries that are not strings are skipped.
  for (kv_node& n : uuids->dict())
    if (n.type == KV_STRING && str_iequal(n.text(), old_id)) n.value = fresh;
}

void te_generate_new_uuid_for_folder(folder& f) {
  const std::string id = te_uuid_generate();
  te_kv_make(f.te_group_kv).set_string("uuidString", id);
  te_kv_make(f.te_folder_specific_kv).set_string("uuidString", id);
}

// The old identifier is read from the snippet dictionary, or else from the specific one. Both
// dictionaries take the new identifier, and the parent's list entry is renamed with them so the
// group still lists the record. Nothing happens when neither dictionary exists.
void te_generate_new_uuid_for_abbrev(abbrev& a) {
  kvlist* snippet = te_kv(a.te_snippet_kv);
  kvlist* specific = te_kv(a.te_specific_kv);
  if (!snippet && !specific) return;
  const std::string id = te_uuid_generate();
  std::string old_id;
  if (snippet) {
    if (const std::string* s = snippet->string_value("uuidString")) old_id = *s;
    snippet->set_string("uuidString", id);
  }
  if (specific) {
    if (old_id.empty())
      if (const std::string* s = specific->string_value("uuidString")) old_id = *s;
    specific->set_string("uuidString", id);
  }
  if (!old_id.empty()) rename_in_snippet_uuids(a.parent, old_id, id);
}

// The block's list on one line: the library file holds no line break, and its reader hands
// a carriage return back as the reference it was written as.
std::string write_block(const kv_slot& slot) {
  const kvlist* l = te_kv(slot);
  if (!l || l->empty()) return {};
  std::string text = te_kvlist_to_xml_string(*l, false, true, false, 0);
  // Example: "a\nb" is written as "a&#10;b".
  if (text.find('\n') != std::string::npos) text = substitute_str(text, "\n", "&#10;", true);
  return text;
}

}  // namespace

void te_install_library_hooks() {
  abbrld_hooks& h = abbrld_get_hooks();
  h.read_te_block = [](std::string_view xml, kv_slot* out, std::string* err) {
    kvlist list;
    // false skips the header test that whole files get.
    if (!te_importer_handle_snippet_file_data(xml, false, &list, err)) return false;
    out->reset(std::make_unique<te_kv_payload>(std::move(list)));
    return true;
  };
  h.write_te_block = write_block;
  h.te_generate_new_uuid_for_folder = te_generate_new_uuid_for_folder;
  h.te_generate_new_uuid_for_abbrev = te_generate_new_uuid_for_abbrev;
  abbr_get_hooks().te_abbrev_reparenting = te_abbrev_reparenting;
  abbr_get_hooks().te_folder_modified = te_folder_modified;
  abbr_get_hooks().te_snippet_type_name = [](const kv_slot& slot) {
    const kvlist* l = te_kv(slot);
    return l ? std::string(te_get_real_snippet_type_string(te_get_real_snippet_type(*l)))
             : std::string();
  };
}

}  // namespace quillo
