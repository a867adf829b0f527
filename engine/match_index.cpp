#include <glib.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "util/utf.h"
#include "engine/match.h"

namespace quillo {

// A trie over the abbreviation strings read from their end, one edge per character lower-cased
// with g_unichar_tolower. A key walks it from the buffer's end, so it only visits strings that
// can end the buffer; each string found on the way is confirmed by mon_candidate_matches, which
// keeps every rule (case mode, within a word, apostrophe) exactly as the plain walk has it.
//
// Why the walk misses nothing: the case-insensitive compare asks, at every byte position, that
// both texts start a character there or both not. A string is valid UTF-8, and so is the
// buffer's tail the walk decoded; in valid UTF-8 the character starts decide the segmentation.
// So a matching buffer tail is cut into characters exactly like the string, character for
// character equal after lower-casing: the string lies on the path the walk follows. An exact
// match is byte-equal, so the same holds. A tail that is not valid UTF-8 (zero bytes, a
// character cut at the buffer's left edge, stray bytes) ends the walk; when a character could
// still start left of that point within the reach of the longest string, the key is answered
// by testing every string in walk order instead, which the hook's buffer never needs.
struct match_index::impl {
  struct entry {
    const abbrev* a;
    const std::string* s;
    int index_in_folder;
    std::uint32_t top;  // ordinal of the top-level folder whose tree holds it
  };
  // Nodes and edges in compressed rows: node i's children are edges [child_begin[i],
  // child_begin[i + 1]), sorted by code point; its entries are [entry_begin[i],
  // entry_begin[i + 1]) of node_entries, ascending.
  std::vector<std::uint32_t> child_begin{0, 0};
  std::vector<char32_t> edge_cp;
  std::vector<std::uint32_t> edge_node;
  std::vector<std::uint32_t> entry_begin{0, 0};
  std::vector<std::uint32_t> node_entries;

  std::vector<entry> entries;          // in the plain walk's order: the id is the sequence
  std::vector<std::uint32_t> unkeyed;  // ids of strings that are not valid UTF-8 or hold NUL
  std::size_t reach = 0;               // bytes of the longest keyed string

  void add_tree(const folder& f, std::uint32_t top);
  void build();
  void verify(std::uint32_t id, std::string_view buf, int nad,
              std::vector<std::uint32_t>& hits) const {
    const entry& e = entries[id];
    if (mon_candidate_matches(buf, *e.s, *e.a, nad)) hits.push_back(id);
  }
  std::uint32_t child(std::uint32_t node, char32_t cp) const {
    const char32_t* first = edge_cp.data() + child_begin[node];
    const char32_t* last = edge_cp.data() + child_begin[node + 1];
    const char32_t* it = std::lower_bound(first, last, cp);
    if (it == last || *it != cp) return 0;  // the root is nobody's child
    return edge_node[static_cast<std::size_t>(it - edge_cp.data())];
  }
  bool walk(std::string_view buf, int nad, std::vector<std::uint32_t>& hits) const;
  std::vector<abbrev_match> answer(std::vector<std::uint32_t>& hits) const;
};

namespace {

char32_t lower(gunichar c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return g_unichar_tolower(c);
}

// No character can start in [lo, end): every byte is zero or a continuation byte.
bool inert(std::string_view buf, std::size_t lo, std::size_t end) {
  for (std::size_t i = lo; i < end; ++i) {
    const auto b = static_cast<unsigned char>(buf[i]);
    if (b != 0 && (b & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

void match_index::impl::add_tree(const folder& f, std::uint32_t top) {
  if (!f.disabled) {
    int index = 0;
    for (const abbrev_ptr& a : f.abbrevs) {
      if (a->type != ABBR_UNSUPPORTED)
        for (const std::string& s : a->abbrev_strings)
          if (!s.empty()) entries.push_back(entry{a.get(), &s, index, top});  // empty never ends
      ++index;
    }
  }
  for (const folder_ptr& sub : f.subfolders) add_tree(*sub, top);
}

void match_index::impl::build() {
  // Every keyed string's lower-cased characters, last first, packed in one array.
  std::vector<char32_t> keys;
  std::vector<std::uint32_t> key_begin, key_ids;
  key_begin.reserve(entries.size() + 1);
  key_ids.reserve(entries.size());
  std::vector<char32_t> forward;
  for (std::uint32_t id = 0; id < entries.size(); ++id) {
    const std::string& s = *entries[id].s;
    forward.clear();
    bool ok = true;
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      const gunichar c =
          b < 0x80 ? b : g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(s.size() - i));
      if (c >= static_cast<gunichar>(-2) || c == 0) {
        ok = false;
        break;
      }
      forward.push_back(lower(c));
      i += static_cast<std::size_t>(g_utf8_skip[b]);
    }
    if (!ok) {
      unkeyed.push_back(id);
      continue;
    }
    key_begin.push_back(static_cast<std::uint32_t>(keys.size()));
    keys.insert(keys.end(), forward.rbegin(), forward.rend());
    key_ids.push_back(id);
    reach = std::max(reach, s.size());
  }
  key_begin.push_back(static_cast<std::uint32_t>(keys.size()));

  auto key_of = [&](std::uint32_t k) {
    return std::u32string_view(keys.data() + key_begin[k], key_begin[k + 1] - key_begin[k]);
  };
  // The first three characters packed in order-keeping form settle most comparisons without
  // touching the keys (a code point plus one fits 21 bits; zero: the key ended).
  struct sort_item {
    std::uint64_t head;
    std::uint32_t k;
  };
  std::vector<sort_item> items(key_ids.size());
  for (std::uint32_t k = 0; k < items.size(); ++k) {
    const std::u32string_view key = key_of(k);
    std::uint64_t head = 0;
    for (std::size_t d = 0; d < 3; ++d) head = (head << 21) | (d < key.size() ? key[d] + 1u : 0u);
    items[k] = sort_item{head, k};
  }
  std::sort(items.begin(), items.end(), [&](const sort_item& x, const sort_item& y) {
    if (x.head != y.head) return x.head < y.head;
    const std::u32string_view kx = key_of(x.k), ky = key_of(y.k);
    if (kx.size() > 3 || ky.size() > 3) {
      const int c = kx.substr(std::min<std::size_t>(3, kx.size()))
                        .compare(ky.substr(std::min<std::size_t>(3, ky.size())));
      if (c != 0) return c < 0;
    }
    return x.k < y.k;  // key order equals id order
  });
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t r = 0; r < items.size(); ++r) order[r] = items[r].k;

  // Sorted keys make nodes in pre-order, siblings by ascending code point; a key equal to
  // the previous one lands on the same node, so each node's entries are one run.
  std::vector<std::uint32_t> parent{0}, node_of_key(order.size());
  std::vector<char32_t> cp_of{0};
  std::vector<std::uint32_t> path{0};  // nodes along the previous key; path[d] at depth d
  std::u32string_view prev;
  for (std::size_t r = 0; r < order.size(); ++r) {
    const std::u32string_view key = key_of(order[r]);
    std::size_t common = 0;
    while (common < key.size() && common < prev.size() && key[common] == prev[common]) ++common;
    path.resize(common + 1);
    for (std::size_t d = common; d < key.size(); ++d) {
      parent.push_back(path.back());
      cp_of.push_back(key[d]);
      path.push_back(static_cast<std::uint32_t>(parent.size() - 1));
    }
    node_of_key[r] = path.back();
    prev = key;
  }

  const std::size_t n_nodes = parent.size();
  child_begin.assign(n_nodes + 1, 0);
  for (std::size_t v = 1; v < n_nodes; ++v) ++child_begin[parent[v] + 1];
  std::partial_sum(child_begin.begin(), child_begin.end(), child_begin.begin());
  edge_cp.resize(n_nodes - 1);
  edge_node.resize(n_nodes - 1);
  std::vector<std::uint32_t> fill(child_begin.begin(), child_begin.end() - 1);
  for (std::size_t v = 1; v < n_nodes; ++v) {
    const std::uint32_t slot = fill[parent[v]]++;
    edge_cp[slot] = cp_of[v];
    edge_node[slot] = static_cast<std::uint32_t>(v);
  }

  entry_begin.assign(n_nodes + 1, 0);
  for (std::uint32_t v : node_of_key) ++entry_begin[v + 1];
  std::partial_sum(entry_begin.begin(), entry_begin.end(), entry_begin.begin());
  // node_of_key never decreases: a key after another is equal to it or makes a new node.
  node_entries.resize(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) node_entries[r] = key_ids[order[r]];
}

bool match_index::impl::walk(std::string_view buf, int nad,
                             std::vector<std::uint32_t>& hits) const {
  const std::size_t lo = buf.size() > reach ? buf.size() - reach : 0;
  std::size_t end = buf.size();
  std::uint32_t node = 0;
  while (end > lo) {
    char32_t c = 0;
    // Not starting before lo: the window ends the search.
    std::optional<std::size_t> start = utf8_char_start_before(buf.substr(lo), end - lo, &c);
    if (start) *start += lo;
    if (!start) {
      // Zero bytes and pieces of characters cut by lo or by the buffer's edge start no string.
      if (inert(buf, lo, end)) break;
      return false;
    }
    node = child(node, lower(c));
    if (node == 0) break;
    for (std::uint32_t i = entry_begin[node]; i < entry_begin[node + 1]; ++i)
      verify(node_entries[i], buf, nad, hits);
    end = *start;
  }
  return true;
}

std::vector<abbrev_match> match_index::impl::answer(std::vector<std::uint32_t>& hits) const {
  std::vector<abbrev_match> out;
  if (hits.empty()) return out;
  std::uint32_t first_top = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t id : hits) first_top = std::min(first_top, entries[id].top);
  std::sort(hits.begin(), hits.end());
  for (std::uint32_t id : hits)
    if (entries[id].top == first_top)
      out.push_back(abbrev_match{entries[id].a, entries[id].s, entries[id].index_in_folder, 0, 0});
  return out;
}

match_index::match_index() : impl_(std::make_unique<impl>()) {}
match_index::~match_index() = default;

void match_index::rebuild(const folder_list& top, std::uint64_t generation) {
  auto fresh = std::make_unique<impl>();
  std::uint32_t ordinal = 0;
  for (const folder_ptr& f : top) fresh->add_tree(*f, ordinal++);
  fresh->build();
  impl_ = std::move(fresh);
  generation_ = generation;
}

std::vector<abbrev_match> match_index::collect(std::string_view buf,
                                               int no_apostrophe_delim) const {
  const impl& x = *impl_;
  std::vector<std::uint32_t> hits;
  for (std::uint32_t id : x.unkeyed) x.verify(id, buf, no_apostrophe_delim, hits);
  if (!x.walk(buf, no_apostrophe_delim, hits)) {
    hits.clear();
    for (std::uint32_t id = 0; id < x.entries.size(); ++id) {
      if (!hits.empty() && x.entries[id].top != x.entries[hits.front()].top) break;
      x.verify(id, buf, no_apostrophe_delim, hits);
    }
  }
  return x.answer(hits);
}

}  // namespace quillo
