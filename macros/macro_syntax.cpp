/*
 * Parses and runs the "%(Name argument)" macros of replacement text. Stretches between
 * k_inserted_open and k_inserted_close hold text a macro inserted; every scanner here steps over
 * them whole, so their quotes, parentheses and blanks never end a macro or split a word.
 * keysim_handle_this_macro is the entry point: it checks for a "%%" escape, parses with
 * keysim_parse_valid_macro, then by the exact name turns the argument into key groups, a delay, an
 * input field or a launch_request, and hands each effect to the macro_runner. It returns the
 * macro's byte length so the caller can skip past it.
 */
#include "macros/macro_syntax.h"

#include <algorithm>
#include <array>

#include "util/strings.h"

namespace quillo {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Prefix match without case, which lets "KeyDown" and "KeyUp" match the "Key" row and
// "Abbreviation" the "Abbrev" row.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && str_iequal(s.substr(0, prefix.size()), prefix);
}

// needs_argument requires a blank after the name and a non-empty argument; an embed row is
// accepted only when the caller passes allow_embed.
struct accepted_name {
  std::string_view name;  // accepted as the beginning of a macro's name
  bool needs_argument;
  bool embed;
  bool quote_aware;  // a ")" between double quotes does not close the macro
};

// "Key" covers KeyDown and KeyUp, "Abbrev" covers Abbreviation.
constexpr std::array<accepted_name, 7> k_accepted = {{
    {"Key", true, false, false},
    {"Delay", true, false, false},
    {"Input", false, false, false},
    {"Fill", false, false, false},
    {"Launch", true, false, true},
    {"Abbrev", true, true, false},
    {"Vizevedede", true, true, false},
}};

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "%(Key é)" is 9 bytes and 8
// characters.
std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Where the inserted text opened at i ends (after its closing mark); npos without one.
std::size_t inserted_end(std::string_view s, std::size_t i) {
  // The search starts past the open mark, and npos stays npos so callers can tell an unclosed
  // stretch.
  const std::size_t close = s.find(k_inserted_close, i + k_inserted_open.size());
  return close == std::string_view::npos ? close : close + k_inserted_close.size();
}

bool inserted_at(std::string_view s, std::size_t i) {
  return s.substr(i, k_inserted_open.size()) == k_inserted_open;
}

// Turns each "" into " outside inserted stretches, which are copied untouched (to the end of the
// text when unclosed): a""b gives a"b, and """" gives "".
std::string collapse_doubled_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (inserted_at(s, i)) {
      const std::size_t end = std::min(inserted_end(s, i), s.size());
      out.append(s.substr(i, end - i));
      // One short of end because the loop's ++i moves onto end.
      i = end - 1;
      continue;
    }
    out += s[i];
    if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') ++i;
  }
  return out;
}

// Runs of blanks count once and leading or trailing blanks give no empty word.
std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The hook is off while a replacement is typed: no delay may keep it off longer than this.
constexpr std::int64_t k_max_delay_ms = 60000;

}  // namespace

std::string strip_inserted_marks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, k_inserted_open.size()) == k_inserted_open ||
        s.substr(i, k_inserted_close.size()) == k_inserted_close) {
      i += k_inserted_open.size();
      continue;
    }
    out += s[i++];
  }
  return out;
}

// Splits marked text into user pieces (inserted=false, stray marks stripped) and inserted bodies
// (inserted=true, marks removed). An open mark without a close ends the loop, and everything from
// there on becomes one user piece with its marks stripped.
launcher_text launcher_text_of_marked(std::string_view s) {
  launcher_text out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t open = s.find(k_inserted_open, at);
    const std::size_t end = open == std::string_view::npos ? open : inserted_end(s, open);
    if (end == std::string_view::npos) break;
    if (open > at) out.push_back({strip_inserted_marks(s.substr(at, open - at)), false});
    const std::size_t body = open + k_inserted_open.size();
    // The body lies between the open mark and the close mark that inserted_end placed end just
    // past.
    out.push_back({std::string(s.substr(body, end - k_inserted_close.size() - body)), true});
    at = end;
  }
  if (at < s.size()) out.push_back({strip_inserted_marks(s.substr(at)), false});
  return out;
}

// Counts the '%' signs right before p: an odd run escapes it, so in "%%(Key a)" the '%' at 1 is
// escaped, while in "%%%(Key a)" the '%' at 2 is not.
bool macro_is_escaped(std::string_view text, std::size_t p) {
  std::size_t run = 0;
  while (run < p && text[p - 1 - run] == '%') ++run;
  return run % 2 == 1;
}

// The name runs to the first blank or ')' and is matched by prefix against k_accepted in order, so
// "Keyboard" and "Delayed" parse too and are sorted out by the caller. A text with no ')' after
// the name, or no closing ')', is no macro.
std::optional<parsed_macro> keysim_parse_valid_macro(std::string_view text, bool allow_embed) {
  const std::size_t n = text.size();
  if (n < 2 || text[0] != '%' || text[1] != '(') return std::nullopt;
  std::size_t i = 2;
  while (i < n && !is_space(text[i]) && text[i] != ')') ++i;
  if (i == n) return std::nullopt;
  const std::string_view name = text.substr(2, i - 2);
  const auto kind = std::find_if(k_accepted.begin(), k_accepted.end(),
                                 [&](const auto& a) { return starts_with_nocase(name, a.name); });
  if (kind == k_accepted.end() || (kind->embed && !allow_embed)) return std::nullopt;
  bool separated = false;
  while (i < n && is_space(text[i])) {
    ++i;
    separated = true;
  }
  const std::size_t arg_start = i;
  std::size_t quotes = 0;
  while (i < n) {
    // An inserted stretch is skipped whole, so a ')' copied from the clipboard cannot close the
    // macro; an unclosed one makes the text no macro.
    if (inserted_at(text, i)) {
      i = inserted_end(text, i);
      if (i == std::string_view::npos) return std::nullopt;
      continue;
    }
    // Only Launch counts quotes, so in %(Launch "a)b") the first ')' is inside quotes and the
    // second one closes.
    if (text[i] == '"' && kind->quote_aware) ++quotes;
    if (text[i] == ')' && quotes % 2 == 0) break;
    ++i;
  }
  if (i == n) return std::nullopt;
  const std::string_view argument = text.substr(arg_start, i - arg_start);
  // %(Key) and %(KeyTab) fail here, while %(Input) needs nothing after its name.
  if (kind->needs_argument && (!separated || argument.empty())) return std::nullopt;
  parsed_macro m;
  m.name = std::string(name);
  m.argument = std::string(argument);
  // Both lengths include the closing ')', one in bytes and one in UTF-8 characters.
  m.byte_length = i + 1;
  m.char_length = utf8_chars(text.substr(0, i + 1));
  return m;
}

// Splits on separator outside double quotes, with no empty words for runs or ends; an empty
// separator never matches, so the text stays one word. Each word then loses one leading and one
// trailing quote and has its "" collapsed: a "b c" d on " " gives a, b c and d, and "x""y" gives
// x"y.
std::vector<std::string> strsplit_not_inside_quotes(std::string_view text,
                                                    std::string_view separator,
                                                    bool case_sensitive) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  const auto separator_at = [&](std::size_t i) {
    // The size test keeps substr from reading a separator that would run past the end.
    if (separator.empty() || text.size() - i < separator.size()) return false;
    const std::string_view here = text.substr(i, separator.size());
    return case_sensitive ? here == separator : str_iequal(here, separator);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (separator_at(i)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      i += separator.size();
      continue;
    }
    in_word = true;
    if (inserted_at(text, i)) {
      const std::size_t end = std::min(inserted_end(text, i), text.size());
      word.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (text[i] != '"') {
      word += text[i++];
      continue;
    }
    // A quoted stretch runs to the next quote that is not doubled; separators inside it
    // belong to the word.
    word += text[i++];
    while (i < text.size()) {
      if (inserted_at(text, i)) {
        const std::size_t end = std::min(inserted_end(text, i), text.size());
        word.append(text.substr(i, end - i));
        i = end;
        continue;
      }
      // A doubled quote is kept doubled here so the stretch does not end at it;
      // collapse_doubled_quotes halves it later.
      if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        word += "\"\"";
        i += 2;
        continue;
      }
      word += text[i++];
      // The quote just appended is not doubled, so it closes the stretch.
      if (word.back() == '"') break;
    }
  }
  if (in_word) words.push_back(std::move(word));
  for (std::string& w : words) {
    if (!w.empty() && w.back() == '"') w.pop_back();
    if (!w.empty() && w.front() == '"') w.erase(0, 1);
    w = collapse_doubled_quotes(w);
  }
  return words;
}

// Sums number-and-unit parts, "s" for seconds and "ms" for milliseconds, and a bare number only as
// the last part. Reading stops at anything else: "1s500ms" gives 1500, "2" gives 2, "1s 2" gives
// 1000 and "5x" gives 0. Every step is capped at k_max_delay_ms, so "90s" gives 60000.
std::int64_t delay_macro_get_ms(std::string_view argument) {
  std::int64_t sum = 0;
  std::size_t i = 0;
  const std::size_t n = argument.size();
  const auto add = [&](std::int64_t ms) { sum = std::min(sum + ms, k_max_delay_ms); };
  while (i < n) {
    const std::size_t start = i;
    std::int64_t number = 0;
    while (i < n && argument[i] >= '0' && argument[i] <= '9') {
      number = std::min(number * 10 + (argument[i] - '0'), k_max_delay_ms);
      ++i;
    }
    if (i == start) break;
    if (i == n) {
      add(number);
      break;
    }
    if (argument[i] == 's' || argument[i] == 'S') {
      // Capping before multiplying keeps a long digit run from overflowing.
      add(std::min(number, k_max_delay_ms / 1000) * 1000);
      ++i;
    } else if (i + 1 < n && ascii_tolower(argument[i]) == 'm' &&
               ascii_tolower(argument[i + 1]) == 's') {
      add(number);
      i += 2;
    } else {
      break;
    }
  }
  return sum;
}

// Splits launch parameters at blanks; a quoted stretch uses "" for a quote and runs to the end
// when left open, and "%(" through the next ')' is kept in the word blanks included. a "b ""c"""
// %(Key x) d gives a, b "c", %(Key x) and d.
std::vector<std::string> launch_params_to_argv(std::string_view params) {
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;
  std::size_t i = 0;
  const std::size_t n = params.size();
  while (i < n) {
    const char c = params[i];
    if (is_space(c)) {
      if (in_arg) args.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      ++i;
      while (i < n) {
        if (params[i] != '"') {
          arg += params[i++];
        } else if (i + 1 < n && params[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    if (c == '%' && i + 1 < n && params[i + 1] == '(') {
      const std::size_t close = params.find(')', i);
      if (close != std::string_view::npos) {
        arg.append(params.substr(i, close + 1 - i));
        i = close + 1;
        continue;
      }
    }
    arg += c;
    ++i;
  }
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

std::optional<launch_request> launch_macro_parse(std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  // Splitting on " " only, so a tab or line feed stays inside a word.
  const std::vector<std::string> words = strsplit_not_inside_quotes(argument, " ", true);
  if (words.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 7> k_options = {
      "-parameters",           "-params",         "-run-in",        "-run-as-admin",
      "-run-as-administrator", "-show-minimized", "-show-maximized"};
  // Any recognised option anywhere switches to the option form, in which the first word is the
  // path: /opt/my app/run -run-in /tmp takes /opt/my as the path, and the path must be quoted to
  // keep its space.
  const bool has_option = std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return std::any_of(k_options.begin(), k_options.end(),
                       [&](std::string_view o) { return str_iequal(w, o); });
  });
  launch_request r;
  if (!has_option) {
    // The whole text is the path, spaces included. A path written between double quotes
    // (as the editor writes it) loses them: without a shell to strip them they would be
    // part of the file name.
    r.path = strip_inserted_marks(words.size() == 1 ? words.front()
                                                    : collapse_doubled_quotes(argument));
  } else {
    r.path = strip_inserted_marks(words.front());
    std::string params;
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string& w = words[k];
      const bool last = k + 1 == words.size();
      if (str_iequal(w, "-parameters") || str_iequal(w, "-params")) {
        // An option that needs a value but comes last is dropped, with the rest of the words.
        if (last) break;
        // The word has already lost its outer quotes and had "" collapsed, so -params "-a ""x y"""
        // gives the text -a "x y" and the arguments -a and x y.
        params = words[++k];
      } else if (str_iequal(w, "-run-in")) {
        if (last) break;
        r.run_in = strip_inserted_marks(words[++k]);
      } else if (str_iequal(w, "-run-as-admin") || str_iequal(w, "-run-as-administrator")) {
        r.run_as_admin = true;
      } else if (str_iequal(w, "-show-minimized")) {
        r.show_mode = 1;
      } else if (str_iequal(w, "-show-maximized")) {
        r.show_mode = 2;
      }
    }
    // The parameters are kept three ways: pieces that keep inserted text apart, the plain text,
    // and the argument vector split from that text.
    r.param_pieces = launcher_text_of_marked(params);
    r.params = strip_inserted_marks(params);
    r.args = launch_params_to_argv(r.params);
  }
  // Words that are not options are passed over, and an empty path makes the whole macro do
  // nothing.
  if (r.path.empty()) return std::nullopt;
  return r;
}

void keysim_handle_key_presses(std::span<const key_press_group> groups, macro_runner& run) {
  using std::chrono::milliseconds;
  const bool pause = run.pause_for_extended_keys();
  held_modifiers& held = run.held();
  for (const key_press_group& g : groups) {
    for (std::int32_t r = 0; r < g.repeat; ++r) {
      for (const macro_key_action& a : g.actions) {
        // Only the low byte is sent, while the held-modifier checks below use the full code, so a
        // layout key carrying modifier bits never counts as a modifier.
        const auto vk = static_cast<vk_code>(a.vk & 0xFF);
        // A name that names no key gives code 0: there is no such key to press, and a
        // desktop may refuse a whole batch for it.
        const auto send = [&](bool down) {
          if (vk == 0) return;
          const key_action k{vk, down};
          run.send_keys(std::span(&k, 1));
        };
        if (a.action == KEY_ACT_DOWN || a.action == KEY_ACT_PRESS) send(true);
        // When the runner asks for pauses, 75 ms follow the down step (also for KeyUp, which sends
        // nothing there) and another 75 ms follow the up step.
        if (pause) run.sleep(milliseconds(75));
        if (a.action == KEY_ACT_UP || a.action == KEY_ACT_PRESS) {
          send(false);
          if (pause) run.sleep(milliseconds(75));
        }
        // KeyDown sets the held flag and KeyUp or Key clears it, for either side of each modifier;
        // right Alt (165) is tracked as altgr_down.
        const int down = a.action == KEY_ACT_DOWN ? 1 : 0;
        const bool ctrl = a.vk == 17 || a.vk == 162 || a.vk == 163;
        if (ctrl) held.ctrl_down = down;
        if (a.vk == 18 || a.vk == 164) held.alt_down = down;
        if (a.vk == 165) held.altgr_down = down;
        if (a.vk == 16 || a.vk == 160 || a.vk == 161) held.shift_down = down;
        // Some programs miss a key pressed right after Ctrl.
        if (ctrl) run.sleep(milliseconds(5));
      }
    }
  }
}

// Returns 0 when no macro this function runs starts at p (also for names such as "Keyboard" or an
// embed name), -1 when the '%' is escaped, else the macro's byte length. char_length is set only
// for a macro that is consumed, and produced only by Input and Fill.
int keysim_handle_this_macro(const std::string& text, std::size_t p, macro_runner& run,
                             int* produced, int* char_length) {
  int unused = 0;
  if (!produced) produced = &unused;
  *produced = 0;
  if (char_length) *char_length = 0;
  if (p >= text.size() || text[p] != '%') return 0;
  if (macro_is_escaped(text, p)) return -1;
  const std::optional<parsed_macro> m =
      keysim_parse_valid_macro(std::string_view(text).substr(p), false);
  if (!m) return 0;
  const int length = static_cast<int>(m->byte_length);
  const std::string& name = m->name;

  int action = -1;
  if (str_iequal(name, "KeyDown")) {
    action = KEY_ACT_DOWN;
  } else if (str_iequal(name, "KeyUp")) {
    action = KEY_ACT_UP;
  } else if (str_iequal(name, "Key")) {
    action = KEY_ACT_PRESS;
  } else if (starts_with_nocase(name, "Key")) {
    // Any other name starting with "Key" is not consumed, and char_length stays 0.
    return 0;
  }
  if (char_length) *char_length = static_cast<int>(m->char_length);

  if (action >= 0) {
    const std::vector<std::string_view> words = split_blanks(m->argument);
    const std::string_view spec = words.empty() ? std::string_view() : words[0];
    // The first word is the spec and the second the count; more words are ignored. "Ctrl + End"
    // therefore becomes spec "Ctrl" with count "+", which reads as 0, so nothing is sent.
    const std::int32_t repeat = words.size() > 1 ? key_macro_repeat_count(words[1]) : 1;
    const key_layout layout{[&run](char32_t c) { return run.chord_for(c); },
                            run.layout_is_english_us()};
    const std::vector<key_press_group> groups =
        key_name_to_vks_and_actions(spec, action, repeat, layout);
    // Each branch calls flush_collected before its effect, so whatever the runner has gathered
    // goes ahead of the macro.
    run.flush_collected();
    keysim_handle_key_presses(groups, run);
  } else if (str_iequal(name, "Delay")) {
    run.flush_collected();
    const std::int64_t ms = delay_macro_get_ms(m->argument);
    // A delay that reads as 0 ms, such as "x", does not sleep at all.
    if (ms > 0) run.sleep(std::chrono::milliseconds(ms));
  } else if (str_iequal(name, "Input") || str_iequal(name, "Fill")) {
    run.flush_collected();
    *produced = run.input_field(m->argument);
  } else if (str_iequal(name, "Launch")) {
    run.flush_collected();
    if (const std::optional<launch_request> r = launch_macro_parse(m->argument)) run.launch(*r);
  }
  // Any other accepted name ("Delayed", "Launcher") is consumed without effect.
  return length;
}

}  // namespace quillo
