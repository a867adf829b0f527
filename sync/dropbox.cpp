// Where the Dropbox folder is on this computer, and the other places a cloud folder is
// usually found. The Linux client names its folder in ~/.dropbox/info.json:
// {"personal": {"path": "..."}, "business": {"path": "..."}}.

#include <glib.h>
#include <json-glib/json-glib.h>

#include "sync/cloud_sync.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {

namespace {

// HOME first: GLib keeps the first home it found for the whole run.
std::string home_dir() {
  const char* home = g_getenv("HOME");
  if (!home || !*home) home = g_get_home_dir();
  return home ? home : "";
}

std::optional<std::string> account_path(JsonObject* top, const char* account) {
  JsonNode* node = json_object_get_member(top, account);
  if (!node || !JSON_NODE_HOLDS_OBJECT(node)) return std::nullopt;
  JsonNode* path = json_object_get_member(json_node_get_object(node), "path");
  if (!path || !JSON_NODE_HOLDS_VALUE(path) || json_node_get_value_type(path) != G_TYPE_STRING)
    return std::nullopt;
  const char* text = json_node_get_string(path);
  // Only an absolute path names a folder; anything else would be taken from wherever the
  // program was started.
  if (!text || text[0] != '/') return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> dropbox_folder_from_info_json(const std::string& text) {
  JsonParser* parser = json_parser_new();
  std::optional<std::string> found;
  if (json_parser_load_from_data(parser, text.data(), static_cast<gssize>(text.size()), nullptr)) {
    JsonNode* root = json_parser_get_root(parser);
    if (root && JSON_NODE_HOLDS_OBJECT(root)) {
      JsonObject* top = json_node_get_object(root);
      found = account_path(top, "personal");
      if (!found) found = account_path(top, "business");
    }
  }
  g_object_unref(parser);
  return found;
}

std::optional<std::string> dropbox_get_folder_path() {
  const std::string home = home_dir();
  if (home.empty()) return std::nullopt;
  std::string text, err;
  if (read_entire_file(path_join(path_join(home, ".dropbox"), "info.json"), &text, &err))
    if (std::optional<std::string> dir = dropbox_folder_from_info_json(text)) return dir;
  const std::string fallback = path_join(home, "Dropbox");
  if (directory_exists(fallback)) return fallback;
  return std::nullopt;
}

std::string dropbox_not_found_message() {
  return "Unable to auto-detect Dropbox folder location. Please make sure that Dropbox is "
         "installed.\n\nIf it is, please manually browse for your Dropbox folder (and let us "
         "know about this error so we can fix it).";
}

std::optional<std::string> dropbox_auto_detect() {
  std::optional<std::string> dir = dropbox_get_folder_path();
  if (!dir) show_message(message_kind::error, dropbox_not_found_message());
  return dir;
}

std::vector<std::string> sync_suggested_folders() {
  std::vector<std::string> places;
  const std::string home = home_dir();
  if (const std::optional<std::string> dropbox = dropbox_get_folder_path())
    if (directory_exists(*dropbox)) places.push_back(*dropbox);
  if (home.empty()) return places;
  for (const char* name : {"Nextcloud", "Sync"}) {
    const std::string dir = path_join(home, name);
    if (directory_exists(dir)) places.push_back(dir);
  }
  return places;
}

}  // namespace quillo
