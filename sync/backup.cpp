#include "sync/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>

#include "abbr/abbr_file.h"
#include "prefs/prefs.h"
#include "te/te_mode_switch.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"

namespace quillo {

namespace {

const std::string k_help_line =
    "\n\n(Need help? Contact us at " + std::string(k_support_contact) + ")";

std::string error_text(int error) { return std::system_category().message(error); }

std::time_t now_seconds() {
  const auto& now = backup_get_hooks().now;
  return now ? now() : std::time(nullptr);
}

void tell_list_changed() {
  if (const auto& changed = backup_get_hooks().list_changed) changed();
}

int count_abbrevs(const folder_list& list) {
  int n = 0;
  for (const folder_ptr& f : list) n += abbr_get_n_abbrevs_in_folder(f.get());
  return n;
}

bool is_hex_time(std::string_view s) {
  return s.size() == 14 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<std::int32_t> parse_count(std::string_view s) {
  std::int32_t n = 0;
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, n);
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// A listed file is deleted only when it is named as a library file: a damaged or edited list
// must not make a trim delete some other file of the user's.
bool deletable_backup_name(const std::string& path) {
  return str_iequal(extract_file_extension(path), "kvo");
}

enum class place_result { placed, name_taken, failed };

// Moves from to to unless something is at to. Filesystems that refuse RENAME_NOREPLACE
// (some network and FUSE mounts) still give an exclusive hard link, which never replaces a
// file either.
place_result rename_no_replace(const std::string& from, const std::string& to, int* error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return place_result::placed;
  *error = errno;
  if (errno == EEXIST) return place_result::name_taken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return place_result::failed;
  if (::link(from.c_str(), to.c_str()) != 0) {
    *error = errno;
    return errno == EEXIST ? place_result::name_taken : place_result::failed;
  }
  if (::unlink(from.c_str()) != 0) {
    // Rather as it was than the same backup under two names.
    *error = errno;
    ::unlink(to.c_str());
    return place_result::failed;
  }
  return place_result::placed;
}

// Writes a new file at target the way the library itself is saved: a temporary file in the
// same folder, flushed and synced, then renamed into place. A crash leaves no half-written
// backup under a listed name, and an existing file at target is never replaced.
place_result write_new_backup(const std::string& target,
                              const std::function<bool(std::FILE*, std::string*)>& write,
                              std::string* err) {
  const std::string dir = parse_out_directory(target);
  std::string temp = path_join(dir.empty() ? "." : dir, ".quillo-backup-XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *err = error_text(errno);
    return place_result::failed;
  }
  std::FILE* fp = ::fdopen(fd, "wb");
  if (!fp) {
    *err = error_text(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return place_result::failed;
  }
  std::string write_err;
  bool ok = write(fp, &write_err);
  if (ok && (std::fflush(fp) != 0 || ::fsync(::fileno(fp)) != 0)) {
    ok = false;
    write_err = error_text(errno);
  }
  if (std::fclose(fp) != 0 && ok) {
    ok = false;
    write_err = error_text(errno);
  }
  if (!ok) {
    *err = write_err.empty() ? "the file could not be written" : write_err;
    ::unlink(temp.c_str());
    return place_result::failed;
  }
  int error = 0;
  const place_result placed = rename_no_replace(temp, target, &error);
  if (placed != place_result::placed) {
    ::unlink(temp.c_str());
    *err = error_text(error);
    return placed;
  }
  sync_directory(dir);
  return placed;
}

bool write_bytes(std::FILE* fp, const std::string& bytes, std::string* err) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size()) return true;
  *err = error_text(errno);
  return false;
}

// The library in its file format, as the editor holds it now.
bool write_sandbox(std::FILE* fp, std::string* err) {
  bool first = true;
  for (const folder_ptr& top : folder_lst[ABBR_SANDBOX]) {
    if (!abbr_dump_all_subfolders_and_abbrevs_as_XML(top.get(), fp, first, first, true, err))
      return false;
    first = false;
  }
  return true;
}

// What a backup is made from: its bytes are written by write, count is listed with it.
struct backup_content {
  std::function<bool(std::FILE*, std::string*)> write;
  std::int32_t count = -1;
};

// The lines whose file is still there.
std::vector<backup_record> existing_only(std::vector<backup_record> list) {
  std::erase_if(list, [](const backup_record& r) { return !isfile(r.path); });
  return list;
}

// The list without its oldest lines beyond backup_max_count (one fewer when making room)
// whose files could be deleted, when limit_total_backup is on.
std::vector<backup_record> trimmed(std::vector<backup_record> list, bool making_room) {
  if (setting_get_int(prefs_lst, "limit_total_backup") == 0) return list;
  // At least the newest backup stays, whatever the limit says.
  const std::size_t max = static_cast<std::size_t>(
      std::max(1, setting_get_int(prefs_lst, "backup_max_count")) - (making_room ? 1 : 0));
  std::size_t excess = list.size() > max ? list.size() - max : 0;
  for (std::size_t i = list.size(); i-- > 0 && excess > 0; --excess) {
    const std::string& path = list[i].path;
    if (!deletable_backup_name(path) || ::unlink(path.c_str()) == 0 || errno == ENOENT)
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return list;
}

// Makes the backup under the first free name for the present time, asking to retry while
// it fails; then lists it and trims the list. Trimming follows the new backup, so a backup
// that cannot be made never costs an old one.
std::optional<std::string> make_backup(
    const std::function<bool(backup_content*, std::string*)>& get) {
  for (;;) {
    const std::string dir = backup_get_dir();
    std::string where = dir;
    std::string err;
    backup_content content;
    const abbrtime when = abbrtime_from_epoch_seconds(now_seconds());
    if (dir.empty()) {
      err = "no backup folder is set";
    } else if (!mkdir_p(dir)) {
      err = error_text(errno);
    } else if (!directory_exists(dir)) {
      err = "it is not a folder";
    } else if (get(&content, &err)) {
      for (;;) {
        const std::optional<std::string> name = backup_free_file_name(dir, when);
        if (!name) {
          err = "every backup name for this second is taken";
          break;
        }
        where = *name;
        const place_result r = write_new_backup(*name, content.write, &err);
        if (r == place_result::name_taken) continue;  // made meanwhile by someone else
        if (r == place_result::placed) {
          // Listed and trimmed in one save of the preferences.
          std::vector<backup_record> list = existing_only(backup_get_file_list());
          list.insert(list.begin(), backup_record{*name, content.count, when});
          backup_set_file_list(trimmed(std::move(list), false));
          return name;
        }
        break;
      }
    }
    const std::string question =
        "\nI'm sorry, I was unable to save a backup copy of your Rivuruzuzer to " + where + ": " +
        err +
        "\n\nYou may want to modify the backup settings in Preferences to make sure the "
        "backup location is valid and accessible.\n\nWould you like me to try again?" +
        k_help_line;
    if (show_message(message_kind::question, question) != message_answer::yes) {
      tell_list_changed();
      return std::nullopt;
    }
  }
}

std::optional<std::string> backup_file(const std::string& source, std::int32_t count) {
  return make_backup([&](backup_content* c, std::string* err) {
    auto bytes = std::make_shared<std::string>();
    if (!read_entire_file(source, bytes.get(), err)) return false;
    c->count = count;
    c->write = [bytes](std::FILE* fp, std::string* e) { return write_bytes(fp, *bytes, e); };
    return true;
  });
}

enum class transfer { move, copy };

bool transfer_backups(const std::string& dir, transfer how) {
  std::vector<backup_record> list = existing_only(backup_get_file_list());
  bool all = mkdir_p(dir) && directory_exists(dir);
  if (all) {
    for (backup_record& r : list) {
      if (dir_paths_equal(parse_out_directory(r.path), dir)) continue;
      const std::string target = path_join(dir, parse_out_filename(r.path));
      int error = 0;
      std::string err;
      place_result placed = place_result::failed;
      if (how == transfer::move) placed = rename_no_replace(r.path, target, &error);
      // Another file system: copied, then the old file removed.
      if (how == transfer::copy || (placed == place_result::failed && error == EXDEV)) {
        std::string bytes;
        if (read_entire_file(r.path, &bytes, &err))
          placed = write_new_backup(
              target, [&](std::FILE* fp, std::string* e) { return write_bytes(fp, bytes, e); },
              &err);
        if (placed == place_result::placed && how == transfer::move) ::unlink(r.path.c_str());
      }
      if (placed == place_result::placed)
        r.path = target;
      else
        all = false;
    }
    // The moved files' new names last only once the folder's entries are on disk.
    sync_directory(dir);
  }
  backup_set_file_list(list);
  if (!all)
    show_message(message_kind::error,
                 "\nI'm sorry, there was a problem moving some of your backup files from the old "
                 "backup directory to the new directory. Therefore, if you need them, those old "
                 "backups will remain in the old backup directory.");
  return all;
}

}  // namespace

backup_hooks& backup_get_hooks() {
  static backup_hooks hooks;
  return hooks;
}

std::string backup_get_dir() {
  return absolutify_path_if_necessary(setting_get(prefs_lst, "backup_dir"));
}

std::string backup_form_file_name(const std::string& dir, const abbrtime& t, int n) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.2d_%.2d_%.4d_%.2d_%.2d_%.2d", int{t.month}, int{t.day},
                int{t.year}, int{t.hour}, int{t.minute}, int{t.second});
  return path_join(dir, std::string(stamp) + (n == 0 ? "" : std::to_string(n)) + ".kvo");
}

std::optional<std::string> backup_free_file_name(const std::string& dir, const abbrtime& t) {
  for (int n = 0; n <= 9999; ++n) {
    std::string name = backup_form_file_name(dir, t, n);
    if (nothing_at(name)) return name;
  }
  return std::nullopt;
}

std::string abbr_time_to_backup_time_string(const abbrtime& t) {
  return abbr_time_to_backup_time_string(t, abbrtime_from_epoch_seconds(now_seconds()));
}

std::string abbr_time_to_backup_time_string(const abbrtime& t, const abbrtime& today) {
  char date[48];
  if (t.day == today.day && t.month == today.month && t.year == today.year)
    std::snprintf(date, sizeof date, "Today, ");
  else if (t.month == today.month && t.year == today.year && t.day + 1 == today.day)
    std::snprintf(date, sizeof date, "Yesterday, ");
  else
    std::snprintf(date, sizeof date, "%d/%d/%d ", int{t.month}, int{t.day}, int{t.year});
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char clock[48];
  std::snprintf(clock, sizeof clock, "%d:%.2d:%.2d %s", hour12, int{t.minute}, int{t.second},
                t.hour < 12 ? "AM" : "PM");
  return std::string(date) + clock;
}

std::string backup_record_to_line(const backup_record& r) {
  return r.path + "*" + std::to_string(r.count) + "*" + abbr_time_to_hex_string(r.created);
}

std::optional<backup_record> backup_record_from_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  backup_record r;
  std::optional<abbrtime> created;
  std::string_view rest = line;
  // Read from the right: path, count and time, the last two optional; a path may hold a
  // star itself.
  if (const std::size_t star = rest.rfind('*'); star != std::string_view::npos) {
    const std::string_view last = rest.substr(star + 1);
    const std::optional<std::int32_t> count = parse_count(last);
    rest = rest.substr(0, star);
    if (count && !is_hex_time(last)) {
      r.count = *count;
    } else {
      if (is_hex_time(last)) created = abbr_time_str_to_abbrtime(last);
      if (const std::size_t before = rest.rfind('*'); before != std::string_view::npos) {
        r.count = parse_count(rest.substr(before + 1)).value_or(-1);
        rest = rest.substr(0, before);
      }
    }
  }
  if (rest.empty()) return std::nullopt;
  r.path = std::string(rest);
  if (created) {
    r.created = *created;
  } else {
    const std::optional<std::time_t> mtime = get_last_file_time(r.path);
    r.created = abbrtime_from_epoch_seconds(mtime ? *mtime : now_seconds());
  }
  return r;
}

std::vector<backup_record> backup_parse_file_list(std::string_view text) {
  std::vector<backup_record> list;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (std::optional<backup_record> r = backup_record_from_line(text.substr(0, nl)))
      list.push_back(std::move(*r));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return list;
}

std::string backup_format_file_list(const std::vector<backup_record>& list) {
  std::string text;
  for (const backup_record& r : list) {
    if (!text.empty()) text += '\n';
    text += backup_record_to_line(r);
  }
  return text;
}

std::vector<backup_record> backup_get_file_list() {
  return backup_parse_file_list(setting_get(prefs_lst, "backups"));
}

void backup_set_file_list(const std::vector<backup_record>& list) {
  if (list.empty())
    setting_delete(prefs_lst, "backups");
  else
    setting_set(prefs_lst, "backups", backup_format_file_list(list));
  prefs_save();
  tell_list_changed();
}

void record_successful_backup(const std::string& path, std::int32_t count, const abbrtime& when) {
  std::vector<backup_record> list = backup_get_file_list();
  list.insert(list.begin(), backup_record{path, count, when});
  backup_set_file_list(list);
}

void backups_remove_non_existing() { backup_set_file_list(existing_only(backup_get_file_list())); }

void backups_consolidate(bool making_room) {
  backup_set_file_list(trimmed(existing_only(backup_get_file_list()), making_room));
}

std::optional<std::string> backup_create_new(backup_source src, bool forced) {
  if (!forced && setting_get_int(prefs_lst, "auto_backup") == 0) return std::nullopt;
  if (src == backup_source::saved_file)
    return backup_file(setting_get(gvar_lst, "abbreviations_file"),
                       count_abbrevs(folder_lst[ABBR_MAIN_LIST]));
  return make_backup([](backup_content* c, std::string*) {
    c->count = count_abbrevs(folder_lst[ABBR_SANDBOX]);
    c->write = write_sandbox;
    return true;
  });
}

std::optional<std::string> backup_create_from_file(const std::string& library_file) {
  std::string ignored;
  const folder_ptr tree = abbr_load_abbreviations_from_file(library_file, 0, nullptr, &ignored);
  // A file the reader refuses is kept all the same: it may still be repaired by hand.
  return backup_file(library_file, tree ? abbr_get_n_abbrevs_in_folder(tree.get()) : -1);
}

bool backup_restore_from_file(const std::string& path, bool quiet, std::string* err) {
  folder_ptr top;
  bool whole_library = false;
  for (;;) {
    std::string why;
    top = abbr_load_abbreviations_from_file(path, 0, &whole_library, &why);
    if (top) break;
    const std::string question = "\nI'm sorry, I was unable to load the file '" + path +
                                 "': " + why + "\n\nWould you like me to try again?" + k_help_line;
    if (show_message(message_kind::question, question) != message_answer::yes) {
      if (err) *err = why;
      return false;
    }
  }
  // A library's own root (by its name, or marked as a whole library's) stays the root;
  // any other top folder is one folder of the library.
  folder_ptr root;
  if (whole_library || top->name == "Everything" || top->name == "All Abbreviations / Folders") {
    root = std::move(top);
  } else {
    root = abbr_create_absolute_parent_folder();
    abbr_add_subfolder_to_folder(root.get(), std::move(top));
  }
  const backup_hooks& hooks = backup_get_hooks();
  if (hooks.sandbox_replacing) hooks.sandbox_replacing();
  abbr_free_folder_list(ABBR_SANDBOX);
  abbr_insert_folder_in_list(ABBR_SANDBOX, std::move(root), -1);
  te_denestify_if_necessary(ABBR_SANDBOX);
  te_move_abbrevs_from_all_if_necessary(ABBR_SANDBOX);
  if (hooks.sandbox_restored) hooks.sandbox_restored();
  if (!quiet)
    show_message(message_kind::info,
                 "\nWoohoo! Backup successfully restored. Make sure you click the Apply button "
                 "to apply the changes (or Cancel to cancel them)!");
  if (hooks.restore_done) hooks.restore_done();
  return true;
}

bool backups_move_from_old_to_new_dir(const std::string& dir) {
  return transfer_backups(dir, transfer::move);
}

bool backups_copy_from_old_to_new_dir(const std::string& dir) {
  return transfer_backups(dir, transfer::copy);
}

bool backup_delete_all() {
  bool all = true;
  for (const backup_record& r : backup_get_file_list()) {
    if (!deletable_backup_name(r.path)) continue;
    if (::unlink(r.path.c_str()) != 0 && errno != ENOENT) all = false;
  }
  std::vector<backup_record> left = existing_only(backup_get_file_list());
  std::erase_if(left, [](const backup_record& r) { return !deletable_backup_name(r.path); });
  backup_set_file_list(left);
  if (!all)
    show_message(message_kind::error,
                 "\nI'm sorry, some of the backup files could not be deleted; you will need to "
                 "manually delete them yourself.");
  return all;
}

}  // namespace quillo
