#include "macros/launcher.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "util/files.h"
#include "util/strings.h"
#include "platform/platform.h"
#include "prefs/prefs.h"

namespace quillo {

namespace {

std::mutex g_hooks_lock;
launcher_hooks g_hooks;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The Launch macro keeps the quotes the editor wrote around a lone path; no file name here
// starts and ends with one.
std::string strip_surrounding_quotes(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// "scheme:" as URLs have it, but not "host:port", which browsers take for a bare host.
bool has_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  std::size_t i = 1;
  while (i < s.size() &&
         (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  if (i >= s.size() || s[i] != ':') return false;
  std::size_t k = i + 1;
  while (k < s.size() && is_digit(s[k])) ++k;
  const bool port = k > i + 1 && (k == s.size() || s[k] == '/' || s[k] == '?' || s[k] == '#');
  return !port;
}

// The PATH decides where a bare program name lives; "" stays "", and a name not found
// stays as written (it then names no existing file).
std::string resolve_program(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  gchar* found = g_find_program_in_path(program.c_str());
  std::string out = found ? found : program;
  g_free(found);
  return out;
}

// A file the system can start itself: executable, and a binary or a script. An executable
// bit alone is not enough, because some file systems (FAT drives of portable installs) set
// it on every file, documents included.
bool is_program_file(const std::string& path) {
  if (!isfile(path) || ::access(path.c_str(), X_OK) != 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[4] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const std::string_view h(head, n);
  return h == std::string_view(
                  "\x7f"
                  "ELF",
                  4) ||
         h.starts_with("#!");
}

show_mode show_mode_of(std::uint8_t mode) {
  switch (mode) {
    case 1:
      return show_mode::minimized;
    case 2:
      return show_mode::maximized;
    default:
      return show_mode::normal;
  }
}

// Windows before Vista had no elevation; every other system has its own way to ask.
bool elevation_available() {
  const std::optional<os_version> v = platform_get().windows_version();
  return !v || v->major > 5;
}

// The words of an Exec line; url (when given) and name fill their field codes.
std::vector<std::string> exec_words(std::string_view command, const std::string* url,
                                    std::string_view name, bool* url_used) {
  std::vector<std::string> words;
  std::string word;
  bool open = false;  // a word has begun, possibly empty ("")
  bool quoted = false;
  const auto end_word = [&] {
    if (open) words.push_back(std::move(word));
    word.clear();
    open = false;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '%' && i + 1 < command.size()) {
      switch (command[++i]) {
        case 'u':
        case 'U':
        case 'f':
        case 'F':
          // One URL is all a launch hands over; later codes stand for nothing.
          if (url && !*url_used) {
            word += *url;
            open = true;
            *url_used = true;
          }
          break;
        case 'c':
          if (!name.empty()) {
            word += name;
            open = true;
          }
          break;
        case '%':
          word += '%';
          open = true;
          break;
        default:  // %i, %k and the deprecated codes: nothing to give them here
          break;
      }
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        if (c == '\\' && i + 1 < command.size()) ++i;
        word += command[i];
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      end_word();
    } else if (c == '"') {
      quoted = true;
      open = true;
    } else {
      word += c;
      open = true;
    }
  }
  end_word();
  return words;
}

void report_failure(const std::string& target, const std::string& err) {
  std::function<void(const std::string&, const std::string&)> tell;
  {
    std::lock_guard guard(g_hooks_lock);
    tell = g_hooks.launch_failed;
  }
  if (tell) tell(target, err.empty() ? std::string("it could not be started") : err);
}

bool portable_mode_on() { return setting_get_int(gvar_lst, "portable_mode") == 1; }

void launch_program(const prog_info& p, const launcher_text* expanded_params) {
  const std::string path = strip_surrounding_quotes(p.path);
  if (path.empty()) return;
  shell* sh = platform_get().launcher();
  if (!sh) return;
  std::string err;

  if (directory_exists(path)) {
    if (!sh->open(path, &err)) report_failure(path, err);
    return;
  }
  bool program = false;
  bool exists = false;
  if (path.find('/') == std::string::npos && !has_scheme(path)) {
    // A bare name, as in "%(Launch gedit)": the PATH decides, never the working folder,
    // whose files a launch should not start unasked. One found nowhere still goes to run,
    // which fails quietly; a document in the working folder opens.
    const std::string found = resolve_program(path);
    exists = found != path && is_program_file(found);
    program = exists || !isfile(path);
  } else {
    exists = isfile(path);
    program = exists && is_program_file(path);
  }
  if (!program) {
    // Documents, URLs and paths that do not exist: the desktop's handler decides.
    if (!sh->open(path, &err)) report_failure(path, err);
    return;
  }

  const std::vector<std::string> args = launcher_split_params(
      expanded_params ? *expanded_params : launcher_insertion_macros_pieces(p.params));
  std::string dir = strip_surrounding_quotes(p.run_in);
  if (dir.empty()) dir = parse_out_directory(path);
  const bool elevated = p.run_as_admin != 0 && exists && elevation_available();
  if (!sh->run(path, args, dir, show_mode_of(p.show_mode), elevated, &err))
    report_failure(path, err);
}

void launch_website(const web_info& w, bool expanded) {
  if (w.url.empty()) return;
  const std::string address =
      launcher_web_address(expanded ? w.url : launcher_insertion_macros_execute(w.url));
  if (address.empty()) return;  // a clipboard macro alone, and the clipboard was empty
  shell* sh = platform_get().launcher();
  if (!sh) return;
  std::string err;

  if (!w.browser.empty()) {
    for (const web_browser_entry& e : web_browser_list_get()) {
      if (!str_iequal(e.key_name, w.browser)) continue;
      // A portable install carries its browser on the drive, which may be absent.
      if (portable_mode_on() && !isfile(e.program_path)) continue;
      std::vector<std::string> argv = desktop_exec_argv(e.command, address, e.display_name);
      if (argv.empty()) break;
      argv.erase(argv.begin());
      if (!sh->run(e.program_path, argv, parse_out_directory(e.program_path), show_mode::normal,
                   false, &err))
        report_failure(address, err);
      return;
    }
  }
  if (!sh->open(address, &err)) report_failure(address, err);
}

web_browser_entry entry_of(const app_entry& app) {
  return {app.id, app.name, resolve_program(extract_browser_exe_from_open_command(app.exec)),
          app.exec};
}

}  // namespace

launcher_hooks launcher_set_hooks(launcher_hooks hooks) {
  std::lock_guard guard(g_hooks_lock);
  return std::exchange(g_hooks, std::move(hooks));
}

launcher_text launcher_insertion_macros_pieces(const std::string& text) {
  std::function<launcher_text(const std::string&)> expand;
  {
    std::lock_guard guard(g_hooks_lock);
    expand = g_hooks.expand_macros;
  }
  if (expand) return expand(text);
  if (text.empty()) return {};
  return {{text, false}};
}

std::string launcher_insertion_macros_execute(const std::string& text) {
  std::string out;
  for (const launcher_text_piece& piece : launcher_insertion_macros_pieces(text))
    out += piece.text;
  return out;
}

void launcher_launch_from_abbrev(const abbrev& a) {
  if (a.type == ABBR_PROGRAM) launch_program(a.prog, nullptr);
  if (a.type == ABBR_WEBSITE) launch_website(a.web, false);
}

void launcher_launch_expanded(const abbrev& a, const launcher_text& params) {
  if (a.type == ABBR_PROGRAM) launch_program(a.prog, &params);
  if (a.type == ABBR_WEBSITE) launch_website(a.web, true);
}

std::vector<std::string> launcher_split_params(const launcher_text& text) {
  std::vector<std::string> args;
  std::string arg;
  bool open = false;
  bool quoted = false;
  for (const launcher_text_piece& piece : text) {
    if (piece.inserted) {
      arg += piece.text;
      open = true;
      continue;
    }
    // An escape looks at the next character of the user's own text only.
    const std::string_view s = piece.text;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      if (c == '\\' && (next == '"' || (quoted && next == '\\'))) {
        arg += next;
        open = true;
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
        open = true;
      } else if (!quoted && is_blank(c)) {
        if (open) args.push_back(std::move(arg));
        arg.clear();
        open = false;
      } else {
        arg += c;
        open = true;
      }
    }
  }
  if (open) args.push_back(std::move(arg));
  return args;
}

std::vector<std::string> launcher_split_params(std::string_view text) {
  return launcher_split_params(launcher_text{{std::string(text), false}});
}

std::string launcher_web_address(std::string_view address) {
  const std::string_view a = trim_blanks(address);
  if (a.empty() || a.front() == '/' || has_scheme(a)) return std::string(a);
  return "http://" + std::string(a);
}

std::vector<web_browser_entry> web_browser_list_get() {
  std::vector<web_browser_entry> list;
  system_services* sys = platform_get().system();
  if (!sys) return list;
  for (const app_entry& app : sys->browsers()) list.push_back(entry_of(app));
  return list;
}

std::optional<web_browser_entry> web_browser_get_default() {
  system_services* sys = platform_get().system();
  if (!sys) return std::nullopt;
  const std::optional<app_entry> def = sys->default_browser();
  if (!def) return std::nullopt;
  web_browser_entry made = entry_of(*def);
  if (made.program_path.empty()) return std::nullopt;

  const std::vector<web_browser_entry> list = web_browser_list_get();
  // The id first: browsers started through a wrapper (flatpak, env) share one program path.
  for (const web_browser_entry& e : list)
    if (!def->id.empty() && e.key_name == def->id) return e;
  for (const web_browser_entry& e : list)
    if (str_iequal(e.program_path, made.program_path)) return e;
  if (made.key_name.empty()) made.key_name = parse_out_filename(made.program_path);
  return made;
}

std::string extract_browser_exe_from_open_command(std::string_view command) {
  bool unused = false;
  const std::vector<std::string> words = exec_words(command, nullptr, {}, &unused);
  return words.empty() ? std::string() : words.front();
}

std::vector<std::string> desktop_exec_argv(std::string_view command, const std::string& url,
                                           std::string_view name) {
  bool url_used = false;
  std::vector<std::string> argv = exec_words(command, &url, name, &url_used);
  if (!argv.empty() && !url_used) argv.push_back(url);
  return argv;
}

std::optional<std::string> fetch_file_version_info(const std::string& path,
                                                   std::string_view /*key*/) {
  system_services* sys = platform_get().system();
  if (!sys || path.empty()) return std::nullopt;
  std::vector<app_entry> apps = sys->browsers();
  if (std::optional<app_entry> def = sys->default_browser()) apps.push_back(std::move(*def));
  for (const app_entry& app : apps) {
    const web_browser_entry e = entry_of(app);
    if (!e.display_name.empty() && e.program_path == path) return e.display_name;
  }
  return std::nullopt;
}

std::string quotify_app_params(std::string_view text) { return std::string(text); }

bool open_location(const std::string& location) {
  if (location.empty()) return false;
  shell* sh = platform_get().launcher();
  if (!sh) return false;
  std::string err;
  return sh->open(location, &err);
}

}  // namespace quillo
