// espanso match files (YAML) and its configuration folder. yaml-cpp parses; here the matches
// become records. Features with no faithful counterpart skip the match and say why.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "import/import.h"
#include "import/import_p.h"
#include "util/files.h"
#include "util/utf.h"

namespace quillo {

namespace {

namespace fs = std::filesystem;

using detail::import_append_literal;

// YAML text is UTF-8 by definition, but the parser passes stray bytes through.
std::string scalar_or_empty(const YAML::Node& n) {
  // A missing node, a map or a sequence all give "", so callers treat absent and wrongly shaped
  // values alike.
  return n && n.IsScalar() ? utf8_make_valid(n.as<std::string>()) : std::string();
}

bool flag(const YAML::Node& m, const char* key) {
  const YAML::Node n = m[key];
  if (!n || !n.IsScalar()) return false;
  const std::string v = n.as<std::string>();
  // Only these three spellings read as true; "TRUE", "on", "1" or a missing key read as false.
  return v == "true" || v == "True" || v == "yes";
}

struct var_value {
  bool ok = false;
  std::string text;    // our replacement text for "{{name}}"
  std::string reason;  // why the match cannot be imported (ok false)
};

using var_table = std::map<std::string, var_value>;

// A date, clipboard or echo variable becomes macro text, with notes for the parts that are lost;
// any other type gets a reason and ok false. That reason matters only if the replacement actually
// uses the variable.
var_value convert_var(const YAML::Node& v, std::vector<std::string>& notes,
                      const std::string& where) {
  var_value out;
  const std::string type = scalar_or_empty(v["type"]);
  const YAML::Node params = v["params"];
  if (type == "date") {
    const std::string format = params ? scalar_or_empty(params["format"]) : std::string();
    std::vector<std::string> kept;
    // The directives that have no macro come back in kept and each becomes one note.
    out.text = espanso_date_format_to_macros(format, &kept);
    for (const std::string& k : kept)
      notes.push_back(where + ": the date directive " + k + " has no macro and is kept as text");
    if (params && params["offset"]) notes.push_back(where + ": the date offset is not imported");
    out.ok = true;
  } else if (type == "clipboard") {
    out.text = "%(clipboard)";
    out.ok = true;
  } else if (type == "echo") {
    // Echo text goes in literally, so any "%(" in it is doubled and not read as a macro.
    import_append_literal(out.text, params ? scalar_or_empty(params["echo"]) : std::string());
    out.ok = true;
  } else if (type == "shell" || type == "script") {
    out.reason = "runs a " + type + " command";
  } else if (type == "form") {
    out.reason = "asks for a form";
  } else {
    // For example, type "random" gives: uses a "random" variable. A missing type reads as
    // "untyped".
    out.reason = "uses a \"" + (type.empty() ? std::string("untyped") : type) + "\" variable";
  }
  return out;
}

void read_vars(const YAML::Node& list, var_table& table, std::vector<std::string>& notes,
               const std::string& where) {
  // A missing vars key, or one that is not a list, adds nothing.
  if (!list || !list.IsSequence()) return;
  for (const YAML::Node& v : list) {
    if (!v.IsMap()) continue;
    const std::string name = scalar_or_empty(v["name"]);
    if (name.empty()) continue;
    // Assigning by name lets a later variable replace an earlier one of the same name, and this
    // includes a match variable replacing a global.
    table[name] = convert_var(v, notes, where + ", variable \"" + name + "\"");
  }
}

// "{{name}}" become the variables' texts, "$|$" the caret's place; false with why when a
// variable cannot be imported.
bool convert_replace(std::string_view text, const var_table& vars, std::string* out,
                     std::string* why, std::vector<std::string>& notes, const std::string& where) {
  // Example: "Hi {{ n }}$|$" with n set to "Bob" gives "Hi Bob%(cursor)".
  std::size_t p = 0;
  while (p < text.size()) {
    if (text.substr(p).starts_with("$|$")) {
      *out += "%(cursor)";
      p += 3;
      continue;
    }
    if (text.substr(p).starts_with("{{")) {
      // A "{{" with no "}}" after it falls through to the plain-text path below.
      const std::size_t end = text.find("}}", p + 2);
      if (end != std::string_view::npos) {
        std::string name(text.substr(p + 2, end - p - 2));
        // Spaces around the name are trimmed, so "{{ date }}" looks up "date".
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        const auto it = vars.find(name);
        if (it != vars.end()) {
          // The first unusable variable stops the conversion. out is left partly written, but the
          // caller then skips the match.
          if (!it->second.ok) {
            *why = it->second.reason;
            return false;
          }
          *out += it->second.text;
        } else {
          notes.push_back(where + ": \"{{" + name + "}}\" names no variable and is kept as text");
          // The unknown reference is kept word for word, braces included.
          import_append_literal(*out, text.substr(p, end + 2 - p));
        }
        p = end + 2;
        continue;
      }
    }
    // Searching from p + 1 always moves forward, even when p sits on a "{{" with no closing "}}":
    // "a{{b" is copied whole as literal text. npos is the largest value, so min picks whichever
    // marker is found.
    const std::size_t next = std::min(text.find("{{", p + 1), text.find("$|$", p + 1));
    import_append_literal(
        *out, text.substr(p, next == std::string_view::npos ? text.size() - p : next - p));
    p = next == std::string_view::npos ? text.size() : next;
  }
  return true;
}

std::string match_name(const std::vector<std::string>& triggers) {
  // Notes name a match by its first trigger only.
  return triggers.empty() ? std::string("a match") : "\"" + triggers.front() + "\"";
}

void add_match(const YAML::Node& m, const var_table& globals, const abbrtime& now, folder* f,
               import_result& r, const std::string& file_label) {
  std::vector<std::string> triggers;
  if (const YAML::Node t = m["trigger"]; t && t.IsScalar()) triggers.push_back(scalar_or_empty(t));
  if (const YAML::Node ts = m["triggers"]; ts && ts.IsSequence())
    for (const YAML::Node& t : ts)
      if (t.IsScalar()) triggers.push_back(scalar_or_empty(t));
  // Empty triggers such as trigger: "" are dropped, so a match with only empty ones counts as
  // having none.
  std::erase(triggers, std::string());
  const std::string where = file_label + ", " + match_name(triggers);
  // Each skip counts once and adds one note prefixed with the file and match.
  const auto skip = [&](const std::string& reason) {
    ++r.skipped;
    r.notes.push_back(where + ": " + reason);
  };
  if (triggers.empty()) {
    if (m["regex"]) return skip("a regular-expression trigger cannot be imported");
    return skip("has no trigger");
  }
  // These features are checked before replace, so the note names the feature and not the missing
  // text.
  if (m["form"]) return skip("asks for a form");
  if (m["image_path"]) return skip("inserts an image");
  if (m["html"]) return skip("inserts HTML");
  if (m["markdown"]) return skip("inserts Markdown");
  const YAML::Node replace = m["replace"];
  if (!replace || !replace.IsScalar()) return skip("has no replacement text");
  // The copy keeps one match's own variables from reaching the matches after it.
  var_table vars = globals;
  read_vars(m["vars"], vars, r.notes, where);
  std::string text;
  std::string why;
  if (!convert_replace(scalar_or_empty(replace), vars, &text, &why, r.notes, where))
    return skip(why);

  // false keeps the import defaults off, because case and trigger modes are set below from the
  // match's flags.
  abbrev_ptr a = detail::import_new_text_abbrev(f, now, false);
  a->abbrev_strings = std::move(triggers);
  a->case_mode = flag(m, "propagate_case") ? CASE_ADAPT : CASE_SENSITIVE;
  // espanso expands inside words unless told otherwise: word needs word ends on both sides,
  // left_word only before the trigger, right_word only after it.
  const bool word = flag(m, "word");
  const bool left = word || flag(m, "left_word");
  const bool right = word || flag(m, "right_word");
  // Example: left_word alone gives anywhere 0 and an immediate trigger; no flag gives anywhere 1
  // and an immediate trigger, which expands inside words.
  a->anywhere = left ? 0 : 1;
  a->trigger_mode = right ? TRIGGER_WORD_END : TRIGGER_IMMEDIATE;
  const std::string label = scalar_or_empty(m["label"]);
  // The match's label wins; otherwise the description comes from the converted text.
  a->description = label.empty() ? detail::import_describe(text) : label;
  a->replacement = std::move(text);
  abbr_add_abbrev_to_folder(f, std::move(a), -1);
  ++r.imported;
}

// One parsed file into f; false when the text is not a YAML document of matches.
bool read_document(std::string_view bytes, const abbrtime& now, folder* f, import_result& r,
                   const std::string& file_label) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(bytes));
  } catch (const YAML::Exception& e) {
    r.notes.push_back(file_label + ": not valid YAML (" + e.msg + ")");
    return false;
  }
  // An empty file counts as valid with no matches.
  if (doc.IsNull()) return true;  // an empty file has no matches
  if (!doc.IsMap()) {
    r.notes.push_back(file_label + ": not an espanso match file");
    return false;
  }
  // Node conversions can still throw here; matches added before the throw stay in f and in the
  // counts.
  try {
    var_table globals;
    read_vars(doc["global_vars"], globals, r.notes, file_label);
    const YAML::Node matches = doc["matches"];
    // A matches key that is not a list is passed over with no note.
    if (matches && matches.IsSequence())
      for (const YAML::Node& m : matches)
        if (m.IsMap()) add_match(m, globals, now, f, r, file_label);
  } catch (const YAML::Exception& e) {
    r.notes.push_back(file_label + ": " + e.msg);
    return false;
  }
  return true;
}

bool is_yaml_name(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".yml" || ext == ".yaml";
}

// Each match file becomes a folder named after it, dropped when it holds no match.
void read_match_file(const fs::path& file, const abbrtime& now, folder* into, import_result& r,
                     const std::string& label) {
  // label is the folder's place, such as "sub/", so notes read "sub/base.yml: ...".
  const std::string file_label = label + file.filename().string();
  std::string bytes;
  std::string why;
  if (!read_entire_file(file.string(), &bytes, &why)) {
    r.notes.push_back(file_label + ": " + why);
    return;
  }
  // The folder starts detached and is attached only if a match was added, so files that were
  // invalid, empty or fully skipped leave no folder, only their notes.
  folder_ptr sub = abbr_new_subfolder_of(nullptr, utf8_make_valid(file.stem().string()));
  read_document(bytes, now, sub.get(), r, file_label);
  if (!sub->abbrevs.empty()) abbr_add_subfolder_to_folder(into, std::move(sub));
}

void read_folder(const fs::path& dir, const abbrtime& now, folder* into, import_result& r,
                 const std::string& label) {
  // skip_hidden stays false, so names starting with "." are read too.
  detail::import_walk_folder(
      dir, into, label,
      {.wanted = is_yaml_name,
       .read = [&](const fs::path& file, folder* in, const std::string& where) {
         read_match_file(file, now, in, r, where);
       }});
}

}  // namespace

// Literal runs are copied with "%(" escaped, "%%" becomes "%", a known directive becomes its
// macros with the longest match winning, and any other directive stays as text and is reported.
std::string espanso_date_format_to_macros(std::string_view format, std::vector<std::string>* kept) {
  struct row {
    std::string_view directive;
    std::string_view macros;
  };
  static constexpr row k_rows[] = {
      {"Y", "%(Year)"},
      {"y", "%(YearShort)"},
      {"m", "%(Month)"},
      {"-m", "%(#Month)"},
      {"d", "%(Day)"},
      {"-d", "%(#Day)"},
      {"B", "%(MonthName)"},
      {"b", "%(MonthNameShort)"},
      {"h", "%(MonthNameShort)"},
      {"A", "%(WeekdayName)"},
      {"a", "%(WeekdayNameShort)"},
      {"H", "%(Hour24)"},
      {"-H", "%(#Hour24)"},
      {"I", "%(Hour)"},
      {"-I", "%(#Hour)"},
      {"M", "%(Minute)"},
      {"-M", "%(#Minute)"},
      {"S", "%(Second)"},
      {"-S", "%(#Second)"},
      {"p", "%(AMorPM)"},
      {"-j", "%(#DayOfYear)"},
      {"u", "%(#DayOfWeekMon)"},
      {"D", "%(Month)/%(Day)/%(YearShort)"},
      {"F", "%(Year)-%(Month)-%(Day)"},
      {"T", "%(Hour24):%(Minute):%(Second)"},
      {"R", "%(Hour24):%(Minute)"},
      {"r", "%(Hour):%(Minute):%(Second) %(AMorPM)"},
      {"n", "\n"},
      {"t", "\t"},
  };
  std::string out;
  std::size_t p = 0;
  while (p < format.size()) {
    if (format[p] != '%') {
      // format[p] is not '%' here, so next is past p and each step moves forward.
      const std::size_t next = format.find('%', p);
      import_append_literal(
          out, format.substr(p, next == std::string_view::npos ? format.size() - p : next - p));
      p = next == std::string_view::npos ? format.size() : next;
      continue;
    }
    const std::string_view rest = format.substr(p + 1);
    if (rest.starts_with("%")) {
      // A literal "%" right before a macro would escape it; "%" alone stays as typed.
      out += '%';
      p += 2;
      continue;
    }
    const row* hit = nullptr;
    for (const row& r : k_rows)
      if (rest.starts_with(r.directive) && (!hit || r.directive.size() > hit->directive.size()))
        hit = &r;
    if (hit) {
      out += hit->macros;
      p += 1 + hit->directive.size();
      continue;
    }
    // Unknown: the directive with its flag, if any, stays as text.
    std::size_t len = 1;
    // The flag character counts only when there is a character at all after the '%'.
    if (len - 1 < rest.size() && (rest[0] == '-' || rest[0] == '_' || rest[0] == '0')) ++len;
    // Then one directive character is taken if the text still has one.
    if (len - 1 < rest.size()) ++len;
    const std::string_view directive = format.substr(p, len);
    if (kept) kept->emplace_back(directive);
    // A kept "%(" is written as "%%(", so it never starts a macro.
    import_append_literal(out, directive);
    p += len;
  }
  return out;
}

import_result espanso_yaml_to_abbrevs(const std::string& name, std::string_view bytes,
                                      const abbrtime& now) {
  import_result r;
  // A nameless import is called "espanso", both as the folder's name and in notes.
  r.folder = abbr_new_subfolder_of(nullptr, name.empty() ? std::string("espanso") : name);
  r.ok = read_document(bytes, now, r.folder.get(), r, name.empty() ? "espanso" : name);
  // On an invalid file the folder is dropped and both counts return to zero; the notes stay so the
  // caller can show why.
  if (!r.ok) {
    r.folder.reset();
    r.imported = r.skipped = 0;
  }
  return r;
}

import_result espanso_path_to_abbrevs(const std::string& path, const abbrtime& now) {
  std::error_code ec;
  const fs::path p(path);
  // Anything that is not a directory, including a path whose status cannot be read, is taken as a
  // single file.
  if (!fs::is_directory(p, ec)) {
    import_result r;
    std::string bytes;
    std::string why;
    if (!read_entire_file(path, &bytes, &why)) {
      r.notes.push_back(why);
      // ok stays false, and the read error is the only note.
      return r;
    }
    // The folder is named after the file's stem.
    return espanso_yaml_to_abbrevs(utf8_make_valid(p.stem().string()), bytes, now);
  }
  import_result r;
  // A folder import always reports ok, even when nothing is read; an unreadable folder reads as
  // empty.
  r.ok = true;
  r.folder = abbr_new_subfolder_of(nullptr, "espanso");
  // The configuration folder keeps its matches under match/; a match folder itself is
  // taken as it is.
  const fs::path match = p / "match";
  // With an empty label, notes start at the match folder, for example "base.yml" or
  // "sub/base.yml".
  read_folder(fs::is_directory(match, ec) ? match : p, now, r.folder.get(), r, "");
  return r;
}

}  // namespace quillo
