#include "platform/gtk/gtk_services_p.h"

namespace quillo::gtk_detail {

namespace {

// Targets that describe the selection or act on it rather than hold data.
bool is_meta_target(std::string_view name) {
  return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" ||
         name == "SAVE_TARGETS" || name == "DELETE";
}

std::string atom_name(GdkAtom atom) {
  gchar* n = gdk_atom_name(atom);
  std::string s = n ? n : "";
  g_free(n);
  return s;
}

// One snapshot in progress: the targets are fetched one after another. GTK holds the job
// while a request is out; the job ends with the answer to the last one, even when the time
// budget already ended the snapshot.
struct snapshot_job {
  life_watch owner;
  GtkClipboard* board;
  std::size_t cap;
  std::vector<GdkAtom> targets;
  std::size_t next = 0;
  clip_snapshot result;
  std::function<void(clip_snapshot)> done;  // empty once answered
  guint budget_timer = 0;
};

void drop(snapshot_job* job) {
  if (job->budget_timer) g_source_remove(job->budget_timer);
  delete job;
}

void answer(snapshot_job* job) {
  if (!job->done || job->owner.expired()) return;
  auto done = std::move(job->done);
  job->done = nullptr;
  done(std::move(job->result));
}

// A hung owner makes GTK wait about 30 s per target: answer with what has arrived instead.
gboolean budget_over(gpointer data) {
  auto* job = static_cast<snapshot_job*>(data);
  job->budget_timer = 0;
  answer(job);
  return G_SOURCE_REMOVE;
}

void fetch_next(snapshot_job* job);

void got_contents(GtkClipboard*, GtkSelectionData* sel, gpointer data) {
  auto* job = static_cast<snapshot_job*>(data);
  if (job->owner.expired() || !job->done) {
    drop(job);
    return;
  }
  const gint len = sel ? gtk_selection_data_get_length(sel) : -1;
  // A negative length is a refused or timed-out target: it is left out, the rest is kept.
  if (len >= 0 && static_cast<std::size_t>(len) <= job->cap) {
    clip_format f;
    f.name = atom_name(job->targets[job->next]);
    const auto* bytes = reinterpret_cast<const std::byte*>(gtk_selection_data_get_data(sel));
    f.data.assign(bytes, bytes + len);
    f.type = atom_name(gtk_selection_data_get_data_type(sel));
    f.unit_bits = gtk_selection_data_get_format(sel);
    job->result.push_back(std::move(f));
  }
  ++job->next;
  fetch_next(job);
}

void fetch_next(snapshot_job* job) {
  if (job->next < job->targets.size()) {
    gtk_clipboard_request_contents(job->board, job->targets[job->next], &got_contents, job);
    return;
  }
  answer(job);
  drop(job);
}

void got_targets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer data) {
  auto* job = static_cast<snapshot_job*>(data);
  if (job->owner.expired() || !job->done) {
    drop(job);
    return;
  }
  for (gint i = 0; i < n; ++i) {
    if (!is_meta_target(atom_name(atoms[i]))) job->targets.push_back(atoms[i]);
  }
  fetch_next(job);
}

struct text_job {
  life_watch owner;
  std::function<void(std::optional<std::string>)> done;
};

void got_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<text_job> job(static_cast<text_job*>(data));
  if (job->owner.expired()) return;
  job->done(text ? std::optional<std::string>(text) : std::nullopt);
}

struct fetched_note {
  life_watch owner;
  std::function<void()> fn;
};

gboolean run_fetched(gpointer data) {
  auto* note = static_cast<fetched_note*>(data);
  if (!note->owner.expired()) note->fn();
  return G_SOURCE_REMOVE;
}

void free_fetched(gpointer data) { delete static_cast<fetched_note*>(data); }

}  // namespace

// What we serve while we own the selection: either text or a restored snapshot.
struct gtk_clipboard::offer {
  gtk_clipboard* board = nullptr;
  std::string text;
  std::function<void()> on_fetched;  // text only; runs once
  clip_snapshot formats;
  bool is_text = false;
};

gtk_clipboard::gtk_clipboard(std::size_t target_cap, std::chrono::milliseconds budget)
    : board_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)), cap_(target_cap), budget_(budget) {}

gtk_clipboard::~gtk_clipboard() {
  // Our data cannot be served once we are gone: give the selection up while the offer is
  // still alive (this runs cleared(), which frees it).
  if (current_) gtk_clipboard_clear(board_);
  life_.reset();
}

void gtk_clipboard::snapshot(std::function<void(clip_snapshot)> done) {
  auto* job = new snapshot_job{life_, board_, cap_, {}, 0, {}, std::move(done), 0};
  job->budget_timer = g_timeout_add(static_cast<guint>(budget_.count()), &budget_over, job);
  gtk_clipboard_request_targets(board_, &got_targets, job);
}

void gtk_clipboard::text(std::function<void(std::optional<std::string>)> done) {
  gtk_clipboard_request_text(board_, &got_text, new text_job{life_, std::move(done)});
}

void gtk_clipboard::serve(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  auto* o = static_cast<offer*>(data);
  if (o->is_text) {
    // GTK would turn line ends into CRLF for the text/plain targets; the UTF-8 targets
    // get our bytes unchanged so the paste is exactly the text. The legacy ones (STRING,
    // TEXT, COMPOUND_TEXT) need GTK's conversion.
    const GdkAtom target = gtk_selection_data_get_target(sel);
    if (target == gdk_atom_intern_static_string("UTF8_STRING") ||
        target == gdk_atom_intern_static_string("text/plain;charset=utf-8")) {
      gtk_selection_data_set(sel, target, 8, reinterpret_cast<const guchar*>(o->text.data()),
                             static_cast<gint>(o->text.size()));
    } else {
      gtk_selection_data_set_text(sel, o->text.data(), static_cast<gint>(o->text.size()));
    }
    if (o->on_fetched) {
      // The requestor gets the bytes when this returns; tell the caller after that, from
      // the loop, so a restore it starts cannot replace the offer we are serving.
      g_idle_add_full(G_PRIORITY_DEFAULT, &run_fetched,
                      new fetched_note{o->board->life_, std::move(o->on_fetched)},
                      &free_fetched);
      o->on_fetched = nullptr;
    }
    return;
  }
  if (info >= o->formats.size()) return;
  const clip_format& f = o->formats[info];
  const std::string& type = f.type.empty() ? f.name : f.type;
  gtk_selection_data_set(sel, gdk_atom_intern(type.c_str(), FALSE),
                         f.unit_bits > 0 ? f.unit_bits : 8,
                         reinterpret_cast<const guchar*>(f.data.data()),
                         static_cast<gint>(f.data.size()));
}

void gtk_clipboard::cleared(GtkClipboard*, gpointer data) {
  std::unique_ptr<offer> o(static_cast<offer*>(data));
  if (o->board->current_ == o.get()) o->board->current_ = nullptr;
}

void gtk_clipboard::own(std::unique_ptr<offer> o, const std::vector<std::string>& targets) {
  std::vector<GtkTargetEntry> entries;
  entries.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    entries.push_back({const_cast<gchar*>(targets[i].c_str()), 0, static_cast<guint>(i)});
  }
  offer* raw = o.get();
  // Replacing our own offer runs cleared() for the old one before this returns.
  if (gtk_clipboard_set_with_data(board_, entries.data(), static_cast<guint>(entries.size()),
                                  &serve, &cleared, raw)) {
    current_ = o.release();
  }
}

void gtk_clipboard::set_text(std::string utf8, std::function<void()> on_fetched) {
  auto o = std::make_unique<offer>();
  o->board = this;
  o->text = std::move(utf8);
  o->on_fetched = std::move(on_fetched);
  o->is_text = true;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &n);
  std::vector<std::string> names;
  for (gint i = 0; i < n; ++i) names.emplace_back(table[i].target);
  gtk_target_table_free(table, n);
  gtk_target_list_unref(list);
  own(std::move(o), names);
}

void gtk_clipboard::restore(clip_snapshot formats) {
  if (formats.empty()) {
    gtk_clipboard_clear(board_);  // only acts while we own the selection
    return;
  }
  auto o = std::make_unique<offer>();
  o->board = this;
  std::vector<std::string> names;
  for (const auto& f : formats) names.push_back(f.name);
  o->formats = std::move(formats);
  own(std::move(o), names);
}

}  // namespace quillo::gtk_detail
