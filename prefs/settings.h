#pragma once
// Settings lists: ordered name/value text pairs looked up by name without regard to case,
// and the small text file they are saved in. The preferences and the run-time values are
// settings lists.

#include <cstddef>
#include <ctime>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct setting {
  std::string name;
  std::string value;
};

// The engine threads read the preferences while the GUI thread writes them, so every
// operation takes the list's own lock and reads hand out copies, never references.
class setting_list {
 public:
  setting_list() = default;
  setting_list(const setting_list& other);
  setting_list& operator=(const setting_list& other);
  setting_list(setting_list&& other) noexcept;
  setting_list& operator=(setting_list&& other) noexcept;

  // A snapshot of the entries in list order.
  std::vector<setting> entries() const;

 private:
  friend class setting_list_access;
  mutable std::shared_mutex lock_;
  std::vector<setting> items_;
};

// The value of the first entry named name; "" when absent.
std::string setting_get(const setting_list& list, std::string_view name);
// atoi of that value: a leading number, else 0.
int setting_get_int(const setting_list& list, std::string_view name);
bool setting_does_exist(const setting_list& list, std::string_view name);
// Replaces the value of the first entry named name, or appends a new entry at the tail.
void setting_set(setting_list& list, std::string_view name, std::string_view value);
void setting_set_int(setting_list& list, std::string_view name, int number);
// Appends without looking for an existing entry.
void setting_append(setting_list& list, std::string_view name, std::string_view value);
// Removes the first entry named name.
void setting_delete(setting_list& list, std::string_view name);
void setting_list_clear(setting_list& list);
// Deep copy in which a name that occurs more than once collapses to one entry holding
// the last value, at the place of its first occurrence.
setting_list setting_list_copy(const setting_list& list);
std::size_t setting_get_count(const setting_list& list);
// Position of the first entry named name, -1 when absent.
int setting_get_offset_by_name(const setting_list& list, std::string_view name);
// Byte order of names, for sorting.
bool setting_qsort_compare_asc_func(const setting& a, const setting& b);

inline constexpr std::string_view k_settings_unopenable = "Unable to open setting file for reading.";
inline constexpr std::string_view k_settings_invalid = "Invalid setting file.";

// Saves the list through a temporary file moved over path. False on failure; the file at
// path is then unchanged.
bool settings_dump_to_file(const setting_list& list, const std::string& path);
// Loads a file into a new list. On failure: nullopt, with one of the two messages above
// in err; when something is at path but cannot be read, the unopenable message is
// followed by the cause ("... reading. Could not open PATH: Permission denied."). An invalid file
// is first copied aside, the original staying in place, to path + ".invalid" or, when that name is
// taken, the first free of ".invalid1",
// ".invalid2", ... so that the next save over it loses nothing the user had; kept_aside
// receives that copy's path ("" when no copy could be made). mtime receives the file's
// modification time, 0 when it cannot be examined.
std::optional<setting_list> settings_load_from_file(const std::string& path, std::string* err,
                                                    std::time_t* mtime = nullptr,
                                                    std::string* kept_aside = nullptr);
// Sets the file's entries into list, a repeated name overwriting; on failure list is left
// empty (nothing partial survives) and false is returned.
bool settings_load_from_file_lst_given(const std::string& path, setting_list& list,
                                       std::string* err, std::time_t* mtime = nullptr,
                                       std::string* kept_aside = nullptr);
// True when a load failed although something was at the path (it was invalid, or it
// could not be read).
bool setting_get_file_existed_from_err_msg(std::string_view err);

// Sets the entries of settings text, as read from a file, into list as the loader does
// (CR LF line ends read as LF). False on a syntax error; list is then left empty.
bool settings_parse(std::string_view text, setting_list& list);
// The file text of a list: one "name"="value" line per entry, LF line ends.
std::string settings_serialize(const setting_list& list);

}  // namespace quillo
