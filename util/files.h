#pragma once
// File and path helpers on UTF-8 POSIX paths.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

inline constexpr char path_separator = '/';

struct file_closer {
  void operator()(std::FILE* f) const;
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// A regular file, symbolic links followed.
bool isfile(const std::string& path);
bool directory_exists(const std::string& path);
// -1 when the file cannot be examined.
std::int64_t file_size_get(const std::string& path);
// Modification time in seconds since 1970; nullopt when the file cannot be examined.
std::optional<std::time_t> get_last_file_time(const std::string& path);

// Nothing at all is at path, not even a symbolic link: the name is free.
bool nothing_at(const std::string& path);

// Opens a user's file for reading. Only a regular file (symbolic links followed) is opened:
// a FIFO or a device would hold open() or the first read for ever, and a folder has no
// content. On failure errno is set (EISDIR for a folder, EINVAL for another kind that is
// not a regular file) and why, when given, says what is wrong in words: the system's
// error text, "a FIFO, not a regular file", or for a link that points nowhere "a symbolic
// link to 'T', which does not exist".
unique_file open_for_reading(const std::string& path, std::string* why);
// The whole of a file opened as above. err receives "Could not open PATH: why" or "Could not
// read PATH: ..."; error (optional) the errno.
bool read_entire_file(const std::string& path, std::string* out, std::string* err,
                      int* error = nullptr);
// Reads one whole line of any length, keeping its line feed. False at end of file
// with nothing read.
bool read_entire_line(std::FILE* fp, std::string* line);

// Creates every directory along path, ignoring those that exist.
bool mkdir_p(const std::string& path);

// Up to tries attempts at dir (or ".") + "/" + 8 random letters and digits, opened
// exclusively for binary writing with owner-only permissions.
unique_file secure_open_temp_file(const std::string& dir, int tries, std::string* path_out);
// Up to 512 attempts at "kvo" + 6 random letters and digits in the directory of path
// (is_file) or in path itself; creates the file exclusively (mode 0600) and closes it.
// Gives up at once on an error other than "already exists".
std::optional<std::string> temp_filename_get(const std::string& path, bool is_file);

// How a safe save ended; the stage names the step that failed.
// untrusted_link: a symbolic link on the way to the file belongs to another user (where
// names it), so it is not followed and nothing is written.
enum class save_stage { ok, untrusted_link, make_dir, create_temp, write, flush, rename };
struct save_result {
  save_stage stage = save_stage::ok;
  int error = 0;  // errno of the failing step
  std::string where;
  explicit operator bool() const { return stage == save_stage::ok; }
};
// Replaces path with what write puts into the stream. Written to a temporary file in the
// same folder, flushed, fsynced and renamed over the target, then the folder is fsynced:
// a crash at any moment leaves either the old or the new file, never a mixture.
// write returns false to abandon the save; the target is then untouched. A symbolic link
// is saved through (the file it points to is replaced) when the user or root owns it, as
// every link followed on the way must be; a link to a file that does not exist creates
// that file, but no folder for it. An existing target's permission bits are kept.
// Before writing, temporary files that earlier saves left behind when they were killed
// ("kvo" + 6 letters and digits, regular, the user's own, untouched for a minute) are
// removed from the target's folder. A file size limit (SIGXFSZ) fails the write instead of
// ending the process: a save sets the signal to be ignored where it has its default action.
save_result safe_save_file(const std::string& path, const std::function<bool(std::FILE*)>& write);
// Why a save with stage untrusted_link was refused, in words for a message.
std::string untrusted_link_text(const save_result& r);
// The same for data already in memory.
save_result dump_data_to_file(const std::string& path, std::string_view data);
// Creates path, which must not exist yet (mode 0600), with data, flushed to disk with its
// folder entry. A file that cannot be written whole is removed again. On failure error
// receives the errno (EEXIST: the name is taken).
bool write_new_file(const std::string& path, std::string_view data, int* error);
// Makes renames and creations in dir durable; failures are ignored (some file systems
// cannot sync a folder).
void sync_directory(const std::string& dir);

// Path text operations.
std::string parse_out_filename(std::string_view path);     // "a/b/c.txt" -> "c.txt"
// "a/b/c.txt" -> "a/b"; "c" -> ""; "/c" -> "/"
std::string parse_out_directory(std::string_view path);
std::string parse_out_trailing_char(std::string_view s, char c);  // drops every trailing c
// The extension is what follows the last dot of the last component, unless that dot
// starts the name (".profile" has none).
std::string cut_off_file_extension(std::string_view path);  // "a/b.c.txt" -> "a/b.c"
std::string extract_file_extension(std::string_view path);  // "a/b.c.txt" -> "txt"; none -> ""
// The path with its last n components removed (trailing separators of each dropped too);
// the root of an absolute path stays.
std::string updirify(std::string_view path, int n);
// Equal after dropping trailing separators.
bool dir_paths_equal(std::string_view a, std::string_view b);
// Exactly one separator between the two; an empty dir gives name.
std::string path_join(std::string_view dir, std::string_view name);

// file:// URLs, percent-encoded; a relative path is taken from the working directory.
// path_create_from_url returns "" for anything else, including a file on another host.
std::string url_create_from_path(const std::string& path);
std::string path_create_from_url(const std::string& url);

}  // namespace quillo
