/*
 * Runs an import of a settings or group file from start to end. The file is read on the calling
 * thread. A worker thread then parses, verifies and converts it inside a te_import_job, whose
 * state sits behind a mutex and whose cancel flag is atomic, while te_poll_until_done spins a
 * nested GLib main loop until the state is TE_IMPORT_DONE. After the join, the folders take uids
 * and join either the editing copy or, for sync, the main list under its lock, and the window
 * hears of it through te_import_ui hooks. g_running keeps imports from overlapping.
 */
#include "te/te_import.h"

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "prefs/prefs.h"
#include "te/plist.h"
#include "te/te_mode_switch.h"
#include "util/files.h"
#include "util/message.h"
#include "util/strings.h"

namespace quillo {

namespace {

// The worker is polled this often; the progress window opens only for an import that
// takes longer than a glance.
constexpr guint k_poll_ms = 75;
// Polls come every 75 ms, so the earliest poll past this delay is the third, near 225 ms.
constexpr std::chrono::milliseconds k_progress_delay{224};

// Read and written only by import_te_snippets, its guard and the idle handler; the worker never
// touches it.
bool g_running = false;

// Drops the folder and the last extension but keeps a name whose only dot leads: "/a/My
// Snippets.plist" gives "My Snippets", and ".snips" stays ".snips".
std::string base_name_of(const std::string& path) {
  std::string name = parse_out_filename(path);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// A snippet two groups list is one snippet in two folders: it is counted once.
int count_snippets(const folder_list& folders) {
  // Identifiers compare lower-cased, and a snippet without one is counted each time it appears.
  // Example: folder A holds "AB" and one snippet without an identifier, folder B holds "ab" and
  // one without, giving 1 + 2 = 3.
  std::unordered_set<std::string> ids;
  int without_id = 0;
  for (const folder_ptr& f : folders)
    for (const abbrev_ptr& a : f->abbrevs) {
      const kvlist* s = te_kv(a->te_snippet_kv);
      const std::string* id = s ? s->string_value("uuidString") : nullptr;
      if (id && !id->empty())
        ids.insert(ascii_lower(*id));
      else
        ++without_id;
    }
  return static_cast<int>(ids.size()) + without_id;
}

// The identifiers the new folders must not take.
te_uuid_set identifiers_in_target(bool sync) {
  // For an ordinary import this is every identifier in the editing copy. For sync it is nothing
  // before the first sync, when the main list is freed whole; after that, it is the identifiers of
  // everything that stays.
  if (!sync) return te_uuids_in_use(abbr_get_absolute_parent_folder(ABBR_SANDBOX));
  // Folders that came from the sync file are about to be replaced.
  te_uuid_set ids;
  if (!setting_does_exist(prefs_lst, "tesyncalready")) return ids;
  const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  if (!root) return ids;
  for (const folder_ptr& f : root->subfolders) {
    if (f->from_te_sync) continue;
    const te_uuid_set more = te_uuids_in_use(f.get());
    ids.insert(ids.end(), more.begin(), more.end());
  }
  // The root's own records are read here rather than through te_uuids_in_use on the root, which
  // would also walk the flagged subfolders that are about to go.
  for (const abbrev_ptr& a : root->abbrevs)
    for (const kv_slot* slot : {&a->te_snippet_kv, &a->te_specific_kv})
      if (const kvlist* l = te_kv(*slot))
        if (const std::string* id = l->string_value("uuidString")) ids.push_back(*id);
  return ids;
}

// The editing copy starts again from an empty root.
folder* fresh_sandbox_root() {
  abbr_free_folder_list(ABBR_SANDBOX);
  abbr_insert_folder_in_list(ABBR_SANDBOX, abbr_create_absolute_parent_folder(), -1);
  return abbr_get_absolute_parent_folder(ABBR_SANDBOX);
}

void delete_folders_from_sync(folder& f) {
  // Runs backwards so that a deletion at index i does not shift the indices still to visit. A
  // flagged folder goes whole; any other is searched for flagged folders below it.
  for (std::size_t i = f.subfolders.size(); i-- > 0;) {
    folder* sub = f.subfolders[i].get();
    if (sub->from_te_sync)
      abbr_delete_subfolder_from_parent(-1, sub);
    else
      delete_folders_from_sync(*sub);
  }
}

// TextExpander's own settings become the preferences they stand for.
void apply_te_settings_to_prefs(const kvlist& settings) {
  // Each preference changes only when its key is present. An abbreviation mode outside 0 to 2
  // becomes the default case mode for text records.
  if (settings.get("Default Abbreviation Mode"))
    setting_set_int(prefs_lst, "default_case_mode",
                    te_abbrev_mode_to_case_mode(settings.integer_value("Default Abbreviation Mode"),
                                                ABBR_TEXT));
  if (settings.get("Expander Mode"))
    setting_set_int(prefs_lst, "default_trigger_mode",
                    te_expansion_mode_to_trigger_mode(settings.integer_value("Expander Mode")));
  if (const std::string* delims = settings.string_value("Delimiters"))
    setting_set(prefs_lst, "delim_chars", *delims);
  if (const kv_node* sound = settings.get("Auditory Feedback", KV_BOOLEAN))
    setting_set_int(prefs_lst, "play_sound", sound->type == KV_TRUE ? 1 : 0);
}

struct running_guard {
  running_guard() { g_running = true; }
  ~running_guard() { g_running = false; }
  running_guard(const running_guard&) = delete;
  running_guard& operator=(const running_guard&) = delete;
};

// With show_progress false, the hooks stay empty and the wait only polls. The window opens only
// while main_window_active exists and answers true; if that hook is empty, the window never opens,
// even when progress_create is set.
void wait_for_worker(te_import_job& job, bool sync, bool show_progress) {
  const te_import_ui& ui = te_import_get_ui();
  te_progress p;
  if (show_progress) {
    p.may_show = [&ui] { return ui.main_window_active && ui.main_window_active(); };
    if (ui.progress_create) p.show = [&ui, sync] { ui.progress_create(sync); };
    if (ui.progress_pulse) p.pulse = [&ui, &job, sync] { ui.progress_pulse(job.state(), sync); };
    if (ui.progress_destroy) p.hide = ui.progress_destroy;
  }
  te_poll_until_done([&job] { return job.state() == TE_IMPORT_DONE; }, p);
}

}  // namespace

// The mutex orders the worker's writes to ok, result and error before its TE_IMPORT_DONE, so a
// reader that sees DONE also sees them.
int te_import_job::state() const {
  std::lock_guard lock(m_);
  return state_;
}

void te_import_job::set_state(int s) {
  std::lock_guard lock(m_);
  state_ = s;
}

// Each step runs only when the one before succeeded and no cancel was asked. A cancel seen at the
// end wipes any result. TE_IMPORT_DONE is set last on the way out, and that is what ends the
// polling loop.
void te_handle_snippet_file_data_thread(te_import_job& job) {
  job.set_state(TE_IMPORT_LOADING);
  kvlist top;
  job.ok =
      !job.cancelled() && te_importer_handle_snippet_file_data(job.bytes, true, &top, &job.error);
  if (job.ok && !job.cancelled()) {
    job.set_state(TE_IMPORT_VERIFYING);
    job.ok = te_verify_textexpander_data(top, &job.error);
  }
  if (job.ok && !job.cancelled()) {
    job.set_state(TE_IMPORT_IMPORTING);
    job.ok = te_kvlist_to_abbrfolders(std::move(top), base_name_of(job.path), &job.in_use,
                                      &job.result, &job.error);
  }
  if (job.cancelled()) {
    job.ok = false;
    job.result = te_import_result{};
    job.error = "The import was cancelled.";
  }
  job.set_state(TE_IMPORT_DONE);
}

int te_import_read_file(const std::string& path, std::string* bytes, std::string* err) {
  bytes->clear();
  std::string why;
  unique_file fp = open_for_reading(path, &why);
  if (!fp) {
    // errno is saved before the message is built, since building it may change errno. A missing
    // file, or a missing folder on the path, gives TE_IMPORT_NOT_FOUND.
    const int error = errno;
    *err = "Unable to open TextExpander snippet file " + path + " for reading: " + why;
    return error == ENOENT || error == ENOTDIR ? TE_IMPORT_NOT_FOUND : TE_IMPORT_FAILED;
  }
  // Read in 64 KiB chunks until fread returns 0. ferror then tells a read error from end of file,
  // and EIO is reported when errno is 0.
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0) bytes->append(buffer, n);
  if (std::ferror(fp.get())) {
    *err = "Error reading snippet file " + path + ": " + std::strerror(errno ? errno : EIO);
    return TE_IMPORT_FAILED;
  }
  if (bytes->empty()) {
    *err = "No snippets found.";
    return TE_IMPORT_EMPTY;
  }
  return TE_IMPORT_OK;
}

// Example: 1 and 2 give "Successfully imported 1 snippet from 2 groups."; 0 and 1 give "Imported 0
// snippets from 1 group.".
std::string te_import_report(int snippets, int groups) {
  return std::string(snippets > 0 ? "Successfully i" : "I") + "mported " +
         std::to_string(snippets) + " snippet" + (snippets == 1 ? "" : "s") + " from " +
         std::to_string(groups) + " group" + (groups == 1 ? "" : "s") + ".";
}

std::string te_import_no_snippets_message() {
  return "No snippets found in TextExpander snippet file.\n\nIf you feel this is in error, please "
         "contact us via the Help menu, or send an e-mail to " +
         std::string(k_support_contact);
}

std::string te_import_error_message(const std::string& path, const std::string& why) {
  return "Error importing TextExpander snippet file " + path + ": " + why +
         "\n\nNot sure why you're receiving this message? Contact us from the help menu or send "
         "an e-mail to " +
         std::string(k_support_contact) + " and we'll help.";
}

void te_poll_until_done(const std::function<bool()>& done, const te_progress& progress) {
  if (done()) return;
  struct poll_state {
    const std::function<bool()>* done;
    const te_progress* progress;
    bool shown;
    std::chrono::steady_clock::time_point start;
    GMainLoop* loop;
  } st{&done, &progress, false, std::chrono::steady_clock::now(),
       g_main_loop_new(g_main_context_get_thread_default(), FALSE)};
  // The lambda is captureless, so unary plus turns it into the plain function pointer GSourceFunc
  // needs. All its state comes through data, which points at st on this frame.
  const auto poll = +[](gpointer data) -> gboolean {
    auto* s = static_cast<poll_state*>(data);
    if ((*s->done)()) {
      g_main_loop_quit(s->loop);
      return G_SOURCE_REMOVE;
    }
    const te_progress& p = *s->progress;
    // show is tried once the delay has passed, and only if may_show agrees or is empty. A refusal
    // is retried on later polls, and once the window is shown, each poll pulses.
    if (!s->shown && p.show && std::chrono::steady_clock::now() - s->start > k_progress_delay &&
        (!p.may_show || p.may_show())) {
      p.show();
      s->shown = true;
    }
    if (s->shown && p.pulse) p.pulse();
    return G_SOURCE_CONTINUE;
  };
  GSource* timer = g_timeout_source_new(k_poll_ms);
  g_source_set_callback(timer, poll, &st, nullptr);
  g_source_attach(timer, g_main_loop_get_context(st.loop));
  g_main_loop_run(st.loop);
  // The timer is destroyed before st goes out of scope, so the callback cannot run with a dead
  // pointer.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_loop_unref(st.loop);
  if (st.shown && progress.hide) progress.hide();
}

te_import_ui& te_import_get_ui() {
  static te_import_ui ui;
  return ui;
}

bool te_import_running() { return g_running; }

int import_te_snippets(const std::string* path_in, std::string* err, bool sync,
                       bool show_progress) {
  const te_import_ui& ui = te_import_get_ui();
  // info is silent for sync. fail shows its text only when shown is true, and always copies it to
  // err when err is given.
  const auto info = [&](const std::string& text) {
    if (!sync && ui.show_info) ui.show_info(text);
  };
  const auto fail = [&](int code, const std::string& text, bool shown) {
    if (shown && ui.show_error) ui.show_error(text);
    if (err) *err = text;
    return code;
  };
  if (g_running) return fail(TE_IMPORT_FAILED, "Another import is running.", false);
  const running_guard running;

  std::string path = path_in ? *path_in : std::string();
  if (path.empty()) {
    if (!ui.choose_file) return TE_IMPORT_OK;
    path = ui.choose_file();
    if (path.empty()) return TE_IMPORT_OK;
  }

  auto job = std::make_unique<te_import_job>();
  std::string why;
  const int read = te_import_read_file(path, &job->bytes, &why);
  // An empty file returns TE_IMPORT_EMPTY with the information message, which is not shown when
  // syncing, rather than with an error.
  if (read == TE_IMPORT_EMPTY) {
    info(te_import_no_snippets_message());
    if (err) *err = why;
    return read;
  }
  // Any file that cannot be opened or read is a failure the user hears of.
  if (read != TE_IMPORT_OK) return fail(read, why, !sync);

  job->path = path;
  job->sync = sync;
  job->in_use = identifiers_in_target(sync);
  // The thread gets a raw pointer; the unique_ptr keeps the job alive until after the join below.
  std::thread worker([j = job.get()] { te_handle_snippet_file_data_thread(*j); });
  wait_for_worker(*job, sync, show_progress);
  worker.join();
  // Checked after the join, so the worker is never left running; when the program is quitting, no
  // list is changed.
  if (ui.stopping && ui.stopping()) return fail(TE_IMPORT_FAILED, "Quillo is quitting.", false);
  if (!job->ok) return fail(TE_IMPORT_FAILED, te_import_error_message(path, job->error), true);

  te_import_result& result = job->result;
  const bool settings_file = result.kind == TE_SETTINGS_FILE;
  folder* target = nullptr;
  if (sync) {
    // On the first sync, or when there is no main list, the whole main list is replaced by a fresh
    // root. Later syncs delete only the folders flagged from_te_sync and keep the rest.
    if (!setting_does_exist(prefs_lst, "tesyncalready") ||
        !abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)) {
      abbr_free_folder_list(ABBR_MAIN_LIST);  // takes the library lock itself
      const abbr_main_list_guard lock;
      abbr_insert_folder_in_list(ABBR_MAIN_LIST, abbr_create_absolute_parent_folder(), -1);
    } else {
      // The caret menu points into the folders about to go.
      if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
      const abbr_main_list_guard lock;
      delete_folders_from_sync(*abbr_get_absolute_parent_folder(ABBR_MAIN_LIST));
      abbr_main_list_changed();
    }
    target = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  } else {
    // Replacing the editing copy is offered only for a settings file, and only once imptebef is
    // set. The first settings import sets that flag and appends without asking.
    if (settings_file && setting_does_exist(prefs_lst, "imptebef")) {
      if (ui.ask_replace && ui.ask_replace()) {
        fresh_sandbox_root();
        if (ui.sandbox_emptied) ui.sandbox_emptied();
      }
    } else if (settings_file) {
      setting_set_int(prefs_lst, "imptebef", 1);
    }
    target = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
    if (!target) target = fresh_sandbox_root();
  }

  // Preferences come only from a settings file while that mode setting is 1. Sync takes them
  // without asking; otherwise ask_yes_no must say yes, and an empty hook counts as no.
  if (settings_file && setting_get_int(prefs_lst, "textexpander_mode") == 1) {
    const bool take =
        sync ||
        (ui.ask_yes_no && ui.ask_yes_no("Import preferences from TextExpander (recommended)?"));
    if (take) {
      apply_te_settings_to_prefs(result.settings);
      if (sync) ABBR_LOCK_MAIN_LIST();
      target->te_group_kv.reset(std::make_unique<te_kv_payload>(std::move(result.settings)));
      if (sync) ABBR_UNLOCK_MAIN_LIST();
    }
  }

  // Counted before the loop below moves the folders out of result.
  const int groups = static_cast<int>(result.folders.size());
  const int snippets = count_snippets(result.folders);
  std::vector<folder*> added;
  {
    if (sync) ABBR_LOCK_MAIN_LIST();
    // Uids are given here, on the GUI thread, where the window's own new records take
    // theirs: the worker's may meet them.
    for (folder_ptr& f : result.folders) {
      f->uid = abbr_folder_get_uid();
      for (abbrev_ptr& a : f->abbrevs) a->uid = abbr_get_uid();
      added.push_back(abbr_add_subfolder_to_folder(target, std::move(f)));
    }
    if (sync) {
      abbr_main_list_changed();
      ABBR_UNLOCK_MAIN_LIST();
    }
  }
  // The import's folders may have brought the library out of TextExpander mode's shape.
  const int list = sync ? ABBR_MAIN_LIST : ABBR_SANDBOX;
  te_denestify_if_necessary(list);
  te_move_abbrevs_from_all_if_necessary(list);
  if (!sync) {
    for (folder* f : added)
      if (ui.folder_added) ui.folder_added(*f);
    if (ui.imported && !added.empty()) ui.imported();
  }
  // The root is shown opened at the next start.
  setting_set_int(gvar_lst, "expabs", 1);

  // When no folders joined, as with a settings file that yielded none, the no-snippets message is
  // shown and the call still returns TE_IMPORT_OK.
  if (added.empty())
    info(te_import_no_snippets_message());
  else
    info(te_import_report(snippets, groups));
  return TE_IMPORT_OK;
}

namespace {

gboolean import_te_snippets_idle(gpointer data) {
  // p is owned here. It is deleted once the import runs or is given up, and handed on untouched
  // when the import is rescheduled.
  auto* p = static_cast<std::string*>(data);
  // One import at a time: a file handed over while another is imported waits its turn.
  if (te_import_running()) {
    // A new 200 ms timeout takes p over. Returning REMOVE ends this source, so only one callback
    // holds p.
    g_timeout_add(200, import_te_snippets_idle, p);
    return G_SOURCE_REMOVE;
  }
  const te_import_ui& ui = te_import_get_ui();
  if (!(ui.stopping && ui.stopping())) import_te_snippets(p, nullptr, false, true);
  delete p;
  return G_SOURCE_REMOVE;
}

}  // namespace

void import_te_snippets_non_ui(const std::string& path) {
  // The path is copied to the heap because the callback runs after this call has returned.
  g_idle_add(import_te_snippets_idle, new std::string(path));
}

}  // namespace quillo
