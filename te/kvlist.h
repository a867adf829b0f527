#pragma once
// Typed key/value lists: the in-memory form of property-list dictionaries and arrays.
// TextExpander data rides on folder and abbreviation records as these lists, so that what
// Quillo does not use is written back as it was read. Keys compare ASCII case-insensitively.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// Type codes; the numbers show in the reader's and the verifier's messages.
enum kv_type : int {
  KV_NONE = -1,            // lookups: no such key
  KV_UNKNOWN_ELEMENT = 1,  // reader only
  KV_KEY = 2,              // reader only
  KV_EMPTY_ARRAY = 3,
  KV_STRING = 4,
  KV_DATA = 5,  // Base64 text as found, never decoded
  KV_DATE = 6,
  KV_INTEGER = 7,
  KV_REAL = 8,  // text, never converted
  KV_DICT = 9,
  KV_DICT_ELEMENT = 10,  // reader only
  KV_TRUE = 11,
  KV_FALSE = 12,
  KV_BOOLEAN = 13,      // verification only: true or false
  KV_DICT_ARRAY = 14,   // array of dictionaries
  KV_ANY = 15,          // reader's wildcard
  KV_VALUE_ARRAY = 16,  // array of plain values, every key ""
};

struct kv_node;

class kvlist {
 public:
  kvlist() = default;

  using iterator = std::vector<kv_node>::iterator;
  using const_iterator = std::vector<kv_node>::const_iterator;
  bool empty() const;
  std::size_t size() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  bool operator==(const kvlist&) const;

  // Without allow_duplicates the first node with the same key takes the new value in its
  // place; otherwise (and when there is none) the node goes to the end.
  kv_node& append(kv_node node, bool allow_duplicates = false);
  kv_node& set_string(std::string_view key, std::string value);
  kv_node& set_integer(std::string_view key, std::int32_t value);
  kv_node& set_bool(std::string_view key, bool value);
  kv_node& set_date(std::string_view key, const abbrtime& local);
  kv_node& set_dict(std::string_view key, kvlist value);
  kv_node& set_dicts(std::string_view key, std::vector<kvlist> value);
  kv_node& set_values(std::string_view key, kvlist value);

  // The first node with the key (and, unless type is KV_ANY, of that type; KV_BOOLEAN
  // takes true or false), or null.
  kv_node* get(std::string_view key, int type = KV_ANY);
  const kv_node* get(std::string_view key, int type = KV_ANY) const;
  // Type of the first node with the key, KV_NONE when absent.
  int type_of(std::string_view key) const;
  // The first string node whose text equals text case-insensitively.
  const kv_node* lookup_by_string_value(std::string_view text) const;
  // Node n from 0; a negative n is the last node; beyond the end null.
  kv_node* nth(long n);
  const kv_node* nth(long n) const;

  // Unlinks the first node with the key and hands it over; none when absent.
  bool remove_by_key(std::string_view key, kv_node* out = nullptr);
  void delete_by_key(std::string_view key) { remove_by_key(key); }
  // Deletes every string node whose text equals text case-insensitively.
  void delete_by_value(std::string_view text);
  void erase_at(std::size_t index);

  // Convenience readers: the value when the key holds that type.
  const std::string* string_value(std::string_view key) const;
  std::int32_t integer_value(std::string_view key, std::int32_t absent = 0) const;
  const kvlist* dict_value(std::string_view key) const;
  kvlist* dict_value(std::string_view key);
  const std::vector<kvlist>* dicts_value(std::string_view key) const;
  std::vector<kvlist>* dicts_value(std::string_view key);

  // A copy without the nodes of that key.
  kvlist dup_all_but(std::string_view key) const;

 private:
  std::vector<kv_node> nodes_;
};

struct kv_node {
  using value_t = std::variant<std::monostate,      // empty array, missing value
                               std::string,         // string, data, real
                               std::int32_t,        // integer; true 1, false 0
                               abbrtime,            // date, kept in UTC
                               kvlist,              // dictionary, array of values
                               std::vector<kvlist>  // array of dictionaries
                               >;
  std::string key;
  int type = KV_STRING;
  value_t value;

  bool operator==(const kv_node&) const = default;

  const std::string& text() const;
  std::int32_t integer() const;
  // Dates are held in UTC, as the file has them, so that a list read and written again
  // gives the same bytes even across a daylight-saving change.
  abbrtime date_utc() const;
  abbrtime date_local() const;
  const kvlist& dict() const;
  kvlist& dict();
  const std::vector<kvlist>& dicts() const;
  std::vector<kvlist>& dicts();

  static kv_node make_string(std::string key, std::string value, int type = KV_STRING);
  static kv_node make_integer(std::string key, std::int32_t value);
  static kv_node make_boolean(std::string key, bool value);
  static kv_node make_date(std::string key, const abbrtime& utc);
  static kv_node make_dict(std::string key, kvlist value);
  static kv_node make_dicts(std::string key, std::vector<kvlist> value);
  static kv_node make_values(std::string key, kvlist value);
};

inline bool kvlist::operator==(const kvlist& o) const { return nodes_ == o.nodes_; }
inline bool kvlist::empty() const { return nodes_.empty(); }
inline std::size_t kvlist::size() const { return nodes_.size(); }
inline kvlist::iterator kvlist::begin() { return nodes_.begin(); }
inline kvlist::iterator kvlist::end() { return nodes_.end(); }
inline kvlist::const_iterator kvlist::begin() const { return nodes_.begin(); }
inline kvlist::const_iterator kvlist::end() const { return nodes_.end(); }

bool kv_is_bool(int type);

}  // namespace quillo
