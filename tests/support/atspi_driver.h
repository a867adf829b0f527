#pragma once
// Drives programs through the accessibility tree as a screen reader user would: find a
// control by its role and accessible name, act on it, read its text and states, and take
// screenshots. Needs the session bus of an x_server made with session_bus set, one such
// server per process (libatspi connects once); every look dispatches GLib's default main
// context, where the accessibility events arrive.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _AtspiAccessible;

namespace quillo::test {

using namespace std::chrono_literals;

struct screen_rect {
  int x = 0, y = 0, width = 0, height = 0;
};

enum class a11y_state {
  showing,
  visible,
  sensitive,
  enabled,
  checked,
  focused,
  selected,
  expanded,
  editable,
  active
};

// One object of a program's accessibility tree; empty (false) when a look found nothing.
class a11y_node {
 public:
  a11y_node() = default;
  explicit a11y_node(_AtspiAccessible* owned);  // takes the reference
  explicit operator bool() const { return obj_ != nullptr; }

  std::string name() const;
  std::string description() const;  // a tooltip, for GTK
  std::string role() const;         // "push button", "text", "tree table", "check box"...
  bool is(a11y_state s) const;
  pid_t process_id() const;

  a11y_node parent() const;
  std::vector<a11y_node> children() const;
  // Descendants with this role ("" any) and accessible name ("" any), in tree order,
  // as the tree is now; rows of tables and trees are skipped unless role names a cell.
  std::vector<a11y_node> find_all(const std::string& role, const std::string& name = {}) const;
  // The first such descendant, looked for again until it appears or the time is up.
  a11y_node find(const std::string& role, const std::string& name,
                 std::chrono::milliseconds timeout = 10s) const;

  std::vector<std::string> actions() const;
  // Does the named action ("click", "activate", "toggle"...), or the first one when empty.
  bool act(const std::string& action = {}) const;
  // A pointer click in its middle, as real input through XTEST; button 3 for a context menu.
  bool click(int button = 1) const;
  bool focus() const;

  std::string text() const;
  // Replaces the whole text through the editable-text interface.
  bool set_text(const std::string& text) const;

  std::optional<screen_rect> extents() const;

  // Tables and trees (GtkTreeView): the visible rows and a cell's object.
  int rows() const;
  int columns() const;
  a11y_node cell(int row, int column) const;
  std::string column_title(int column) const;
  // The accessible names of one column's cells, top to bottom.
  std::vector<std::string> column_texts(int column) const;

  // Role, name and states of this subtree, indented, for failure messages.
  std::string dump(int depth = 6) const;

 private:
  std::shared_ptr<_AtspiAccessible> obj_;
};

// The registered application with this accessible name (the program's name for GTK; ""
// any), and with this process id when pid > 0; empty when none came in time.
a11y_node wait_for_application(const std::string& name, pid_t pid = 0,
                               std::chrono::milliseconds timeout = 20s);
// Every registered application, "name (pid)", for failure messages.
std::vector<std::string> application_names();
// A top-level window of app ("frame", "dialog", "alert", "window") with this title;
// "" any showing one.
a11y_node wait_for_window(const a11y_node& app, const std::string& title,
                          std::chrono::milliseconds timeout = 10s);

// Keys as a person types them, through XTEST, into whatever has the focus.
bool type_text(const std::string& text, int delay_ms = 30);
// xdotool key names: "ctrl+s", "Return", "alt+f".
bool press_keys(const std::string& keys);

// A PNG of the whole screen, or of the part in area (a window's extents).
bool screenshot(const std::string& png_path, const std::optional<screen_rect>& area = {});

}  // namespace quillo::test
