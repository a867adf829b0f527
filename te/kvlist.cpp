/*
 * An ordered list of kv_node entries, each holding a key, a KV_ type code and a variant value: a
 * string, an int32, a date, a nested kvlist or a vector of kvlists. Keys are compared
 * case-insensitively through str_iequal. The set_ methods update the first node with a matching
 * key in place, keeping its position. Reads check the type code and answer null, zero or a shared
 * empty value instead of failing. Non-const accessors replace a value held in another alternative.
 * Dates are stored in UTC and converted from and to local time at the edges.
 */
#include "te/kvlist.h"

#include <algorithm>

#include "util/strings.h"

namespace quillo {

namespace {

// Booleans have two type codes, so KV_BOOLEAN accepts both KV_TRUE and KV_FALSE. KV_ANY accepts
// every type.
bool type_matches(int have, int wanted) {
  if (wanted == KV_ANY) return true;
  if (wanted == KV_BOOLEAN) return kv_is_bool(have);
  return have == wanted;
}

// These static empties give const accessors something to return by reference for a missing or
// differently typed value. They live for the whole run.
const std::string& empty_string() {
  static const std::string empty;
  return empty;
}

const kvlist& empty_list() {
  static const kvlist empty;
  return empty;
}

const std::vector<kvlist>& empty_lists() {
  static const std::vector<kvlist> empty;
  return empty;
}

}  // namespace

bool kv_is_bool(int type) { return type == KV_TRUE || type == KV_FALSE; }

// When a key matches, the node takes the new type and value but keeps its own key spelling and
// place. For example, setting "name" over an existing "Name" still shows "Name". The returned
// reference points into nodes_, and a later growth or erase invalidates it.
kv_node& kvlist::append(kv_node node, bool allow_duplicates) {
  if (!allow_duplicates)
    for (kv_node& n : nodes_)
      if (str_iequal(n.key, node.key)) {
        n.type = node.type;
        n.value = std::move(node.value);
        return n;
      }
  nodes_.push_back(std::move(node));
  return nodes_.back();
}

kv_node& kvlist::set_string(std::string_view key, std::string value) {
  return append(kv_node::make_string(std::string(key), std::move(value)));
}
kv_node& kvlist::set_integer(std::string_view key, std::int32_t value) {
  return append(kv_node::make_integer(std::string(key), value));
}
kv_node& kvlist::set_bool(std::string_view key, bool value) {
  return append(kv_node::make_boolean(std::string(key), value));
}
// The caller passes local time. date_local converts the stored UTC value back.
kv_node& kvlist::set_date(std::string_view key, const abbrtime& local) {
  abbrtime utc = local;
  abbrtime_local_to_utc(utc);
  return append(kv_node::make_date(std::string(key), utc));
}
kv_node& kvlist::set_dict(std::string_view key, kvlist value) {
  return append(kv_node::make_dict(std::string(key), std::move(value)));
}
kv_node& kvlist::set_dicts(std::string_view key, std::vector<kvlist> value) {
  return append(kv_node::make_dicts(std::string(key), std::move(value)));
}
kv_node& kvlist::set_values(std::string_view key, kvlist value) {
  return append(kv_node::make_values(std::string(key), std::move(value)));
}

// Only the first node with the key is considered. If its type does not match, the answer is null,
// even when a later duplicate has the right type.
kv_node* kvlist::get(std::string_view key, int type) {
  for (kv_node& n : nodes_)
    if (str_iequal(n.key, key)) return type_matches(n.type, type) ? &n : nullptr;
  return nullptr;
}

const kv_node* kvlist::get(std::string_view key, int type) const {
  return const_cast<kvlist*>(this)->get(key, type);
}

int kvlist::type_of(std::string_view key) const {
  const kv_node* n = get(key);
  return n ? n->type : KV_NONE;
}

const kv_node* kvlist::lookup_by_string_value(std::string_view text) const {
  for (const kv_node& n : nodes_)
    if (n.type == KV_STRING && str_iequal(n.text(), text)) return &n;
  return nullptr;
}

// A negative n gives the last node. With three nodes, nth(-1) is index 2 and nth(3) is null. An
// empty list gives null for any n.
kv_node* kvlist::nth(long n) {
  if (nodes_.empty()) return nullptr;
  if (n < 0) return &nodes_.back();
  if (static_cast<std::size_t>(n) >= nodes_.size()) return nullptr;
  return &nodes_[static_cast<std::size_t>(n)];
}

const kv_node* kvlist::nth(long n) const { return const_cast<kvlist*>(this)->nth(n); }

// Only the first match is removed. The node is moved into out before it is erased.
bool kvlist::remove_by_key(std::string_view key, kv_node* out) {
  const auto it = std::find_if(nodes_.begin(), nodes_.end(),
                               [&](const kv_node& n) { return str_iequal(n.key, key); });
  if (it == nodes_.end()) return false;
  if (out) *out = std::move(*it);
  nodes_.erase(it);
  return true;
}

// Unlike remove_by_key, this removes every string node whose text matches.
void kvlist::delete_by_value(std::string_view text) {
  std::erase_if(
      nodes_, [&](const kv_node& n) { return n.type == KV_STRING && str_iequal(n.text(), text); });
}

void kvlist::erase_at(std::size_t index) {
  if (index < nodes_.size()) nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(index));
}

const std::string* kvlist::string_value(std::string_view key) const {
  const kv_node* n = get(key, KV_STRING);
  return n ? std::get_if<std::string>(&n->value) : nullptr;
}

// Booleans hold 1 or 0, so they read as integers. A missing key or any other type gives absent.
std::int32_t kvlist::integer_value(std::string_view key, std::int32_t absent) const {
  const kv_node* n = get(key);
  if (!n || (n->type != KV_INTEGER && !kv_is_bool(n->type))) return absent;
  return n->integer();
}

const kvlist* kvlist::dict_value(std::string_view key) const {
  const kv_node* n = get(key, KV_DICT);
  return n ? std::get_if<kvlist>(&n->value) : nullptr;
}
// A KV_DICT node that holds another alternative is reset to an empty list, so the pointer is
// non-null here. The const version answers null in that case.
kvlist* kvlist::dict_value(std::string_view key) {
  kv_node* n = get(key, KV_DICT);
  if (!n) return nullptr;
  if (!std::holds_alternative<kvlist>(n->value)) n->value = kvlist{};
  return std::get_if<kvlist>(&n->value);
}

const std::vector<kvlist>* kvlist::dicts_value(std::string_view key) const {
  const kv_node* n = get(key, KV_DICT_ARRAY);
  return n ? std::get_if<std::vector<kvlist>>(&n->value) : nullptr;
}
std::vector<kvlist>* kvlist::dicts_value(std::string_view key) {
  kv_node* n = get(key, KV_DICT_ARRAY);
  if (!n) return nullptr;
  if (!std::holds_alternative<std::vector<kvlist>>(n->value)) n->value = std::vector<kvlist>{};
  return std::get_if<std::vector<kvlist>>(&n->value);
}

// Every node with the key is skipped, duplicates included.
kvlist kvlist::dup_all_but(std::string_view key) const {
  kvlist out;
  for (const kv_node& n : nodes_)
    if (!str_iequal(n.key, key)) out.nodes_.push_back(n);
  return out;
}

const std::string& kv_node::text() const {
  const auto* s = std::get_if<std::string>(&value);
  return s ? *s : empty_string();
}

std::int32_t kv_node::integer() const {
  const auto* i = std::get_if<std::int32_t>(&value);
  return i ? *i : 0;
}

abbrtime kv_node::date_utc() const {
  const auto* t = std::get_if<abbrtime>(&value);
  return t ? *t : abbrtime{};
}

abbrtime kv_node::date_local() const {
  abbrtime t = date_utc();
  abbrtime_utc_to_local(t);
  return t;
}

const kvlist& kv_node::dict() const {
  const auto* l = std::get_if<kvlist>(&value);
  return l ? *l : empty_list();
}

// Any other value is discarded for an empty list, while the node's type code stays as it was.
kvlist& kv_node::dict() {
  if (!std::holds_alternative<kvlist>(value)) value = kvlist{};
  return std::get<kvlist>(value);
}

const std::vector<kvlist>& kv_node::dicts() const {
  const auto* l = std::get_if<std::vector<kvlist>>(&value);
  return l ? *l : empty_lists();
}

std::vector<kvlist>& kv_node::dicts() {
  if (!std::holds_alternative<std::vector<kvlist>>(value)) value = std::vector<kvlist>{};
  return std::get<std::vector<kvlist>>(value);
}

// The type argument lets a string carry another type code. text() still reads it, but string_value
// finds only KV_STRING.
kv_node kv_node::make_string(std::string key, std::string value, int type) {
  return kv_node{std::move(key), type, std::move(value)};
}
kv_node kv_node::make_integer(std::string key, std::int32_t value) {
  return kv_node{std::move(key), KV_INTEGER, value};
}
kv_node kv_node::make_boolean(std::string key, bool value) {
  return kv_node{std::move(key), value ? KV_TRUE : KV_FALSE, std::int32_t{value ? 1 : 0}};
}
kv_node kv_node::make_date(std::string key, const abbrtime& utc) {
  return kv_node{std::move(key), KV_DATE, utc};
}
kv_node kv_node::make_dict(std::string key, kvlist value) {
  return kv_node{std::move(key), KV_DICT, std::move(value)};
}
kv_node kv_node::make_dicts(std::string key, std::vector<kvlist> value) {
  return kv_node{std::move(key), KV_DICT_ARRAY, std::move(value)};
}
// The list is stored under KV_VALUE_ARRAY, so dict_value, which asks for KV_DICT, does not find
// it. Use the node's dict() instead.
kv_node kv_node::make_values(std::string key, kvlist value) {
  return kv_node{std::move(key), KV_VALUE_ARRAY, std::move(value)};
}

}  // namespace quillo
