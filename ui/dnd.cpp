#include "ui/dnd.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "abbr/abbr.h"
#include "ui/context_menus.h"
#include "ui/move_rules.h"
#include "ui/window_p.h"

namespace quillo::ui {

namespace {

// One target type for both views; the data never leaves the program.
constexpr const char* k_target = "DRAG_DATA";

// What a drag carries: the uids of the dragged records, or the folder-view path of the
// dragged folder. Uids rather than pointers, so that a drop after the editing copy changed
// finds nothing instead of freed memory.
struct drag_payload {
  bool is_folder = false;
  std::vector<std::uint32_t> abbrev_uids;
  std::string folder_path;
};

drag_payload g_drag;  // set when a drag starts in one of our views

std::string serialize(const drag_payload& p) {
  if (p.is_folder) return "folder:" + p.folder_path;
  std::string out = "abbrevs:";
  for (std::uint32_t uid : p.abbrev_uids) out += std::to_string(uid) + " ";
  return out;
}

std::optional<drag_payload> parse(std::string_view text) {
  drag_payload p;
  if (text.starts_with("folder:")) {
    p.is_folder = true;
    p.folder_path = std::string(text.substr(7));
    return p;
  }
  if (!text.starts_with("abbrevs:")) return std::nullopt;
  std::istringstream in{std::string(text.substr(8))};
  std::uint32_t uid = 0;
  while (in >> uid) p.abbrev_uids.push_back(uid);
  return p;
}

std::vector<abbrev*> dragged_records(const drag_payload& p) {
  std::vector<abbrev*> out;
  for (std::uint32_t uid : p.abbrev_uids)
    if (abbrev* a = abbr_abbrev_from_uid(ABBR_SANDBOX, uid)) out.push_back(a);
  return out;
}

folder* dragged_folder(const drag_payload& p) {
  return p.is_folder ? abbr_get_folder_in_list_from_path(ABBR_SANDBOX, p.folder_path) : nullptr;
}

// The tree's rows are the editing copy's folder view: a row's path names its folder.
folder* folder_at_path(GtkTreePath* path) {
  if (!path) return nullptr;
  gchar* text = gtk_tree_path_to_string(path);
  folder* f = abbr_get_folder_in_list_from_path(ABBR_SANDBOX, text ? text : "");
  g_free(text);
  return f;
}

bool alt_held(GtkWidget* w, GdkDragContext* ctx) {
  GdkDevice* device = gdk_drag_context_get_device(ctx);
  GdkWindow* window = gtk_widget_get_window(w);
  if (!device || !window) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(window, device, nullptr, nullptr, &mask);
  return (mask & GDK_MOD1_MASK) != 0;
}

// Where a drop at (x, y) lands: the row's folder (path receives the row), the root for a
// folder over empty space, nothing for records over empty space.
folder* drop_target(GtkTreeView* tree, const drag_payload& p, gint x, gint y, GtkTreePath** path,
                    GtkTreeViewDropPosition* pos) {
  *path = nullptr;
  if (gtk_tree_view_get_dest_row_at_pos(tree, x, y, path, pos)) return folder_at_path(*path);
  return p.is_folder ? abbr_get_absolute_parent_folder(ABBR_SANDBOX) : nullptr;
}

bool drop_accepted(const drag_payload& p, const folder* target) {
  if (p.is_folder) {
    const folder* f = dragged_folder(p);
    return f && folder_drop_verdict(*f, target) == drop_verdict::accept;
  }
  for (const abbrev* a : dragged_records(p))
    if (abbrev_drop_verdict(*a, target) == drop_verdict::accept) return true;
  return false;
}

bool source_read_only(const drag_payload& p) {
  if (p.is_folder) return false;
  for (const abbrev* a : dragged_records(p))
    if (folder_is_read_only(a->parent)) return true;
  return false;
}

void on_list_drag_begin(GtkWidget*, GdkDragContext*, gpointer) {
  g_drag = {};
  for (const abbrev* a : selected_abbrevs()) g_drag.abbrev_uids.push_back(a->uid);
}

void on_tree_drag_begin(GtkWidget*, GdkDragContext*, gpointer) {
  g_drag = {};
  g_drag.is_folder = true;
  g_drag.folder_path = folder_view_path(ABBR_SANDBOX, selected_folder());
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const std::string text = serialize(g_drag);
  gtk_selection_data_set(data, gdk_atom_intern_static_string(k_target), 8,
                         reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

gboolean on_tree_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                             gpointer) {
  GtkTreeView* tree = GTK_TREE_VIEW(w);
  // The view's own handling scrolls near the edges and opens a folder hovered over; the
  // highlight and the answer are then set here.
  if (auto motion = GTK_WIDGET_GET_CLASS(w)->drag_motion) motion(w, ctx, x, y, time);
  GtkTreePath* path = nullptr;
  GtkTreeViewDropPosition pos = GTK_TREE_VIEW_DROP_INTO_OR_AFTER;
  folder* target = drop_target(tree, g_drag, x, y, &path, &pos);
  if (gtk_drag_get_source_widget(ctx) && drop_accepted(g_drag, target)) {
    // Only into a folder, never between two: the order of the tree is not the user's.
    const bool before =
        pos == GTK_TREE_VIEW_DROP_BEFORE || pos == GTK_TREE_VIEW_DROP_INTO_OR_BEFORE;
    gtk_tree_view_set_drag_dest_row(
        tree, path, before ? GTK_TREE_VIEW_DROP_INTO_OR_BEFORE : GTK_TREE_VIEW_DROP_INTO_OR_AFTER);
    const bool copies =
        !g_drag.is_folder &&
        !copy_or_move_is_move(copy_move_mode::drag, source_read_only(g_drag), alt_held(w, ctx));
    gdk_drag_status(ctx, copies ? GDK_ACTION_COPY : GDK_ACTION_MOVE, time);
  } else {
    gtk_tree_view_set_drag_dest_row(tree, nullptr, GTK_TREE_VIEW_DROP_BEFORE);
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
  }
  if (path) gtk_tree_path_free(path);
  return TRUE;
}

// The folder a drop landed on, kept from the drop until its data arrives.
std::uint32_t g_drop_target_uid = 0;
bool g_drop_pending = false;

gboolean on_tree_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                           gpointer) {
  GtkTreeView* tree = GTK_TREE_VIEW(w);
  GtkTreePath* path = nullptr;
  GtkTreeViewDropPosition pos = GTK_TREE_VIEW_DROP_INTO_OR_AFTER;
  folder* target = drop_target(tree, g_drag, x, y, &path, &pos);
  if (path) gtk_tree_path_free(path);
  gtk_tree_view_set_drag_dest_row(tree, nullptr, GTK_TREE_VIEW_DROP_BEFORE);
  if (!gtk_drag_get_source_widget(ctx) || !drop_accepted(g_drag, target)) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  g_drop_target_uid = target->uid;
  g_drop_pending = true;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string(k_target), time);
  return TRUE;
}

// The folders whose rows are open, found by their records: a move changes their paths.
std::vector<folder*> expanded_folders(GtkTreeView* tree) {
  std::vector<folder*> out;
  gtk_tree_view_map_expanded_rows(
      tree,
      +[](GtkTreeView*, GtkTreePath* path, gpointer data) {
        if (folder* f = folder_at_path(path))
          static_cast<std::vector<folder*>*>(data)->push_back(f);
      },
      &out);
  return out;
}

void drop_folder(GtkTreeView* tree, folder& dragged, folder* target) {
  const std::vector<folder*> expanded = expanded_folders(tree);
  if (move_folder_to_folder(dragged, target) != drop_verdict::accept) return;
  mark_unsaved();
  refill_folder_tree();
  // The rows that were open stay open where they are now, and the moved folder's new
  // parent opens so that it stays in sight.
  gtk_tree_view_collapse_all(tree);
  std::vector<folder*> open = expanded;
  open.push_back(target);
  for (folder* f : open) {
    const std::string path = folder_view_path(ABBR_SANDBOX, f);
    if (path.empty()) continue;
    if (GtkTreePath* p = gtk_tree_path_new_from_string(path.c_str())) {
      gtk_tree_view_expand_to_path(tree, p);
      gtk_tree_path_free(p);
    }
  }
}

void on_tree_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint,
                                GtkSelectionData* data, guint, guint time, gpointer) {
  // The view's own handler would try to insert a row into the model.
  g_signal_stop_emission_by_name(w, "drag-data-received");
  if (!g_drop_pending) return;
  g_drop_pending = false;
  folder* target = abbr_folder_from_uid(ABBR_SANDBOX, g_drop_target_uid);
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::optional<drag_payload> p;
  if (raw && length > 0)
    p = parse(
        std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
  bool done = false;
  if (p && target && drop_accepted(*p, target)) {
    if (p->is_folder) {
      if (folder* f = dragged_folder(*p)) {
        drop_folder(GTK_TREE_VIEW(w), *f, target);
        done = true;
      }
    } else {
      const bool alt = alt_held(w, ctx);
      const std::vector<abbrev*> records = records_to_copy_or_move(dragged_records(*p), target);
      for (std::size_t i = 0; i < records.size(); ++i) {
        done |= copy_or_move_abbrev_to_folder_ui_too(records[i], target, copy_move_mode::drag,
                                                     i + 1 == records.size(), alt);
      }
    }
  }
  // Never let GTK delete the source row: the list was brought up to date above.
  gtk_drag_finish(ctx, done, FALSE, time);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { g_drag = {}; }

}  // namespace

void dnd_setup(GtkTreeView* tree, GtkTreeView* list) {
  // Twice would connect every handler twice, and a drop would then copy twice.
  for (GtkTreeView* view : {tree, list}) {
    if (!view) continue;
    if (g_object_get_data(G_OBJECT(view), "quillo-dnd")) return;
    g_object_set_data(G_OBJECT(view), "quillo-dnd", GINT_TO_POINTER(1));
  }
  static GtkTargetEntry targets[] = {
      {const_cast<gchar*>(k_target), GTK_TARGET_SAME_APP, 0},
  };
  const auto actions = static_cast<GdkDragAction>(GDK_ACTION_MOVE | GDK_ACTION_COPY);
  if (list) {
    gtk_tree_view_enable_model_drag_source(list, GDK_BUTTON1_MASK, targets, 1, actions);
    g_signal_connect_after(list, "drag-begin", G_CALLBACK(on_list_drag_begin), nullptr);
    g_signal_connect_after(list, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect_after(list, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  }
  if (tree) {
    gtk_tree_view_enable_model_drag_source(tree, GDK_BUTTON1_MASK, targets, 1, actions);
    gtk_tree_view_enable_model_drag_dest(tree, targets, 1, actions);
    g_signal_connect_after(tree, "drag-begin", G_CALLBACK(on_tree_drag_begin), nullptr);
    g_signal_connect_after(tree, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect_after(tree, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(tree, "drag-motion", G_CALLBACK(on_tree_drag_motion), nullptr);
    g_signal_connect(tree, "drag-drop", G_CALLBACK(on_tree_drag_drop), nullptr);
    g_signal_connect(tree, "drag-data-received", G_CALLBACK(on_tree_drag_data_received), nullptr);
  }
}

}  // namespace quillo::ui
