/*
 * Implements the quilloctl command-line tool: quilloctl_main looks up the first argument in a
 * table of command functions and passes them the remaining arguments and the two output streams.
 * Most commands first test the path with readable, then call load, which empties the global folder
 * lists and puts the file's root into the main list, and then list, save, export or report on that
 * list. The TextExpander import and export install that format's hooks for their own duration
 * through te_hooks_scope, while simulate drives a sim_session instead of the global lists. Every
 * command returns an exit_status value, and quilloctl_main frees the folder lists after each one.
 */
#include "ctl/ctl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "ctl/simulate.h"
#include "import/import.h"
#include "platform/sim/sim_keyspec.h"
#include "te/textexpander.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"
#include "util/version.h"

namespace quillo {

namespace {

// The usage text is printed for --help and after most command-line errors; the exit codes it names
// must stay in step with exit_status.
constexpr const char* k_usage =
    "Usage: quilloctl COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  check FILE            load a library file and print each problem found, including\n"
    "                        what a save would not write back as the file has it (bytes\n"
    "                        that are not UTF-8, TextExpander blocks).\n"
    "                        Exit 0: loads cleanly; 1: loads with problems; 2: cannot be read.\n"
    "  list FILE             one line per abbreviation, tab-separated: folder path,\n"
    "                        abbreviations (joined with \"|\"), type (text, program, website),\n"
    "                        case mode (case-sensitive, case-insensitive, adapt-case),\n"
    "                        trigger mode (immediately, trigger-key, word-end), replacement\n"
    "                        or launcher target (line feeds as \\n, tabs as \\t).\n"
    "                        Folders in tree order, abbreviations in stored order.\n"
    "  roundtrip IN OUT      load IN and save it as OUT.\n"
    "  export-html FILE OUT  write the library as an HTML table to OUT.\n"
    "  import FORMAT FILE OUT.kvo\n"
    "                        read FILE and write the folders it makes as a library file,\n"
    "                        printing what was taken and what was skipped. FORMAT: kvo,\n"
    "                        shorthand, suretype, texter, shortcut, autocorrect (one .acl\n"
    "                        file), spreadsheet (tab-separated text), textexpander,\n"
    "                        espanso (a match file or the configuration folder),\n"
    "                        autokey (a phrase folder).\n"
    "                        Exit 1 when nothing could be imported, with the reason.\n"
    "  export FORMAT LIBRARY.kvo OUT [--folder NAME]\n"
    "                        write a library, or with --folder its first folder of that\n"
    "                        name, as FORMAT: kvo, html or textexpander (whole library).\n"
    "  simulate --library FILE [--prefs FILE] [--layout us|de] [--show-caret]\n"
    "           [--clipboard TEXT] [--show-clipboard] [--now YYYY-MM-DDTHH:MM:SS] KEYS...\n"
    "                        type KEYS into a simulated text field with the real engine\n"
    "                        and print the field's text; simulate --help lists the keys.\n"
    "  --help                show this text.\n"
    "  --version             print the version.\n"
    "\n"
    "Exit status 64: the command line was not understood.\n";

// These are the process exit codes; k_unreadable is also returned when an output file cannot be
// written.
enum exit_status { k_ok = 0, k_problems = 1, k_unreadable = 2, k_usage_error = 64 };

// The loader treats a missing file as an empty library; for a tool that is an error. Only
// a regular file is read: a FIFO or a device would hold the command for ever.
bool readable(const std::string& path, std::ostream& err) {
  std::string why;
  // The open only serves as a yes/no test here; why receives the reason that is printed.
  if (!open_for_reading(path, &why)) {
    err << "quilloctl: " << path << ": " << why << "\n";
    return false;
  }
  return true;
}

// Reads the file into the main list, as the program would, but through the reader that
// leaves the file and its folder untouched: inspecting a damaged library must not write
// copies beside it. problem receives what the reader reported, notes what it read
// otherwise than the file has it.
bool load(const std::string& path, std::string* problem, abbrld_notes* notes = nullptr) {
  // Emptying the lists first keeps the main list at exactly one root; without it, a second load in
  // the same process would add a second root beside the first.
  abbr_free_all_folder_lists();
  bool main_marker = false;
  // main_marker is filled by the reader but not used by any command here.
  folder_ptr root = abbr_load_abbreviations_from_file(path, 0, &main_marker, problem, notes);
  // On failure nothing is added, so the main list stays empty and problem holds the reader's
  // message.
  if (!root) return false;
  folder_lst[ABBR_MAIN_LIST].push_back(std::move(root));
  return true;
}

// One line per thing a save of the loaded library would not write back as the file has it.
std::vector<std::string> changes_on_save(const abbrld_notes& notes) {
  std::vector<std::string> lines;
  // Eight bytes fit "0xHH" and its terminator; snprintf truncates rather than overruns if the
  // value prints wider.
  char hex[8];
  for (const abbrld_notes::place& p : notes.invalid_utf8) {
    std::snprintf(hex, sizeof hex, "0x%02X", p.value);
    lines.push_back("line " + std::to_string(p.line) + ", byte " + std::to_string(p.byte) + ": " +
                    hex + " is not UTF-8; it reads as U+FFFD, which a save writes");
  }
  // The notes record fewer places than bad bytes when the count is larger; for example, a count of
  // 12 with 10 places recorded gives "2 more bytes are not UTF-8".
  if (notes.invalid_utf8_count > notes.invalid_utf8.size())
    lines.push_back(std::to_string(notes.invalid_utf8_count - notes.invalid_utf8.size()) +
                    " more bytes are not UTF-8");
  // The count chooses both the noun and the pronoun, so 1 gives "block is ... write it" and 3
  // gives "blocks are ... write them".
  if (notes.te_blocks_dropped > 0)
    lines.push_back(
        std::to_string(notes.te_blocks_dropped) +
        (notes.te_blocks_dropped == 1 ? " TextExpander block is" : " TextExpander blocks are") +
        " not kept: a save does not write " + (notes.te_blocks_dropped == 1 ? "it" : "them") +
        " back");
  return lines;
}

// Only line feed and tab are escaped, so each record stays on one tab-separated line; a carriage
// return or a backslash in the text passes through unchanged.
std::string one_line(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

int cmd_check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The comma operator writes the usage text to err and then returns k_usage_error.
  if (args.size() != 1) return err << k_usage, k_usage_error;
  if (!readable(args[0], err)) return k_unreadable;
  std::string problem;
  abbrld_notes notes;
  // A reader failure prints its message on out, not err, and gives exit status 1, the same as a
  // file that loads with notes.
  if (!load(args[0], &problem, &notes)) {
    out << problem << "\n";
    return k_problems;
  }
  const std::vector<std::string> changes = changes_on_save(notes);
  for (const std::string& line : changes) out << args[0] << ": " << line << "\n";
  // Exit 0 only when the reader noted nothing that a save would change.
  return changes.empty() ? k_ok : k_problems;
}

// A value no mode has (a file written by something else) is shown as its number.
std::string type_in_words(int type) {
  switch (type) {
    case ABBR_TEXT:
      return "text";
    case ABBR_PROGRAM:
      return "program";
    case ABBR_WEBSITE:
      return "website";
    default:
      return std::to_string(type);
  }
}
std::string case_mode_in_words(int mode) {
  switch (mode) {
    case CASE_SENSITIVE:
      return "case-sensitive";
    case CASE_INSENSITIVE:
      return "case-insensitive";
    case CASE_ADAPT:
      return "adapt-case";
    default:
      return std::to_string(mode);
  }
}
std::string trigger_mode_in_words(int mode) {
  switch (mode) {
    case TRIGGER_IMMEDIATE:
      return "immediately";
    case TRIGGER_KEY:
      return "trigger-key";
    case TRIGGER_WORD_END:
      return "word-end";
    default:
      return std::to_string(mode);
  }
}

int cmd_list(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return err << k_usage, k_usage_error;
  if (!readable(args[0], err)) return k_unreadable;
  std::string problem;
  if (!load(args[0], &problem)) return err << problem << "\n", k_problems;
  std::vector<folder*> folders;
  // Collects the folders of the main list into folders; nullptr means no separate list of
  // abbreviations is wanted.
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, &folders, nullptr);
  for (const folder* f : folders) {
    // The folder path is built once per folder and repeated on each of its abbreviation lines.
    const std::string path = one_line(abbr_get_full_folder_path_string(f, nullptr, false));
    for (const abbrev_ptr& a : f->abbrevs) {
      // The six fields come in the order the usage text gives for list.
      out << path << '\t' << one_line(abbr_abbrev_lst_to_string(a->abbrev_strings)) << '\t'
          << type_in_words(a->type) << '\t' << case_mode_in_words(a->case_mode) << '\t'
          << trigger_mode_in_words(a->trigger_mode) << '\t'
          << one_line(abbr_abbrev_exp_to_display_string(*a)) << '\n';
    }
  }
  return k_ok;
}

int cmd_roundtrip(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return err << k_usage, k_usage_error;
  if (!readable(args[0], err)) return k_unreadable;
  std::string problem;
  abbrld_notes notes;
  if (!load(args[0], &problem, &notes)) return err << problem << "\n", k_problems;
  // These notes are only warnings here: the save still goes ahead, and the exit status stays 0 if
  // it succeeds.
  for (const std::string& line : changes_on_save(notes))
    err << "quilloctl: warning: " << args[0] << ": " << line << "\n";
  std::string why;
  // Writes the whole main list; a failed write returns 2, the same status as an unreadable input.
  if (!abbr_dump_main_folder_list_to_file(args[1], &why)) {
    err << "quilloctl: " << args[1] << ": " << why << "\n";
    return k_unreadable;
  }
  out << "saved " << args[1] << "\n";
  return k_ok;
}

int cmd_export_html(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return err << k_usage, k_usage_error;
  if (!readable(args[0], err)) return k_unreadable;
  std::string problem;
  if (!load(args[0], &problem)) return err << problem << "\n", k_problems;
  // The export starts from the root of the main list, so it covers the whole library.
  const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  const save_result saved = safe_save_file(
      args[1], [root](std::FILE* fp) { return abbr_dump_folder_as_HTML(root, fp, true, false); });
  if (!saved) {
    err << "quilloctl: " << args[1] << ": could not write: "
        << (saved.stage == save_stage::untrusted_link ? untrusted_link_text(saved)
                                                      : std::strerror(saved.error))
        << "\n";
    return k_unreadable;
  }
  out << "exported " << args[1] << "\n";
  return k_ok;
}

constexpr const char* k_simulate_usage =
    "Usage: quilloctl simulate --library FILE [--prefs FILE] [--layout us|de] [--show-caret]\n"
    "                          [--clipboard TEXT] [--show-clipboard]\n"
    "                          [--now YYYY-MM-DDTHH:MM:SS] KEYS...\n"
    "\n"
    "Loads the library (and the preferences; defaults without --prefs), runs the expansion\n"
    "engine against a simulated desktop with one focused text field, types KEYS, waits until\n"
    "the engine is idle and prints the field's text. --show-caret marks the caret with \"|\"\n"
    "and a selection with brackets. Several KEYS arguments are typed one after the other.\n"
    "--clipboard puts TEXT on the clipboard before typing; --show-clipboard prints the\n"
    "clipboard's text after the field, on a line \"clipboard: TEXT\". --now sets the clock\n"
    "the date and time macros read (local time). Each program, file or address the\n"
    "simulated desktop was asked to open follows on a line of its own:\n"
    "  launch: open \"ADDRESS\"\n"
    "  launch: run \"PROGRAM\" [\"ARGUMENT\", ...] in \"FOLDER\" [minimized|maximized] [elevated]\n"
    "Each path, address and argument stands between double quotes, with \\\" for a quote,\n"
    "\\\\ for a backslash, \\n, \\r and \\t, and \\xHH for any other control character.\n"
    "\n";

int cmd_simulate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string library, prefs, layout = "us";
  std::optional<std::string> clipboard_text;
  std::optional<std::time_t> now;
  bool show_caret = false, show_clipboard = false;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and advances i so the loop does not treat it again; it
    // returns false when the option is the last argument.
    auto value = [&](std::string& slot) {
      if (i + 1 >= args.size()) return false;
      slot = args[++i];
      return true;
    };
    // --help anywhere in the arguments stops parsing and prints the help, even when other
    // arguments are wrong.
    if (a == "--help" || a == "-h") {
      out << k_simulate_usage << sim_keys_help();
      return k_ok;
    }
    if (a == "--library") {
      if (!value(library)) return err << k_simulate_usage, k_usage_error;
    } else if (a == "--prefs") {
      if (!value(prefs)) return err << k_simulate_usage, k_usage_error;
    } else if (a == "--layout") {
      // The value is stored in layout before it is checked, but a value other than us or de ends
      // the command at once.
      if (!value(layout) || (layout != "us" && layout != "de"))
        return err << "quilloctl: --layout takes us or de\n", k_usage_error;
    } else if (a == "--show-caret") {
      show_caret = true;
    } else if (a == "--clipboard") {
      std::string text;
      if (!value(text)) return err << k_simulate_usage, k_usage_error;
      clipboard_text = text;
    } else if (a == "--show-clipboard") {
      show_clipboard = true;
    } else if (a == "--now") {
      std::string text;
      if (!value(text)) return err << k_simulate_usage, k_usage_error;
      std::tm tm{};
      char tail = 0;
      // The trailing %c makes any extra character count as a seventh field; for example, a final
      // "Z" gives 7 and is rejected, as are fewer than 6 fields. Field ranges are not checked
      // here.
      if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return err << "quilloctl: --now takes YYYY-MM-DDTHH:MM:SS\n", k_usage_error;
      // struct tm counts years from 1900 and months from 0, so the typed year and month are
      // shifted before mktime.
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      // A value of -1 lets mktime decide whether daylight saving applies to the given local time;
      // mktime also normalizes out-of-range fields.
      tm.tm_isdst = -1;
      now = std::mktime(&tm);
    } else {
      // Any argument that is not a known option is typed as keys, including an unknown argument
      // that starts with "--".
      keys.push_back(a);
    }
  }
  // Both a library and at least one KEYS argument are required.
  if (library.empty() || keys.empty()) return err << k_simulate_usage, k_usage_error;
  if (!readable(library, err) || (!prefs.empty() && !readable(prefs, err))) return k_unreadable;
  sim_session session(layout);
  // The clock is set on the session before anything is loaded or started.
  if (now) session.set_now(*now);
  std::string why;
  // The preferences first, as the program reads them: a record without a valid trigger or
  // case mode takes the default they name.
  if (!prefs.empty() && !session.load_prefs(prefs, &why))
    return err << "quilloctl: " << why << "\n", k_problems;
  if (!session.load_library(library, &why)) return err << "quilloctl: " << why << "\n", k_problems;
  if (clipboard_text)
    session.sim().sim_clip().copy_from_other_program(
        {{std::string(sim_clipboard::utf8_string), clip_bytes(*clipboard_text), {}, 0}});
  // The engine's messages (a replacement cut at its bound) go where this command's go; the
  // output thread gives them while the main thread waits for it.
  std::mutex err_lock;
  // The destructor puts the previous sink back on every return from here on, including the early
  // ones; set_message_sink returns the sink it replaces.
  struct restore_sink {
    message_sink previous;
    ~restore_sink() { set_message_sink(std::move(previous)); }
  } restore{set_message_sink([&](message_kind kind, const std::string& text) {
    // The lock keeps lines from the output thread and the main thread from mixing on err.
    std::lock_guard guard(err_lock);
    err << "quilloctl: " << text << "\n";
    // Questions are answered "no" and everything else "ok", so no message waits for a person.
    return kind == message_kind::question ? message_answer::no : message_answer::ok;
  })};
  // The engine starts only after the preferences, the library, the clipboard and the message sink
  // are all in place.
  if (!session.start(&why)) return err << "quilloctl: " << why << "\n", k_problems;
  int status = k_ok;
  // KEYS arguments are typed in order; the first failure skips the rest, but the field's text is
  // still printed and the status becomes 1.
  for (const std::string& k : keys)
    if (!session.type(k, &why)) {
      err << "quilloctl: " << why << "\n";
      status = k_problems;
      break;
    }
  // The output order is the field's text, then the clipboard line, then one line per launch.
  out << session.text(show_caret) << "\n";
  if (show_clipboard) {
    const std::optional<std::string> text = session.sim().sim_clip().fetch_text();
    // A clipboard with no text prints an empty value after "clipboard: ".
    out << "clipboard: " << text.value_or("") << "\n";
  }
  for (const std::string& line : session.sim().sim_launcher().log())
    out << "launch: " << line << "\n";
  return status;
}

// The TextExpander data of records is kept for the length of one command; the other
// commands report such blocks as what a save would not write back.
class te_hooks_scope {
 public:
  // Saves both hook sets before installing the TextExpander ones; copying is deleted so the saved
  // sets are restored exactly once.
  te_hooks_scope() : file_(abbrld_get_hooks()), model_(abbr_get_hooks()) {
    te_install_library_hooks();
  }
  ~te_hooks_scope() {
    abbrld_get_hooks() = file_;
    abbr_get_hooks() = model_;
  }
  te_hooks_scope(const te_hooks_scope&) = delete;
  te_hooks_scope& operator=(const te_hooks_scope&) = delete;

 private:
  abbrld_hooks file_;
  abbr_hooks model_;
};

// Prints the notes and writes the folder (or the library) as a library file.
int write_import(import_result& r, folder_ptr library, const std::string& out_path,
                 std::ostream& out, std::ostream& err, const std::string& file,
                 const char* note_prefix) {
  std::string why;
  // Notes are printed before the count is checked, so an import that finds nothing still shows
  // what was skipped.
  for (const std::string& note : r.notes) out << note_prefix << note << "\n";
  if (r.imported == 0) {
    err << "quilloctl: " << file << ": no abbreviations were found\n";
    return k_problems;
  }
  // The lists are emptied only once there is something to write, just before the new root is
  // placed.
  abbr_free_all_folder_lists();
  // Without a whole library, the imported folder is put under a new root so the file has the usual
  // library shape.
  if (!library) {
    library = abbr_create_absolute_parent_folder();
    abbr_add_subfolder_to_folder(library.get(), std::move(r.folder));
  }
  folder_lst[ABBR_MAIN_LIST].push_back(std::move(library));
  if (!abbr_dump_main_folder_list_to_file(out_path, &why)) {
    err << "quilloctl: " << out_path << ": " << why << "\n";
    return k_unreadable;
  }
  // For example, 5 imported with 2 skipped gives "imported 5 abbreviations, skipped 2 into OUT".
  out << "imported " << r.imported << (r.imported == 1 ? " abbreviation" : " abbreviations");
  if (r.skipped > 0) out << ", skipped " << r.skipped;
  out << " into " << out_path << "\n";
  return k_ok;
}

// The foreign formats and library files: one folder (or a library) from the file.
int cmd_import_other(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // cmd_import has already checked that there are exactly three arguments.
  const std::string& format = args[0];
  const std::string& file = args[1];
  static const char* const k_formats[] = {"kvo",         "shorthand", "suretype",
                                          "texter",      "shortcut",  "autocorrect",
                                          "spreadsheet", "espanso",   "autokey"};
  if (std::find(std::begin(k_formats), std::end(k_formats), format) == std::end(k_formats))
    return err << k_usage, k_usage_error;
  // One timestamp is taken for every record of this import.
  const abbrtime now = abbrtime_now();
  import_result r;
  // These read folders as well as files, and their notes tell of text kept as it was as
  // well as of matches skipped.
  const bool from_folder = format == "espanso" || format == "autokey";
  if (from_folder) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
      return err << "quilloctl: " << file << ": no such file or folder\n", k_unreadable;
    r = format == "espanso" ? espanso_path_to_abbrevs(file, now)
                            : autokey_folder_to_abbrevs(file, now);
    // On failure the notes go to err as reasons, not to out as skipped items.
    if (!r.ok) {
      for (const std::string& note : r.notes) err << "quilloctl: " << note << "\n";
      err << "quilloctl: " << file << ": nothing was imported\n";
      return k_problems;
    }
    return write_import(r, nullptr, args[2], out, err, file, "note: ");
  }
  if (!readable(file, err)) return k_unreadable;
  std::string bytes;
  std::string why;
  if (!read_entire_file(file, &bytes, &why))
    return err << "quilloctl: " << why << "\n", k_unreadable;
  // Yields the name from parse_out_filename, with the extension removed only when it matches ext
  // in any letter case; for example, with "spf" a name ending ".SPF" loses it and one ending
  // ".txt" keeps it.
  const auto base = [&](const char* ext) {
    std::string b = parse_out_filename(file);
    if (str_iequal(extract_file_extension(b), ext)) b = cut_off_file_extension(b);
    return b;
  };
  folder_ptr library;  // a whole library read from a library file
  if (format == "kvo") {
    bool whole = false;
    folder_ptr f = import_abbrevs_just_get_folder(file, &why, &whole);
    if (!f) return err << "quilloctl: " << file << ": " << why << "\n", k_problems;
    r.ok = true;
    r.imported = abbr_get_n_abbrevs_in_folder(f.get());
    // A whole library whose root is named "Everything" is written as that library itself; any
    // other folder is nested under a new root.
    if (whole && f->name == "Everything")
      library = std::move(f);
    else
      r.folder = std::move(f);
  } else if (format == "shorthand") {
    r = shorthand_dict_to_abbrevs(base("spf"), bytes, now);
  } else if (format == "suretype") {
    r = suretype_shortcuts_to_abbrevs(base("csv"), bytes, suretype_formats{}, now);
  } else if (format == "texter") {
    r = texter_to_abbrevs(base("texter"), bytes, now);
  } else if (format == "shortcut") {
    r = shortcut_table_to_abbrevs(base("sc"), bytes, now, shortcut_us_key_to_text);
  } else if (format == "autocorrect") {
    int total = 0;
    // Only the first folder returned is written, while imported is set from the total the call
    // reports.
    std::vector<folder_ptr> folders =
        autocorrect_files_to_folders({{file, bytes}}, false, now, &total);
    r.ok = true;
    r.imported = total;
    if (!folders.empty()) r.folder = std::move(folders.front());
  } else if (format == "spreadsheet") {
    // The spreadsheet text is converted to UTF-8 before it is parsed.
    r = spreadsheet_text_to_abbrevs(windows_text_to_utf8(bytes), now);
  } else {
    return err << k_usage, k_usage_error;
  }
  if (!r.ok) {
    err << "quilloctl: " << file << ": the file is invalid or damaged; nothing was imported\n";
    return k_problems;
  }
  return write_import(r, std::move(library), args[2], out, err, file, "skipped: ");
}

int cmd_import(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) return err << k_usage, k_usage_error;
  // TextExpander takes its own path, with its hooks installed; every other format is handled in
  // cmd_import_other.
  if (args[0] != "textexpander") return cmd_import_other(args, out, err);
  const te_hooks_scope hooks;
  te_import_result imported;
  std::string why;
  // Any nonzero return means the snippet file could not be imported.
  if (import_te_snippets_get_folder_lst(args[1], nullptr, &imported, &why) != 0) {
    err << "quilloctl: Error importing TextExpander snippet file " << args[1] << ": " << why
        << "\n";
    return k_problems;
  }
  abbr_free_all_folder_lists();
  folder_ptr root = abbr_create_absolute_parent_folder();
  std::size_t snippets = 0;
  // Groups are counted before the loop moves the folders out of imported.
  const std::size_t groups = imported.folders.size();
  for (folder_ptr& f : imported.folders) {
    snippets += f->abbrevs.size();
    abbr_add_subfolder_to_folder(root.get(), std::move(f));
  }
  // The TextExpander settings are attached to the root only when there are any.
  if (!imported.settings.empty())
    root->te_group_kv.reset(std::make_unique<te_kv_payload>(std::move(imported.settings)));
  folder_lst[ABBR_MAIN_LIST].push_back(std::move(root));
  if (!abbr_dump_main_folder_list_to_file(args[2], &why)) {
    err << "quilloctl: " << args[2] << ": " << why << "\n";
    return k_unreadable;
  }
  out << "imported " << snippets << (snippets == 1 ? " snippet" : " snippets") << " from " << groups
      << (groups == 1 ? " group" : " groups") << " into " << args[2] << "\n";
  return k_ok;
}

// The first folder named name, in tree order.
folder* folder_named(folder* f, const std::string& name) {
  // Depth-first, with a folder checked before its subfolders, so a name equal to the root's name
  // selects the whole library.
  if (f->name == name) return f;
  for (const folder_ptr& sub : f->subfolders)
    if (folder* found = folder_named(sub.get(), name)) return found;
  return nullptr;
}

int cmd_export_library(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string folder_name;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // --folder may stand anywhere among the arguments; when it is given more than once, the last
    // value wins.
    if (args[i] == "--folder") {
      if (i + 1 >= args.size()) return err << k_usage, k_usage_error;
      folder_name = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  // After --folder and its value are removed, exactly the format, the library and the output path
  // must remain.
  if (rest.size() != 3 || (rest[0] != "kvo" && rest[0] != "html"))
    return err << k_usage, k_usage_error;
  if (!readable(rest[1], err)) return k_unreadable;
  std::string problem;
  if (!load(rest[1], &problem)) return err << problem << "\n", k_problems;
  folder* f = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  if (!folder_name.empty()) {
    f = folder_named(f, folder_name);
    if (!f) return err << "quilloctl: no folder named '" << folder_name << "'\n", k_problems;
  }
  std::string why;
  // A folder with no parent is the root, so the whole library is exported; the third argument
  // selects HTML instead of a library file.
  if (export_folder_to_file(*f, !f->parent, rest[0] == "html", false, rest[2], &why) != EXPORT_OK) {
    err << "quilloctl:" << why << "\n";
    return k_unreadable;
  }
  out << "exported " << (f->parent ? "folder '" + f->name + "'" : std::string("library")) << " to "
      << rest[2] << "\n";
  return k_ok;
}

int cmd_export(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // kvo and html go to cmd_export_library; textexpander takes exactly three arguments and no
  // --folder.
  if (!args.empty() && (args[0] == "kvo" || args[0] == "html"))
    return cmd_export_library(args, out, err);
  if (args.size() != 3 || args[0] != "textexpander") return err << k_usage, k_usage_error;
  // The hooks are installed before loading, so the TextExpander data of the records is read and
  // then written.
  const te_hooks_scope hooks;
  if (!readable(args[1], err)) return k_unreadable;
  std::string problem;
  if (!load(args[1], &problem)) return err << problem << "\n", k_problems;
  std::string text;
  if (!te_dump_textexpander_settings_file(*abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), &text,
                                          &problem))
    return err << "quilloctl: " << problem << "\n", k_problems;
  const save_result saved = dump_data_to_file(args[2], text);
  if (!saved) {
    err << "quilloctl: " << args[2] << ": Write error: " << std::strerror(saved.error) << "\n";
    return k_unreadable;
  }
  out << "exported " << args[1] << " to " << args[2] << "\n";
  return k_ok;
}

}  // namespace

// args holds the command line without the program name.
int quilloctl_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  using command = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
  static const std::map<std::string, command> commands = {
      {"check", cmd_check},         {"list", cmd_list},
      {"roundtrip", cmd_roundtrip}, {"export-html", cmd_export_html},
      {"import", cmd_import},       {"export", cmd_export},
      {"simulate", cmd_simulate},
  };
  // Help and version are checked before the command table, so they work without a command.
  if (args.empty()) return err << k_usage, k_usage_error;
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return out << k_usage, k_ok;
  if (args[0] == "--version") return out << version_line("quilloctl"), k_ok;
  const auto it = commands.find(args[0]);
  if (it == commands.end()) {
    err << "quilloctl: unknown command '" << args[0] << "'\n" << k_usage;
    return k_usage_error;
  }
  // The command receives only the arguments after its own name.
  const int status = it->second({args.begin() + 1, args.end()}, out, err);
  // Freeing after every command keeps one call's library out of the next when this function is
  // called again in the same process.
  abbr_free_all_folder_lists();
  return status;
}

}  // namespace quillo
