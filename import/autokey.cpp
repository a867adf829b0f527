// AutoKey phrase folders: each phrase is NAME.txt, its settings .NAME.json beside it.
#include <json-glib/json-glib.h>

#include <filesystem>
#include <system_error>

#include "import/import.h"
#include "import/import_p.h"
#include "util/files.h"
#include "util/utf.h"

namespace quillo {

namespace {

namespace fs = std::filesystem;

// Returns fallback when the member is missing or holds anything other than a JSON boolean, such as
// the string "true".
bool member_bool(JsonObject* o, const char* name, bool fallback) {
  JsonNode* n = json_object_get_member(o, name);
  if (!n || JSON_NODE_TYPE(n) != JSON_NODE_VALUE || json_node_get_value_type(n) != G_TYPE_BOOLEAN)
    return fallback;
  return json_node_get_boolean(n);
}

JsonObject* member_object(JsonObject* o, const char* name) {
  JsonNode* n = json_object_get_member(o, name);
  return n && JSON_NODE_HOLDS_OBJECT(n) ? json_node_get_object(n) : nullptr;
}

// A missing or non-string member gives an empty string, which read_phrase later replaces with the
// file's stem.
std::string member_string(JsonObject* o, const char* name) {
  JsonNode* n = json_object_get_member(o, name);
  if (!n || JSON_NODE_TYPE(n) != JSON_NODE_VALUE || json_node_get_value_type(n) != G_TYPE_STRING)
    return {};
  return json_node_get_string(n);
}

// One phrase, NAME.txt with .NAME.json beside it, into the folder.
void read_phrase(const fs::path& txt, const abbrtime& now, folder* into, import_result& r,
                 const std::string& label) {
  const std::string stem = txt.stem().string();
  const std::string where = label + stem;
  std::string text;
  std::string json;
  std::string why;
  // Every failure counts the phrase as skipped and leaves a note prefixed with the label and stem;
  // only a fully converted phrase is added and counted as imported.
  if (!read_entire_file(txt.string(), &text, &why)) {
    ++r.skipped;
    r.notes.push_back(where + ": " + why);
    return;
  }
  const fs::path json_path = txt.parent_path() / ("." + stem + ".json");
  if (!read_entire_file(json_path.string(), &json, &why)) {
    ++r.skipped;
    r.notes.push_back(where + ": no ." + stem + ".json beside it, so no abbreviation");
    return;
  }
  abbrev_ptr a = detail::import_new_text_abbrev(into, now, false);
  if (!autokey_phrase_to_abbrev(text, json, *a, &why)) {
    ++r.skipped;
    r.notes.push_back(where + ": " + why);
    return;
  }
  // The description falls back to the file name without ".txt", made valid UTF-8.
  if (a->description.empty()) a->description = utf8_make_valid(stem);
  abbr_add_abbrev_to_folder(into, std::move(a), -1);
  ++r.imported;
}

void read_folder(const fs::path& dir, const abbrtime& now, folder* into, import_result& r,
                 const std::string& label) {
  // Only .txt files are read as phrases. The settings files start with a dot and are skipped as
  // hidden, so they are never taken for phrases themselves.
  detail::import_walk_folder(
      dir, into, label,
      {.wanted = [](const fs::path& p) { return p.extension() == ".txt"; },
       .read = [&](const fs::path& txt, folder* in,
                   const std::string& where) { read_phrase(txt, now, in, r, where); },
       // Settings files and the folder's own .folder.json are hidden.
       .skip_hidden = true});
}

}  // namespace

bool autokey_phrase_to_abbrev(std::string_view text, std::string_view json, abbrev& a,
                              std::string* why) {
  JsonParser* parser = json_parser_new();
  GError* error = nullptr;
  const bool parsed =
      json_parser_load_from_data(parser, json.data(), static_cast<gssize>(json.size()), &error);
  // done releases the parser on every return path, after the JSON nodes are no longer needed.
  const auto done = [&](bool ok) {
    g_object_unref(parser);
    return ok;
  };
  if (!parsed) {
    *why = std::string("its JSON is damaged (") + (error ? error->message : "unknown error") + ")";
    g_clear_error(&error);
    return done(false);
  }
  JsonNode* root = json_parser_get_root(parser);
  if (!root || !JSON_NODE_HOLDS_OBJECT(root)) {
    *why = "its JSON is not an object";
    return done(false);
  }
  JsonObject* o = json_node_get_object(root);
  JsonObject* ab = member_object(o, "abbreviation");
  std::vector<std::string> abbrevs;
  if (ab) {
    JsonNode* list = json_object_get_member(ab, "abbreviations");
    if (list && JSON_NODE_HOLDS_ARRAY(list)) {
      JsonArray* arr = json_node_get_array(list);
      for (guint i = 0; i < json_array_get_length(arr); ++i) {
        JsonNode* n = json_array_get_element(arr, i);
        // Non-string and empty entries in the abbreviations array are skipped, so an array holding
        // only "" counts as no abbreviation.
        if (JSON_NODE_TYPE(n) == JSON_NODE_VALUE && json_node_get_value_type(n) == G_TYPE_STRING &&
            *json_node_get_string(n))
          abbrevs.emplace_back(json_node_get_string(n));
      }
    }
  }
  if (abbrevs.empty()) {
    *why = "has no abbreviation (a hotkey-only phrase)";
    return done(false);
  }
  const bool ignore_case = ab && member_bool(ab, "ignoreCase", false);
  const bool match_case = member_bool(o, "matchCase", false);
  a.abbrev_strings = std::move(abbrevs);
  // ignoreCase and matchCase together give CASE_ADAPT, ignoreCase alone gives CASE_INSENSITIVE,
  // and without ignoreCase the abbreviation is case-sensitive whatever matchCase says.
  a.case_mode = ignore_case ? (match_case ? CASE_ADAPT : CASE_INSENSITIVE) : CASE_SENSITIVE;
  // ab is not null here, since abbrevs can only be non-empty when ab was found.
  a.trigger_mode = member_bool(ab, "immediate", false) ? TRIGGER_IMMEDIATE : TRIGGER_WORD_END;
  a.anywhere = member_bool(ab, "triggerInside", false) ? 1 : 0;
  a.replacement.clear();
  // The phrase text goes in as a literal after any old replacement is cleared.
  detail::import_append_literal(a.replacement, utf8_make_valid(text));
  a.description = member_string(o, "description");
  return done(true);
}

import_result autokey_folder_to_abbrevs(const std::string& path, const abbrtime& now) {
  import_result r;
  std::error_code ec;
  const fs::path p(path);
  // An error from is_directory counts the same as a path that is not a folder; r.ok stays unset
  // and no folder is made.
  if (!fs::is_directory(p, ec)) {
    r.notes.push_back(path + ": not a folder");
    return r;
  }
  std::string name = utf8_make_valid(fs::weakly_canonical(p, ec).filename().string());
  // A path whose canonical form has no final name falls back to "AutoKey" as the folder name.
  if (name.empty()) name = "AutoKey";
  r.ok = true;
  r.folder = abbr_new_subfolder_of(nullptr, name);
  read_folder(p, now, r.folder.get(), r, "");
  return r;
}

}  // namespace quillo
