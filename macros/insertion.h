#pragma once
// Insertion macros: date and time, date arithmetic, the clipboard's text, embedded
// abbreviations, bold/italic/underline and the caret mark become ordinary text (or key
// macros) before a replacement is typed. Pure functions of the text and an environment;
// run on the output thread and, for insert-menu previews, on the GUI thread.

#include <locale.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abbr/abbr.h"

namespace quillo {

// Everything the macros read from outside, so tests can pin it.
struct insertion_env {
  // Seconds since the epoch; read once per date/time pass. Unset: the system clock. The
  // time zone is the process's (TZ), through localtime_r and mktime.
  std::function<std::time_t()> now;
  // Month and weekday names and "%p". Null: the user's LC_TIME from the environment.
  locale_t time_locale = nullptr;
  // The clipboard's text as UTF-8, nullopt when it holds none. Read at most once per
  // clipboard pass, and only when an unescaped "%(clipboard)" is there. Unset: no text.
  std::function<std::optional<std::string>()> clipboard_text;
  // The abbreviation an embed macro names: the first in library order one of whose strings
  // equals name (see embed_find_abbrev), of any type; nullptr when none. The pointer is
  // only used during the call (the caller holds the library lock). This module checks the
  // type, expands the replacement's own macros with the chain, and adapts its case to
  // name. Unset: there is no library and embed macros stay as they are.
  std::function<const abbrev*(std::string_view name)> find_abbrev;
  // The first stage: TextExpander macros rewritten into this syntax (the macro syntax
  // module's conversion). Unset: the text is taken as it is.
  std::function<std::string(std::string_view text)> te_to_native;
};

// A row of the date/time macro table; rows with macro "__SEPARATOR__" only split the menus.
struct date_time_macro {
  std::string_view macro;
  std::string_view format;  // as the menu documents it: "#" drops leading zeros
  std::string_view label;
  bool time_menu;
};
std::span<const date_time_macro> date_time_macros();

// All stages in order: TextExpander conversion, embedded abbreviations, date and time, clipboard,
// bold/italic/ underline, then (unless skip_caret) the caret mark. cursor_back receives the number
// of characters of the result after the last "%(cursor)"; without a mark it keeps its value.
// embed_chain: names of the abbreviations being expanded, outermost first (the engine
// starts it with the typed abbreviation). skip_caret is set for embedded texts: their marks
// and escapes are left for the outer text. Inside a Launch macro's argument the text of
// each embedded abbreviation, date and clipboard macro stands between k_inserted_open and
// k_inserted_close (macro_syntax.h), so it stays plain text of one argument there; the
// result holds no such marks anywhere else.
std::string insertion_macros_execute(std::string_view text, bool skip_caret, int* cursor_back,
                                     const std::vector<std::string>& embed_chain,
                                     const insertion_env& env);

// A replacement stops growing at this many bytes (16 MB): embedded abbreviations that branch,
// or a large clipboard inserted many times, would otherwise take gigabytes and type for days.
// Every stage that can grow the text (embedded abbreviations, dates, the clipboard, the
// formatting shortcuts) stops there; the text is cut after the last whole character that
// fits, nothing after it is typed, and insertion_macros_execute says so with
// replacement_cut_message through show_message.
inline constexpr std::size_t k_max_replacement_bytes = std::size_t{16} << 20;
// The message for a cut replacement; abbreviation names it when known.
std::string replacement_cut_message(std::string_view abbreviation);
// Cuts text to k_max_replacement_bytes after its last whole character; true when it cut. For
// what comes after the stages (case adaptation can lengthen a text).
bool replacement_cut_to_bound(std::string& text);

// At most this many abbreviations are embedded into one replacement (one outermost call of
// insertion_macros_execute, or of embed_insertion_macros_execute made directly).
inline constexpr int k_max_embeds = 1000;
// "%(Abbrev name)", "%(Abbreviation name)", "%(Vizevedede name)": the named text
// abbreviation's replacement, itself expanded (embedded marks kept) and case-adapted.
std::string embed_insertion_macros_execute(std::string_view text,
                                           const std::vector<std::string>& embed_chain,
                                           const insertion_env& env);
// The date/time table's macros and the AddDays family. Escaped macros ("%%(Day)") stay
// as they are; typing drops the escaping "%".
std::string date_time_insertion_macros_execute(std::string_view text, const insertion_env& env);
// Every unescaped "%(clipboard)" becomes the clipboard's text; "%%(clipboard)" becomes
// "%(clipboard)".
std::string clipboard_insertion_macro_execute(std::string_view text, const insertion_env& env);
// The date/time and clipboard stages for launcher parameters and addresses, which are not
// typed: escaped date, arithmetic and clipboard macros lose their escaping "%" here.
std::string launcher_insertion_macros_execute(std::string_view text, const insertion_env& env);

// A stretch of launcher parameters: as the user wrote them, or put in by a macro.
struct launcher_text_piece {
  std::string text;
  bool inserted = false;
  bool operator==(const launcher_text_piece&) const = default;
};
using launcher_text = std::vector<launcher_text_piece>;
// launcher_insertion_macros_execute with what the user wrote kept apart from what the macros
// put in, so that splitting parameters into arguments never looks inside a macro's text.
// Each macro's text is a piece of its own (adjacent ones run together), even when empty;
// the user's text between them is a piece unless empty. At most k_max_replacement_bytes in all.
launcher_text launcher_insertion_macros_pieces(std::string_view text, const insertion_env& env);

// Adds the amounts to the fields and normalises with mktime (the runtime decides daylight
// saving time). False, with t unchanged, when the result cannot be represented.
bool adjust_tm(std::tm* t, int years, int months, int days, int hours, int minutes, int seconds);

// The first abbreviation under root, in library order (a folder's abbreviations, then its
// subfolders), one of whose strings equals name: with case when its case mode is
// case-sensitive, without (ASCII) otherwise. nullptr when root is null or none matches.
const abbrev* embed_find_abbrev(const folder* root, std::string_view name);

}  // namespace quillo
