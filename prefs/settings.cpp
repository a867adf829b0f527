#include "prefs/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "util/files.h"
#include "util/strings.h"

namespace quillo {

// The one place that touches a list's lock and entries, so every free function goes
// through a guard of the right kind.
class setting_list_access {
 public:
  template <typename F>
  static auto read(const setting_list& list, F&& f) {
    std::shared_lock guard(list.lock_);
    return std::forward<F>(f)(std::as_const(list.items_));
  }
  template <typename F>
  static auto write(setting_list& list, F&& f) {
    std::unique_lock guard(list.lock_);
    return std::forward<F>(f)(list.items_);
  }
};

namespace {

using items_t = std::vector<setting>;

// Bound on the names tried for the copy of an invalid file; each try is one failed
// exclusive create, so the bound only matters when the folder is full of old copies.
constexpr int k_invalid_copy_tries = 1000;

items_t::const_iterator find_first(const items_t& items, std::string_view name) {
  return std::find_if(items.begin(), items.end(),
                      [name](const setting& s) { return str_iequal(s.name, name); });
}

items_t::iterator find_first(items_t& items, std::string_view name) {
  return std::find_if(items.begin(), items.end(),
                      [name](const setting& s) { return str_iequal(s.name, name); });
}

// setting_set for many entries at once; a hash of the folded names keeps loading and
// copying linear in the number of entries.
void set_all(items_t& items, items_t&& incoming) {
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < items.size(); ++i) first.try_emplace(ascii_lower(items[i].name), i);
  for (setting& entry : incoming) {
    const auto [it, inserted] = first.try_emplace(ascii_lower(entry.name), items.size());
    if (inserted) {
      items.push_back(std::move(entry));
    } else {
      items[it->second].value = std::move(entry.value);
    }
  }
}

// The C locale's isspace, without its dependence on the locale and on the sign of char.
bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

bool only_ws(std::string_view s) { return skip_ws(s, 0) == s.size(); }

// A backslash takes the next character with it, so the quote of \" never counts.
std::size_t find_unescaped_quote(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return npos;
}

std::size_t count_unescaped_quotes(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = find_unescaped_quote(s, 0); i != npos; i = find_unescaped_quote(s, i + 1)) {
    ++count;
  }
  return count;
}

std::string escape_field(std::string_view s) {
  return substitute_str(substitute_str(s, "\\", "\\\\", true), "\"", "\\\"", true);
}

std::string unescape_field(std::string_view s) {
  return substitute_str(substitute_str(s, "\\\"", "\"", true), "\\\\", "\\", true);
}

// The files of the Windows program have CR LF line ends, which its text-mode reading
// turned into LF before parsing; doing the same lets those files load unchanged.
std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The next line of text from pos on, its line feed included; pos moves past it.
std::string_view take_line(std::string_view text, std::size_t& pos) {
  const std::size_t lf = text.find('\n', pos);
  const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
  const std::string_view line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

// One logical line holding exactly four unescaped quotes: ws "name" ws = ws "value" ws.
std::optional<setting> parse_entry(std::string_view line) {
  std::size_t i = skip_ws(line, 0);
  if (i == line.size() || line[i] != '"') return std::nullopt;
  const std::size_t name_end = find_unescaped_quote(line, i + 1);
  if (name_end == npos) return std::nullopt;
  const std::string_view name = line.substr(i + 1, name_end - i - 1);

  i = skip_ws(line, name_end + 1);
  if (i == line.size() || line[i] != '=') return std::nullopt;
  i = skip_ws(line, i + 1);
  if (i == line.size() || line[i] != '"') return std::nullopt;
  const std::size_t value_end = find_unescaped_quote(line, i + 1);
  if (value_end == npos) return std::nullopt;
  const std::string_view value = line.substr(i + 1, value_end - i - 1);

  if (skip_ws(line, value_end + 1) != line.size()) return std::nullopt;
  return setting{unescape_field(name), unescape_field(value)};
}

std::optional<items_t> parse_entries(std::string_view raw) {
  const std::string text = crlf_to_lf(raw);
  items_t parsed;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::string_view first = take_line(text, pos);
    if (only_ws(first)) continue;
    // Every line but the last ends in a line feed, which a trailing backslash takes, so no
    // escape reaches across lines and the counts of the pieces add up.
    std::size_t quotes = count_unescaped_quotes(first);
    while (quotes != 4) {
      if (pos >= text.size()) return std::nullopt;
      quotes += count_unescaped_quotes(take_line(text, pos));
    }
    std::optional<setting> entry = parse_entry(std::string_view(text).substr(start, pos - start));
    if (!entry) return std::nullopt;
    parsed.push_back(std::move(*entry));
  }
  return parsed;
}

// Writes data to the first free name among path.invalid, path.invalid1, ... The exclusive
// create never replaces an earlier copy; a copy that cannot be written whole is removed.
std::optional<std::string> keep_invalid_copy(const std::string& path, std::string_view data) {
  for (int i = 0; i < k_invalid_copy_tries; ++i) {
    std::string candidate = path + ".invalid" + (i == 0 ? std::string() : std::to_string(i));
    int error = 0;
    if (!write_new_file(candidate, data, &error)) {
      if (error == EEXIST) continue;
      return std::nullopt;
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace

setting_list::setting_list(const setting_list& other) : items_(other.entries()) {}

setting_list& setting_list::operator=(const setting_list& other) {
  // Copied before this list is locked: never two list locks at once, so two threads
  // assigning a to b and b to a cannot deadlock.
  items_t copy = other.entries();
  std::unique_lock guard(lock_);
  items_.swap(copy);
  return *this;
}

setting_list::setting_list(setting_list&& other) noexcept {
  std::unique_lock guard(other.lock_);
  items_ = std::move(other.items_);
  other.items_.clear();
}

setting_list& setting_list::operator=(setting_list&& other) noexcept {
  items_t taken;
  {
    std::unique_lock guard(other.lock_);
    taken.swap(other.items_);
  }
  std::unique_lock guard(lock_);
  items_.swap(taken);
  return *this;
}

std::vector<setting> setting_list::entries() const {
  std::shared_lock guard(lock_);
  return items_;
}

std::string setting_get(const setting_list& list, std::string_view name) {
  return setting_list_access::read(list, [name](const items_t& items) {
    const auto it = find_first(items, name);
    return it == items.end() ? std::string() : it->value;
  });
}

int setting_get_int(const setting_list& list, std::string_view name) {
  const std::string value = setting_get(list, name);
  // atoi's reading, but clamped: atoi itself is undefined on overflow.
  const long number = std::strtol(value.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

bool setting_does_exist(const setting_list& list, std::string_view name) {
  return setting_get_offset_by_name(list, name) >= 0;
}

void setting_set(setting_list& list, std::string_view name, std::string_view value) {
  setting_list_access::write(list, [name, value](items_t& items) {
    const auto it = find_first(items, name);
    if (it == items.end()) {
      items.push_back(setting{std::string(name), std::string(value)});
    } else {
      it->value.assign(value);
    }
  });
}

void setting_set_int(setting_list& list, std::string_view name, int number) {
  setting_set(list, name, std::to_string(number));
}

void setting_append(setting_list& list, std::string_view name, std::string_view value) {
  setting_list_access::write(list, [name, value](items_t& items) {
    items.push_back(setting{std::string(name), std::string(value)});
  });
}

void setting_delete(setting_list& list, std::string_view name) {
  setting_list_access::write(list, [name](items_t& items) {
    const auto it = find_first(items, name);
    if (it != items.end()) items.erase(it);
  });
}

void setting_list_clear(setting_list& list) {
  items_t old;
  setting_list_access::write(list, [&old](items_t& items) { old.swap(items); });
}

setting_list setting_list_copy(const setting_list& list) {
  items_t collapsed;
  set_all(collapsed, list.entries());
  setting_list copy;
  setting_list_access::write(copy, [&collapsed](items_t& items) { items.swap(collapsed); });
  return copy;
}

std::size_t setting_get_count(const setting_list& list) {
  return setting_list_access::read(list, [](const items_t& items) { return items.size(); });
}

int setting_get_offset_by_name(const setting_list& list, std::string_view name) {
  return setting_list_access::read(list, [name](const items_t& items) {
    const auto it = find_first(items, name);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
  });
}

bool setting_qsort_compare_asc_func(const setting& a, const setting& b) {
  // std::string compares like memcmp, that is as unsigned bytes, as strcmp does.
  return a.name < b.name;
}

bool settings_parse(std::string_view text, setting_list& list) {
  std::optional<items_t> parsed = parse_entries(text);
  if (!parsed) {
    setting_list_clear(list);
    return false;
  }
  setting_list_access::write(list,
                             [&parsed](items_t& items) { set_all(items, std::move(*parsed)); });
  return true;
}

std::string settings_serialize(const setting_list& list) {
  std::string text;
  for (const setting& entry : list.entries()) {
    text += '"';
    text += escape_field(entry.name);
    text += "\"=\"";
    text += escape_field(entry.value);
    text += "\"\n";
  }
  return text;
}

bool settings_dump_to_file(const setting_list& list, const std::string& path) {
  const std::string text = settings_serialize(list);
  const save_result result = safe_save_file(path, [&text](std::FILE* f) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  });
  return static_cast<bool>(result);
}

std::optional<setting_list> settings_load_from_file(const std::string& path, std::string* err,
                                                    std::time_t* mtime, std::string* kept_aside) {
  setting_list list;
  if (!settings_load_from_file_lst_given(path, list, err, mtime, kept_aside)) return std::nullopt;
  return list;
}

bool settings_load_from_file_lst_given(const std::string& path, setting_list& list,
                                       std::string* err, std::time_t* mtime,
                                       std::string* kept_aside) {
  if (err) err->clear();
  if (kept_aside) kept_aside->clear();
  if (mtime) *mtime = get_last_file_time(path).value_or(0);

  std::string text;
  std::string read_err;
  if (!read_entire_file(path, &text, &read_err)) {
    setting_list_clear(list);
    if (err) {
      *err = k_settings_unopenable;
      // Only a name with nothing behind it is no file yet. Anything else (no permission, a
      // folder or FIFO at the path, a link to nowhere, an I/O error) is a file the user
      // has, and the cause tells them what to mend.
      if (!nothing_at(path)) *err += " " + read_err + ".";
    }
    return false;
  }
  if (!settings_parse(text, list)) {
    // The caller starts from defaults and its next save replaces this file; the copy keeps
    // what the user had, for example a hand edit with one quote too many.
    std::optional<std::string> copy = keep_invalid_copy(path, text);
    if (copy && kept_aside) *kept_aside = std::move(*copy);
    if (err) *err = k_settings_invalid;
    return false;
  }
  return true;
}

bool setting_get_file_existed_from_err_msg(std::string_view err) {
  return !err.empty() && err != k_settings_unopenable;
}

}  // namespace quillo
