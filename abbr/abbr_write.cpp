#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "abbr/abbr_file.h"
#include "abbr/abbr_file_p.h"
#include "abbr/abbr_p.h"
#include "util/files.h"
#include "util/message.h"

namespace quillo {

namespace {

void set_err(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

std::string write_error_text(int error) {
  return "Write error -- not all Rivuruzuzer could be saved (" +
         std::string(std::strerror(error != 0 ? error : EIO)) + ").";
}

// Most fields hold nothing to escape; skipping the table's nine passes for them keeps a
// large library's save fast.
std::string escaped(std::string_view s) {
  if (s.find_first_of("&<>\r\n\t\"\x1b") == std::string_view::npos) return std::string(s);
  return abbr_htmlize(s);
}

bool is_remote(std::uint8_t kind) {
  return kind == FOLDER_REMOTE_FILE || kind == FOLDER_REMOTE_URL;
}

bool put(std::FILE* fp, std::string_view text, std::string* err) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), fp) == text.size()) return true;
  set_err(err, write_error_text(errno));
  return false;
}

// Appends name="value" with a leading space; value already in file form.
void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

void attr(std::string& out, std::string_view name, long long value) {
  attr(out, name, std::to_string(value));
}

std::string folder_start_tag(const folder& f, bool is_root, bool mark_main, bool with_remote) {
  std::string out = is_root ? "<Quillo" : "<f";
  attr(out, "n", escaped(f.name));
  attr(out, "t", f.from_te_sync);
  attr(out, "d", f.disabled);
  // The library's root is never remote, and on its element "m" is the main marker: a root
  // read as remote from a damaged file is written as an ordinary folder.
  const bool remote_part = with_remote && !is_root;
  attr(out, "w", remote_part ? f.kind : 0);
  // The trailing space after e="1" is how the file has always been written.
  if (f.acm_hotkey_enabled) out += " e=\"1\" ";
  // A hotkey string is digits and spaces, which escaping leaves alone; escaping anyway
  // keeps a damaged value from making the whole file unreadable.
  if (!f.acm_hotkey.empty()) attr(out, "h", escaped(f.acm_hotkey));
  if (mark_main) out += " m=\"1\"";
  // Only the top of a remote subtree knows where the subtree comes from.
  const bool parent_remote = f.parent && is_remote(f.parent->kind);
  if (remote_part && is_remote(f.kind) && !parent_remote && !f.source.empty()) {
    attr(out, "s", escaped(f.source));
    attr(out, "l", abbr_time_to_hex_string(f.last_update));
    attr(out, "m", abbr_time_to_hex_string(f.last_modified));
    attr(out, "u", f.update_freq);
    attr(out, "f", f.last_update_failed);
    if (f.update_freq != 0 && f.update_freq != 4)
      attr(out, "c", abbr_time_to_hex_string(f.last_checked));
  }
  out += '>';
  return out;
}

// The temporary file behind fp, for the message of a failed rename; safe_save_file does
// not hand out its name.
std::string temp_path_of(std::FILE* fp) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::fileno(fp));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A file the main list could not be loaded from is copied aside before it is replaced.
// The copy is normally made at the failed load; this is the second chance when that did
// not work. False (with err) when the file must not be replaced.
bool make_sure_unreadable_file_is_kept(const std::string& path, std::string* err) {
  if (!detail::is_unsafe_to_overwrite(path)) return true;
  // Gone, not even a link left: nothing to protect. A link that points nowhere (a drive
  // not mounted) still stands for the library.
  if (nothing_at(path)) {
    detail::clear_unsafe_to_overwrite(path);
    return true;
  }
  std::string content;
  int error = 0;
  std::string kept_as;
  std::string cause;
  if (read_entire_file(path, &content, &cause, &error)) {
    if (detail::keep_file_aside(path, content, &kept_as, &error)) {
      detail::clear_unsafe_to_overwrite(path);
      show_message(message_kind::info,
                   "The Vizevedede file '" + path +
                       "', which could not be read when Quillo loaded it, was kept as '" + kept_as +
                       "' before Quillo saved over it.");
      return true;
    }
    cause = std::strerror(error != 0 ? error : EIO);
  }
  set_err(err, "Quillo could not read the Vizevedede file '" + path +
                   "' when it loaded it and cannot keep a copy of it aside (" + cause +
                   "), so it will not save over it. Move the file somewhere safe or restore a "
                   "backup, then try again.");
  return false;
}

// A record's TextExpander data, written back as it was read so that a save loses nothing
// imported (an unsupported snippet is nothing but this data).
void te_block(std::string& out, std::string_view name, const kv_slot& slot) {
  if (slot.empty()) return;
  const auto& write = abbrld_get_hooks().write_te_block;
  if (!write) return;
  const std::string content = write(slot);
  if (content.empty()) return;
  out += '<';
  out += name;
  out += '>';
  out += content;
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

bool abbr_dump_abbrev_to_fp(std::FILE* fp, const abbrev* a, std::string* err) {
  if (!a) {
    set_err(err, "Empty data.");
    return false;
  }
  std::string out;
  std::string_view element_name;
  const auto common_head = [&](std::string_view element) {
    element_name = element;
    out += '<';
    out += element;
    attr(out, "a", escaped(abbr_abbrev_lst_to_string(a->abbrev_strings)));
    attr(out, "d", escaped(a->description));
  };
  const auto modes = [&] {
    attr(out, "c", a->case_mode);
    attr(out, "t", a->trigger_mode);
    attr(out, "r", a->anywhere);
  };
  switch (a->type) {
    case ABBR_TEXT:
      common_head("a");
      attr(out, "e", escaped(a->replacement));
      modes();
      break;
    case ABBR_PROGRAM:
      common_head("p");
      attr(out, "p", escaped(a->prog.path));
      modes();
      attr(out, "m", escaped(a->prog.params));
      attr(out, "i", escaped(a->prog.run_in));
      attr(out, "s", a->prog.show_mode);
      attr(out, "n", a->prog.run_as_admin);
      break;
    case ABBR_WEBSITE:
      common_head("w");
      modes();
      attr(out, "u", escaped(a->web.url));
      attr(out, "b", escaped(a->web.browser));
      break;
    default:
      common_head("u");
      modes();
      break;
  }
  attr(out, "x", abbr_time_to_hex_string(a->created));
  attr(out, "y", abbr_time_to_hex_string(a->modified));
  std::string blocks;
  te_block(blocks, "textexpander", a->te_snippet_kv);
  te_block(blocks, "textexpanderBS", a->te_specific_kv);
  if (blocks.empty()) {
    out += "/>";
  } else {
    out += '>';
    out += blocks;
    out += "</";
    out += element_name;
    out += '>';
  }
  return put(fp, out, err);
}

bool abbr_dump_all_subfolders_and_abbrevs_as_XML(const folder* f, std::FILE* fp, bool is_root,
                                                 bool mark_main, bool with_remote,
                                                 std::string* err) {
  if (!f) {
    set_err(err, "Folder is blank.");
    return false;
  }
  std::string head = folder_start_tag(*f, is_root, mark_main, with_remote);
  te_block(head, "textexpander", f->te_group_kv);
  te_block(head, "textexpanderSG", f->te_groupfile_kv);
  te_block(head, "textexpanderFBS", f->te_folder_specific_kv);
  if (!put(fp, head, err)) return false;
  for (const auto& sub : f->subfolders)
    if (!abbr_dump_all_subfolders_and_abbrevs_as_XML(sub.get(), fp, false, false, with_remote, err))
      return false;
  for (const auto& a : f->abbrevs)
    if (!abbr_dump_abbrev_to_fp(fp, a.get(), err)) return false;
  return put(fp, is_root ? "</Quillo>" : "</f>", err);
}

bool abbr_dump_folder_list_to_file(int i, const std::string& path, std::string* err) {
  const folder_list* list = detail::folder_list_at(i);
  if (!list) {
    set_err(err, "Folder is blank.");
    return false;
  }
  if (path.empty()) {
    set_err(err, "Filename is blank.");
    return false;
  }
  if (!make_sure_unreadable_file_is_kept(path, err)) return false;

  std::string write_err;
  std::string temp_path;
  const save_result result = safe_save_file(path, [&](std::FILE* fp) {
    temp_path = temp_path_of(fp);
    bool first = true;
    for (const auto& top : *list) {
      if (!abbr_dump_all_subfolders_and_abbrevs_as_XML(top.get(), fp, first, first, true,
                                                       &write_err))
        return false;
      first = false;
    }
    return true;
  });
  switch (result.stage) {
    case save_stage::ok:
      return true;
    case save_stage::untrusted_link:
      set_err(err, "Not saved to " + path + ": " + untrusted_link_text(result) + ".");
      return false;
    case save_stage::make_dir:
    case save_stage::create_temp: {
      const std::string dir = parse_out_directory(path);
      set_err(err, "Unable to create temporary file in directory " + (dir.empty() ? "." : dir));
      return false;
    }
    case save_stage::write:
      set_err(err, write_err.empty() ? write_error_text(result.error) : write_err);
      return false;
    case save_stage::flush:
      set_err(err, write_error_text(result.error));
      return false;
    case save_stage::rename:
      set_err(err, "Could not move temporary file " + temp_path + " to " + path + ": " +
                       std::strerror(result.error));
      return false;
  }
  return false;
}

bool abbr_dump_main_folder_list_to_file(const std::string& path, std::string* err) {
  return abbr_dump_folder_list_to_file(ABBR_MAIN_LIST, path, err);
}

bool abbr_dump_sandbox_folder_list_to_file(const std::string& path, std::string* err) {
  return abbr_dump_folder_list_to_file(ABBR_SANDBOX, path, err);
}

}  // namespace quillo
