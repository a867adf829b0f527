/*
 * Drives a program under test through the accessibility bus. a11y_node holds one shared reference
 * to a libatspi accessible object and reads its name, role, states, children, actions, text,
 * extents and table cells. Errors from libatspi are discarded, so a failure comes back as an empty
 * string or node, false, zero or nullopt. Searches walk the child tree depth-first and skip the
 * inside of tables unless a cell role is sought, and the waiting helpers repeat a search under
 * pump_until until it succeeds or the timeout passes. ensure_init must succeed before applications
 * are looked up, and input and screenshots run xdotool or import through run_pumping.
 */
#include "tests/support/atspi_driver.h"

#include <atspi/atspi.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "tests/support/x_session.h"

namespace quillo::test {
namespace {

// libatspi reads the accessibility bus's address once, from the session bus, and cannot
// start again on another: the first look binds this process to the x_server that set
// DBUS_SESSION_BUS_ADDRESS then. A later server's bus is refused with a message.
bool ensure_init() {
  // The address atspi_init ran under; static so every later call compares with it.
  static std::string bound;
  const char* now = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string bus = now ? now : "";
  // Only the first call with a non-empty address initialises; an empty one refuses without
  // initialising, so a later call with a bus can still bind.
  if (!atspi_is_initialized()) {
    if (bus.empty()) {
      std::fprintf(stderr, "accessibility driver: no session bus (x_options::session_bus)\n");
      return false;
    }
    bound = bus;
    // The cache stays on: without it libatspi's own event handlers call the program from
    // inside a call and deadlock. The events that keep it current come in while pumping.
    atspi_init();
  }
  // After binding, any other address, an empty one included, is refused.
  if (bus != bound) {
    std::fprintf(stderr,
                 "accessibility driver: bound to the first session bus of this process; keep one "
                 "x_server with a session bus per process\n");
    return false;
  }
  return true;
}

// Copies a string libatspi hands over, turning null into an empty string, then frees it.
std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// The callers read no error detail; the error is only freed.
void clear(GError** err) {
  if (*err) g_clear_error(err);
}

// Any value without a case falls through to ATSPI_STATE_INVALID.
AtspiStateType state_type(a11y_state s) {
  switch (s) {
    case a11y_state::showing:
      return ATSPI_STATE_SHOWING;
    case a11y_state::visible:
      return ATSPI_STATE_VISIBLE;
    case a11y_state::sensitive:
      return ATSPI_STATE_SENSITIVE;
    case a11y_state::enabled:
      return ATSPI_STATE_ENABLED;
    case a11y_state::checked:
      return ATSPI_STATE_CHECKED;
    case a11y_state::focused:
      return ATSPI_STATE_FOCUSED;
    case a11y_state::selected:
      return ATSPI_STATE_SELECTED;
    case a11y_state::expanded:
      return ATSPI_STATE_EXPANDED;
    case a11y_state::editable:
      return ATSPI_STATE_EDITABLE;
    case a11y_state::active:
      return ATSPI_STATE_ACTIVE;
  }
  return ATSPI_STATE_INVALID;
}

// Roles whose children are the rows and cells of a grid, as libatspi names them.
bool is_table(const std::string& role) {
  return role == "tree table" || role == "table" || role == "tree";
}

// Roles that are found only inside such grids; searching for one lets find_all descend into
// tables.
bool is_cell(const std::string& role) {
  return role == "table cell" || role == "tree item" || role == "table column header";
}

}  // namespace

a11y_node::a11y_node(_AtspiAccessible* owned) {
  // Takes over one reference; copies share it through obj_, and the last one unrefs it. A null
  // leaves obj_ empty, so every accessor returns its empty value.
  if (owned) obj_.reset(owned, [](_AtspiAccessible* p) { g_object_unref(p); });
}

std::string a11y_node::name() const {
  if (!obj_) return {};
  GError* err = nullptr;
  std::string s = take(atspi_accessible_get_name(obj_.get(), &err));
  clear(&err);
  return s;
}

std::string a11y_node::description() const {
  if (!obj_) return {};
  GError* err = nullptr;
  std::string s = take(atspi_accessible_get_description(obj_.get(), &err));
  clear(&err);
  return s;
}

std::string a11y_node::role() const {
  if (!obj_) return {};
  GError* err = nullptr;
  std::string s = take(atspi_accessible_get_role_name(obj_.get(), &err));
  clear(&err);
  return s;
}

bool a11y_node::is(a11y_state s) const {
  if (!obj_) return false;
  // The state set is a new reference, released once the answer is read.
  AtspiStateSet* set = atspi_accessible_get_state_set(obj_.get());
  if (!set) return false;
  const bool has = atspi_state_set_contains(set, state_type(s));
  g_object_unref(set);
  return has;
}

pid_t a11y_node::process_id() const {
  if (!obj_) return 0;
  GError* err = nullptr;
  const guint pid = atspi_accessible_get_process_id(obj_.get(), &err);
  clear(&err);
  return static_cast<pid_t>(pid);
}

a11y_node a11y_node::parent() const {
  if (!obj_) return {};
  GError* err = nullptr;
  // A missing parent gives an empty node.
  a11y_node p(atspi_accessible_get_parent(obj_.get(), &err));
  clear(&err);
  return p;
}

std::vector<a11y_node> a11y_node::children() const {
  std::vector<a11y_node> out;
  if (!obj_) return out;
  GError* err = nullptr;
  // A negative count runs no iterations.
  const int n = atspi_accessible_get_child_count(obj_.get(), &err);
  clear(&err);
  for (int i = 0; i < n; ++i) {
    a11y_node c(atspi_accessible_get_child_at_index(obj_.get(), i, &err));
    clear(&err);
    // Null children are dropped, so a position in out need not match the child index.
    if (c) out.push_back(std::move(c));
  }
  return out;
}

std::vector<a11y_node> a11y_node::find_all(const std::string& role, const std::string& name) const {
  std::vector<a11y_node> out;
  // A tree view lists every cell of every row as a child: thousands of calls to the
  // program for a library, and never what a control search wants.
  const bool into_tables = is_cell(role);
  // Depth-first walk; a match is still descended into, so nested matches follow their ancestor.
  std::function<void(const a11y_node&, int)> walk = [&](const a11y_node& n, int depth) {
    // Caps recursion at 60 levels below this node.
    if (depth > 60) return;
    for (const a11y_node& c : n.children()) {
      const std::string r = c.role();
      // An empty role or name matches anything.
      if ((role.empty() || r == role) && (name.empty() || c.name() == name)) out.push_back(c);
      // A table can itself match, but its children are skipped unless a cell role is sought.
      if (is_table(r) && !into_tables) continue;
      walk(c, depth + 1);
    }
  };
  walk(*this, 0);
  return out;
}

a11y_node a11y_node::find(const std::string& role, const std::string& name,
                          std::chrono::milliseconds timeout) const {
  a11y_node found;
  // The whole tree is searched again at each pump; the first match in depth-first order wins, and
  // an empty node means the timeout passed.
  pump_until(
      [&] {
        std::vector<a11y_node> all = find_all(role, name);
        if (all.empty()) return false;
        found = all.front();
        return true;
      },
      timeout);
  return found;
}

std::vector<std::string> a11y_node::actions() const {
  std::vector<std::string> out;
  if (!obj_) return out;
  // The action interface is a new reference, released before returning.
  AtspiAction* action = atspi_accessible_get_action_iface(obj_.get());
  if (!action) return out;
  GError* err = nullptr;
  const int n = atspi_action_get_n_actions(action, &err);
  clear(&err);
  for (int i = 0; i < n; ++i) {
    out.push_back(take(atspi_action_get_action_name(action, i, &err)));
    clear(&err);
  }
  g_object_unref(action);
  return out;
}

bool a11y_node::act(const std::string& name) const {
  if (!obj_) return false;
  const std::vector<std::string> names = actions();
  // An empty name picks action 0 if any exist; a named action takes the last index with that name,
  // and no match returns false without acting.
  int index = names.empty() ? -1 : 0;
  if (!name.empty()) {
    index = -1;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) index = static_cast<int>(i);
  }
  if (index < 0) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(obj_.get());
  if (!action) return false;
  GError* err = nullptr;
  const bool done = atspi_action_do_action(action, index, &err);
  clear(&err);
  g_object_unref(action);
  return done;
}

bool a11y_node::click(int button) const {
  const std::optional<screen_rect> r = extents();
  if (!r || r->width <= 0 || r->height <= 0) return false;
  // The click lands at the centre: x 100 with width 51 gives 125; an empty or negative size fails
  // first.
  const int x = r->x + r->width / 2, y = r->y + r->height / 2;
  // --sync waits for the pointer to arrive before clicking.
  return run_pumping({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                      "click", std::to_string(button)})
             .status == 0;
}

bool a11y_node::focus() const {
  if (!obj_) return false;
  AtspiComponent* c = atspi_accessible_get_component_iface(obj_.get());
  if (!c) return false;
  GError* err = nullptr;
  const bool done = atspi_component_grab_focus(c, &err);
  clear(&err);
  g_object_unref(c);
  return done;
}

std::string a11y_node::text() const {
  if (!obj_) return {};
  AtspiText* t = atspi_accessible_get_text_iface(obj_.get());
  if (!t) return {};
  GError* err = nullptr;
  // Offsets 0 to -1 ask for the whole text.
  std::string s = take(atspi_text_get_text(t, 0, -1, &err));
  clear(&err);
  g_object_unref(t);
  return s;
}

bool a11y_node::set_text(const std::string& text) const {
  if (!obj_) return false;
  AtspiEditableText* t = atspi_accessible_get_editable_text_iface(obj_.get());
  if (!t) return false;
  GError* err = nullptr;
  const bool done = atspi_editable_text_set_text_contents(t, text.c_str(), &err);
  clear(&err);
  g_object_unref(t);
  return done;
}

std::optional<screen_rect> a11y_node::extents() const {
  if (!obj_) return std::nullopt;
  AtspiComponent* c = atspi_accessible_get_component_iface(obj_.get());
  if (!c) return std::nullopt;
  GError* err = nullptr;
  // Screen coordinates, the same ones xdotool and the root-window screenshot use.
  AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &err);
  clear(&err);
  g_object_unref(c);
  if (!r) return std::nullopt;
  screen_rect out{r->x, r->y, r->width, r->height};
  // The rectangle is copied out before it is freed.
  g_free(r);
  return out;
}

int a11y_node::rows() const {
  if (!obj_) return 0;
  AtspiTable* t = atspi_accessible_get_table_iface(obj_.get());
  if (!t) return 0;
  GError* err = nullptr;
  // No table interface gives 0 rows, so column_texts returns nothing.
  const int n = atspi_table_get_n_rows(t, &err);
  clear(&err);
  g_object_unref(t);
  return n;
}

int a11y_node::columns() const {
  if (!obj_) return 0;
  AtspiTable* t = atspi_accessible_get_table_iface(obj_.get());
  if (!t) return 0;
  GError* err = nullptr;
  const int n = atspi_table_get_n_columns(t, &err);
  clear(&err);
  g_object_unref(t);
  return n;
}

a11y_node a11y_node::cell(int row, int column) const {
  if (!obj_) return {};
  AtspiTable* t = atspi_accessible_get_table_iface(obj_.get());
  if (!t) return {};
  GError* err = nullptr;
  a11y_node c(atspi_table_get_accessible_at(t, row, column, &err));
  clear(&err);
  g_object_unref(t);
  return c;
}

std::string a11y_node::column_title(int column) const {
  if (!obj_) return {};
  AtspiTable* t = atspi_accessible_get_table_iface(obj_.get());
  if (!t) return {};
  GError* err = nullptr;
  a11y_node header(atspi_table_get_column_header(t, column, &err));
  clear(&err);
  g_object_unref(t);
  // A missing header gives an empty node, whose name is "".
  return header.name();
}

std::vector<std::string> a11y_node::column_texts(int column) const {
  std::vector<std::string> out;
  // One entry per row, "" when neither the cell nor any part has a name.
  const int n = rows();
  for (int r = 0; r < n; ++r) {
    const a11y_node c = cell(r, column);
    std::string text = c.name();
    // A column with an icon beside the text is a cell made of cells: the text is a part's.
    if (text.empty())
      for (const a11y_node& part : c.children())
        if (text.empty()) text = part.name();
    out.push_back(text);
  }
  return out;
}

// Each line indents two spaces per level and shows the role in brackets, the quoted name, and
// "hidden" or "insensitive" when those states are missing. Below depth nothing more is printed,
// and a table prints its row count instead of its children.
std::string a11y_node::dump(int depth) const {
  std::ostringstream s;
  std::function<void(const a11y_node&, int)> walk = [&](const a11y_node& n, int level) {
    const std::string r = n.role();
    s << std::string(static_cast<std::size_t>(level) * 2, ' ') << "[" << r << "] \"" << n.name()
      << "\"" << (n.is(a11y_state::showing) ? "" : " hidden")
      << (n.is(a11y_state::sensitive) ? "" : " insensitive") << "\n";
    if (level >= depth) return;
    if (is_table(r)) {
      s << std::string(static_cast<std::size_t>(level + 1) * 2, ' ') << n.rows() << " rows\n";
      return;
    }
    for (const a11y_node& c : n.children()) walk(c, level + 1);
  };
  walk(*this, 0);
  return s.str();
}

a11y_node wait_for_application(const std::string& name, pid_t pid,
                               std::chrono::milliseconds timeout) {
  // An empty name or a pid of 0 or less matches any application; the desktop is fetched again at
  // each attempt, and the first match wins.
  if (!ensure_init()) return {};
  a11y_node found;
  pump_until(
      [&] {
        a11y_node desktop(atspi_get_desktop(0));
        for (const a11y_node& app : desktop.children()) {
          if ((name.empty() || app.name() == name) && (pid <= 0 || app.process_id() == pid)) {
            found = app;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::vector<std::string> application_names() {
  std::vector<std::string> out;
  if (!ensure_init()) return out;
  a11y_node desktop(atspi_get_desktop(0));
  for (const a11y_node& app : desktop.children())
    out.push_back(app.name() + " (" + std::to_string(app.process_id()) + ")");
  return out;
}

a11y_node wait_for_window(const a11y_node& app, const std::string& title,
                          std::chrono::milliseconds timeout) {
  a11y_node found;
  pump_until(
      [&] {
        for (const a11y_node& w : app.children()) {
          const std::string r = w.role();
          // Only top-level window roles count; with no title the first one showing is taken.
          if (r != "frame" && r != "dialog" && r != "alert" && r != "window" && r != "file chooser")
            continue;
          if (title.empty() ? w.is(a11y_state::showing) : w.name() == title) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool type_text(const std::string& text, int delay_ms) {
  // Ten seconds plus three times the nominal typing time: 20 characters at 12 ms gives 10 s plus
  // 720 ms.
  const auto budget = 10s + std::chrono::milliseconds(3 * delay_ms * static_cast<int>(text.size()));
  return run_pumping({"xdotool", "type", "--delay", std::to_string(delay_ms), text},
                     std::chrono::duration_cast<std::chrono::milliseconds>(budget))
             .status == 0;
}

bool press_keys(const std::string& keys) {
  // 40 ms between key events.
  return run_pumping({"xdotool", "key", "--delay", "40", keys}).status == 0;
}

bool screenshot(const std::string& png_path, const std::optional<screen_rect>& area) {
  // Captures the root window; a positive area adds a crop such as 300x200+10+20 for a rectangle at
  // 10, 20, and +repage drops the canvas offset so the PNG holds just that area.
  std::vector<std::string> argv{"import", "-window", "root"};
  if (area && area->width > 0 && area->height > 0) {
    argv.insert(argv.end(), {"-crop",
                             std::to_string(area->width) + "x" + std::to_string(area->height) +
                                 "+" + std::to_string(area->x) + "+" + std::to_string(area->y),
                             "+repage"});
  }
  argv.push_back(png_path);
  // 30 s are allowed for the capture.
  return run_pumping(argv, 30s).status == 0;
}

}  // namespace quillo::test
