/*
 * Keeps the simulated registry as a map from a root and a lower-cased, backslash-trimmed key path
 * to a node that holds the path's first spelling and that key's values, which are stored by
 * lower-cased name. Every lookup goes through id_of, so keys and value names match without regard
 * to case, and leading or trailing backslashes are ignored. A key must exist, through create_key,
 * before set can store values in it. dump walks every key and value and writes them as sorted text
 * lines.
 */
#include "platform/sim/sim_platform.h"

#include <set>
#include <type_traits>

#include "util/strings.h"

namespace quillo {

namespace {

std::string_view trim_backslashes(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

std::string_view root_name(registry_root root) {
  return root == registry_root::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

}  // namespace

sim_registry::key_id sim_registry::id_of(registry_root root, std::string_view key) {
  // Passing the trimmed path through ascii_lower makes ids case-insensitive: Software\X and
  // software\x map to one id.
  return {root, ascii_lower(trim_backslashes(key))};
}

bool sim_registry::key_exists(registry_root root, std::string_view key) const {
  // The roots always exist, as on Windows.
  return trim_backslashes(key).empty() || keys_.contains(id_of(root, key));
}

bool sim_registry::create_key(registry_root root, std::string_view key) {
  const std::string_view path = trim_backslashes(key);
  if (path.empty()) return true;
  // Creates each ancestor in turn. For A\B\C, find returns 1, then 3, then npos, so the prefixes
  // are A, A\B and finally the whole path, because substr with npos takes everything. Searching
  // from end + 1 skips the separator just found.
  for (std::size_t end = 0; end != npos;) {
    end = path.find('\\', end + 1);
    const std::string_view prefix = path.substr(0, end);
    const key_id id = id_of(root, prefix);
    // An existing node is left alone, so a key keeps the spelling it was first created with, even
    // if it is created again in another case.
    if (!keys_.contains(id)) keys_.emplace(id, key_node{std::string(prefix), {}});
  }
  // Creation never fails in the simulation.
  return true;
}

const sim_registry::named_value* sim_registry::find(registry_root root, std::string_view key,
                                                    std::string_view name) const {
  // A missing key and a missing value both give nullptr.
  const auto k = keys_.find(id_of(root, key));
  if (k == keys_.end()) return nullptr;
  const auto v = k->second.values.find(ascii_lower(name));
  return v == k->second.values.end() ? nullptr : &v->second;
}

bool sim_registry::value_exists(registry_root root, std::string_view key,
                                std::string_view name) const {
  return find(root, key, name) != nullptr;
}

std::optional<std::uint32_t> sim_registry::get_dword(registry_root root, std::string_view key,
                                                     std::string_view name) const {
  const named_value* v = find(root, key, name);
  // A value stored as the other type reads as absent, just like a missing one: get_dword on a
  // string value gives nullopt.
  if (!v || !std::holds_alternative<std::uint32_t>(v->data)) return std::nullopt;
  return std::get<std::uint32_t>(v->data);
}

std::optional<std::string> sim_registry::get_string(registry_root root, std::string_view key,
                                                    std::string_view name) const {
  const named_value* v = find(root, key, name);
  if (!v || !std::holds_alternative<std::string>(v->data)) return std::nullopt;
  return std::get<std::string>(v->data);
}

// Fails when the key was never created, rather than creating it. try_emplace keeps an existing
// entry, and with it the name spelling first given, when the name is reused in another case. Only
// the data is replaced, and it may change type.
bool sim_registry::set(registry_root root, std::string_view key, std::string_view name, value v) {
  const auto k = keys_.find(id_of(root, key));
  if (k == keys_.end()) return false;
  auto [it, inserted] =
      k->second.values.try_emplace(ascii_lower(name), named_value{std::string(name), {}});
  it->second.data = std::move(v);
  return true;
}

bool sim_registry::set_dword(registry_root root, std::string_view key, std::string_view name,
                             std::uint32_t v) {
  return set(root, key, name, v);
}

bool sim_registry::set_string(registry_root root, std::string_view key, std::string_view name,
                              std::string_view v) {
  return set(root, key, name, std::string(v));
}

// Deleting an absent value still succeeds; false comes only from a missing key.
bool sim_registry::delete_value(registry_root root, std::string_view key, std::string_view name) {
  const auto k = keys_.find(id_of(root, key));
  if (k == keys_.end()) return false;
  k->second.values.erase(ascii_lower(name));
  return true;
}

std::string sim_registry::dump() const {
  // The std::set sorts lines by their displayed spelling, not by the map's lower-cased order.
  std::set<std::string> lines;
  for (const auto& [id, node] : keys_) {
    for (const auto& [lower, v] : node.values) {
      std::string line =
          std::string(root_name(id.first)) + "\\" + node.path + "\\" + v.name + " = ";
      // A dword 1000 becomes dword:1000, and a string becomes sz: followed by its text, unquoted.
      std::visit(
          [&line](const auto& data) {
            if constexpr (std::is_same_v<std::decay_t<decltype(data)>, std::uint32_t>)
              line += "dword:" + std::to_string(data);
            else
              line += "sz:" + data;
          },
          v.data);
      lines.insert(std::move(line));
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace quillo
