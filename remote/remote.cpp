#include "remote/remote.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "abbr/abbr_file.h"
#include "te/plist.h"
#include "te/te_import.h"
#include "te/textexpander.h"
#include "util/hook_msg.h"

namespace quillo {

namespace {

std::mutex g_manual_mutex;
std::vector<std::uint32_t> g_manual_update_list;

// ETags of URL sources, by address: the folder records have no field for one, and a lost
// tag only costs one full download.
std::mutex g_etag_mutex;
std::map<std::string, std::string>& url_etags() {
  static std::map<std::string, std::string> tags;
  return tags;
}

std::time_t now() {
  const auto& clock = ro_get_hooks().now;
  return clock ? clock() : std::time(nullptr);
}

bool is_read_only(const folder& f) {
  return f.kind == FOLDER_REMOTE_FILE || f.kind == FOLDER_REMOTE_URL;
}

// The source's last-write time as the folder records keep it; a source that cannot be
// looked at reads as the empty time, so that its failure is recorded once and the next
// attempt waits until it is there again.
abbrtime source_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return abbrtime{};
  return abbrtime_from_epoch_seconds(st.st_mtime);
}

std::string base_name_without_extension(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = base;
  g_free(base);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

void set_kind_everywhere(folder& f, int kind) {
  f.kind = static_cast<std::uint8_t>(kind);
  for (auto& sub : f.subfolders) set_kind_everywhere(*sub, kind);
}

// Moves every abbreviation of the tree below f into f and drops the subfolders.
void flatten_into(folder& f, folder& from) {
  for (auto& sub : from.subfolders) {
    flatten_into(f, *sub);
    while (!sub->abbrevs.empty()) {
      abbrev_ptr a = std::move(sub->abbrevs.front());
      sub->abbrevs.pop_front();
      a->parent = &f;
      f.abbrevs.push_back(std::move(a));
    }
  }
}

void flatten(folder& f) {
  flatten_into(f, f);
  f.subfolders.clear();
}

folder_ptr load_te_source(const std::string& path, const std::string& display_name,
                          std::string* err) {
  te_import_result r;
  std::string why;
  const int rc = import_te_snippets_get_folder_lst(path, nullptr, &r, &why);
  if (rc != 0) {
    if (err) *err = rc == 2 ? "The file does not exist." : rc == 3 ? "The file is empty." : why;
    return nullptr;
  }
  auto out = std::make_unique<folder>();
  out->uid = abbr_folder_get_uid();
  if (r.folders.size() == 1)
    out->name = r.folders.front()->name.empty() ? "(Untitled)" : r.folders.front()->name;
  else if (r.folders.empty())
    out->name = "(Untitled)";
  else
    out->name = display_name;
  for (auto& group : r.folders) {
    flatten(*group);
    while (!group->abbrevs.empty()) {
      abbrev_ptr a = std::move(group->abbrevs.front());
      group->abbrevs.pop_front();
      a->parent = out.get();
      out->abbrevs.push_back(std::move(a));
    }
  }
  return out;
}

folder_ptr load_source(const std::string& path, const std::string& display_name, int kind, int freq,
                       const std::string& source, bool flatten_tree, std::string* err) {
  // The time is taken before the content: a write in between is seen at the next check.
  const abbrtime mtime = source_mtime(path);
  folder_ptr f;
  if (is_te_file_based_on_header(path, nullptr)) {
    f = load_te_source(path, display_name, err);
  } else {
    bool whole_library = false;
    f = abbr_load_abbreviations_from_file(path, 0, &whole_library, err);
    // A whole library's root is "Everything", like the user's own: the file's name tells
    // the two apart.
    if (f && (f->name.empty() || whole_library)) f->name = display_name;
    if (f && flatten_tree && !f->subfolders.empty()) flatten(*f);
  }
  if (!f) return nullptr;
  f->parent = nullptr;
  f->update_freq = freq;
  f->source = source;
  f->last_update = f->last_checked = abbrtime_from_epoch_seconds(now());
  f->last_modified = mtime;
  f->last_update_failed = 0;
  set_kind_everywhere(*f, kind);
  return f;
}

// Downloads a URL source into a temporary file and loads that. last_modified carries the
// server's time in and out; an unchanged source (304) gives null without an error.
folder_ptr load_url_source(const std::string& url, int freq, bool flatten_tree,
                           abbrtime* last_modified, std::string* err) {
  ro_fetch_options opts;
  opts.ca_file = ro_get_hooks().ca_file;
  {
    std::lock_guard lock(g_etag_mutex);
    const auto it = url_etags().find(url);
    if (it != url_etags().end()) opts.etag = it->second;
  }
  if (last_modified && *last_modified != abbrtime{})
    opts.last_modified = abbr_time_to_epoch_seconds(last_modified);
  ro_fetch_result r = ro_fetch_url(url, opts);
  if (r.what == ro_fetch_result::failed) {
    if (err) *err = r.error;
    return nullptr;
  }
  if (r.what == ro_fetch_result::not_modified) return nullptr;
  gchar* tmp = nullptr;
  GError* gerr = nullptr;
  const int fd = g_file_open_tmp("quillo-remote-XXXXXX", &tmp, &gerr);
  if (fd < 0) {
    if (err) *err = gerr ? gerr->message : "No temporary file could be made.";
    if (gerr) g_error_free(gerr);
    return nullptr;
  }
  close(fd);
  folder_ptr f;
  if (g_file_set_contents(tmp, r.body.data(), static_cast<gssize>(r.body.size()), &gerr)) {
    gchar* base = g_path_get_basename(url.c_str());
    std::string name = base_name_without_extension(base);
    g_free(base);
    f = load_source(tmp, name.empty() ? url : name, FOLDER_REMOTE_URL, freq, url, flatten_tree,
                    err);
  } else {
    if (err) *err = gerr->message;
    g_error_free(gerr);
  }
  g_unlink(tmp);
  g_free(tmp);
  if (f) {
    f->last_modified = r.last_modified ? abbrtime_from_epoch_seconds(r.last_modified) : abbrtime{};
    std::lock_guard lock(g_etag_mutex);
    if (!r.etag.empty()) url_etags()[url] = r.etag;
  }
  return f;
}

// One load on a worker thread. The done flag is the only state both threads touch until
// the join.
struct ro_job {
  std::string path;
  int kind = FOLDER_REMOTE_FILE;
  int freq = RO_FREQ_NEVER;
  bool flatten = false;
  abbrtime last_modified;  // URL sources: the server's time of the copy we have
  std::atomic<bool> done{false};
  folder_ptr result;
  std::string error;
};

void ro_update_folder(ro_job& job) {
  if (job.kind == FOLDER_REMOTE_URL)
    job.result = load_url_source(job.path, job.freq, job.flatten, &job.last_modified, &job.error);
  else
    job.result = ro_get_folder_from_file(job.path, job.kind, job.freq, &job.error, job.flatten);
  job.done = true;
  g_main_context_wakeup(nullptr);
}

// Runs the job on its own thread and serves the main loop until it is done, so the window
// keeps drawing and answering.
void run_job(ro_job& job) {
  std::thread worker(ro_update_folder, std::ref(job));
  while (!job.done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
}

bool te_mode() {
  const auto& on = ro_get_hooks().te_mode_on;
  return on && on();
}

void te_modified(folder& f) {
  if (const auto& modified = abbr_get_hooks().te_folder_modified) modified(f);
}

// Replaces the folder with this uid in list i by a copy of fresh (or fresh itself when take
// is set), in the same place of the same parent. False when the list has no such folder.
bool swap_in(int i, std::uint32_t uid, folder_ptr& fresh, bool take) {
  folder* old = abbr_folder_from_uid(i, uid);
  if (!old || !old->parent) return false;
  folder* parent = old->parent;
  auto it = std::find_if(parent->subfolders.begin(), parent->subfolders.end(),
                         [old](const folder_ptr& p) { return p.get() == old; });
  if (it == parent->subfolders.end()) return false;
  folder_ptr replacement = take ? std::move(fresh) : abbr_duplicate_folder(*fresh, parent);
  replacement->parent = parent;
  // The tree below keeps its parent links through the move.
  te_modified(*replacement);
  *it = std::move(replacement);
  return true;
}

void record_failure(folder& f, const abbrtime& mtime, const abbrtime& when) {
  f.last_update = f.last_checked = when;
  f.last_modified = mtime;
  f.last_update_failed = 1;
  f.updating = 0;
  te_modified(f);
}

// The editing copy's folder carries the mark the window shows while its refresh runs.
void updating(std::uint32_t uid, bool on) {
  if (folder* copy = abbr_folder_from_uid(ABBR_SANDBOX, uid)) copy->updating = on ? 1 : 0;
  if (const auto& hook = ro_get_hooks().folder_updating) hook(uid, on);
}

bool g_busy = false;  // a refresh serves the main loop, where the timer may tick again

}  // namespace

ro_hooks& ro_get_hooks() {
  static ro_hooks hooks;
  return hooks;
}

std::string abbr_time_to_last_updated_string(const abbrtime* t, const abbrtime& today) {
  if (!t || t->year == 0) return "Never";
  const auto day_number = [](const abbrtime& x) {
    GDate* d = g_date_new_dmy(static_cast<GDateDay>(x.day), static_cast<GDateMonth>(x.month),
                              static_cast<GDateYear>(x.year));
    const long n = g_date_valid(d) ? static_cast<long>(g_date_get_julian(d)) : -1;
    g_date_free(d);
    return n;
  };
  char buf[96];
  std::string out;
  std::snprintf(buf, sizeof buf, "on %d/%d/%d ", t->month, t->day, t->year);
  out = buf;
  const long n = day_number(*t), n_today = day_number(today);
  if (n >= 0 && n == n_today)
    out += "(Today) ";
  else if (n >= 0 && n + 1 == n_today)
    out += "(Yesterday) ";
  const int h12 = t->hour % 12 == 0 ? 12 : t->hour % 12;
  std::snprintf(buf, sizeof buf, "at %d:%.2d:%.2d %s", h12, t->minute, t->second,
                t->hour < 12 ? "AM" : "PM");
  return out + buf;
}

bool ro_interval_due(int freq, std::time_t now_s, std::time_t last_checked) {
  std::time_t limit = 0;
  switch (freq) {
    case RO_FREQ_DAILY:
      limit = 86399;
      break;
    case RO_FREQ_WEEKLY:
      limit = 604799;
      break;
    case RO_FREQ_MONTHLY:
      limit = 2591999;
      break;
    default:
      return false;
  }
  const std::time_t diff = now_s > last_checked ? now_s - last_checked : last_checked - now_s;
  return diff > limit;
}

folder_ptr ro_get_folder_from_file(const std::string& path, int kind, int freq, std::string* err,
                                   bool flatten_tree) {
  return load_source(path, base_name_without_extension(path), kind, freq, path, flatten_tree, err);
}

void ro_add_uid_to_manual_update_list(std::uint32_t uid) {
  std::lock_guard lock(g_manual_mutex);
  if (std::find(g_manual_update_list.begin(), g_manual_update_list.end(), uid) ==
      g_manual_update_list.end())
    g_manual_update_list.push_back(uid);
}

bool ro_uid_in_manual_update_list(std::uint32_t uid) {
  std::lock_guard lock(g_manual_mutex);
  return std::find(g_manual_update_list.begin(), g_manual_update_list.end(), uid) !=
         g_manual_update_list.end();
}

bool ro_folder_needs_to_be_updated(folder& f, bool* checked) {
  if (!is_read_only(f) || f.source.empty()) return false;
  {
    std::lock_guard lock(g_manual_mutex);
    auto it = std::find(g_manual_update_list.begin(), g_manual_update_list.end(), f.uid);
    if (it != g_manual_update_list.end()) {
      g_manual_update_list.erase(it);
      return true;
    }
  }
  if (f.update_freq == RO_FREQ_NEVER) return false;
  const std::time_t t = now();
  if (f.update_freq != RO_FREQ_IMMEDIATELY) {
    if (!ro_interval_due(f.update_freq, t, abbr_time_to_epoch_seconds(&f.last_checked)))
      return false;
    if (checked) *checked = true;
    const abbrtime when = abbrtime_from_epoch_seconds(t);
    {
      abbr_main_list_guard guard;
      f.last_checked = when;
    }
    if (folder* copy = abbr_folder_from_uid(ABBR_SANDBOX, f.uid)) copy->last_checked = when;
    te_modified(f);
  }
  // A URL is asked again at each due interval; the server answers cheaply when unchanged.
  if (f.kind == FOLDER_REMOTE_URL) return f.update_freq != RO_FREQ_IMMEDIATELY;
  return source_mtime(f.source) != f.last_modified;
}

int ro_folder_needs_updating(std::uint32_t uid) {
  folder* f = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  if (!f || !is_read_only(*f) || f->source.empty()) return 1;
  ro_job job;
  job.path = f->source;
  job.kind = f->kind;
  job.freq = f->update_freq;
  job.flatten = te_mode();
  job.last_modified = f->last_modified;
  updating(uid, true);
  g_busy = true;
  run_job(job);
  g_busy = false;

  // The main loop ran meanwhile: the folder may have been replaced or deleted.
  f = abbr_folder_from_uid(ABBR_MAIN_LIST, uid);
  int result = 1;
  if (!f) {
    result = 0;
  } else if (job.result) {
    folder_ptr fresh = std::move(job.result);
    fresh->uid = uid;
    fresh->disabled = f->disabled;
    fresh->acm_hotkey = f->acm_hotkey;
    fresh->acm_hotkey_enabled = f->acm_hotkey_enabled;
    if (fresh->disabled) abbr_set_folder_enabled(fresh.get(), false, true);
    const auto& before = ro_get_hooks().before_sandbox_replace;
    if (before) before(uid);
    const bool in_sandbox = swap_in(ABBR_SANDBOX, uid, fresh, false);
    if (const auto& destroy_menu = abbr_get_hooks().destroy_popup_menu) destroy_menu();
    {
      abbr_main_list_guard guard;
      swap_in(ABBR_MAIN_LIST, uid, fresh, true);
      abbr_main_list_changed();
    }
    if (const auto& tell = abbr_get_hooks().tell_hook_thread) tell(HOOK_MSG_ADJUST_BUFFER);
    if (in_sandbox)
      if (const auto& after = ro_get_hooks().after_sandbox_replace) after(uid);
  } else if (!job.error.empty()) {
    const abbrtime when = abbrtime_from_epoch_seconds(now());
    const abbrtime mtime =
        f->kind == FOLDER_REMOTE_URL ? f->last_modified : source_mtime(f->source);
    {
      abbr_main_list_guard guard;
      record_failure(*f, mtime, when);
    }
    if (folder* copy = abbr_folder_from_uid(ABBR_SANDBOX, uid)) record_failure(*copy, mtime, when);
    result = 0;
  } else if (f->kind == FOLDER_REMOTE_URL) {
    // Not modified on the server: a successful check.
    const abbrtime when = abbrtime_from_epoch_seconds(now());
    for (folder* x : {f, abbr_folder_from_uid(ABBR_SANDBOX, uid)}) {
      if (!x) continue;
      abbr_main_list_guard guard;
      x->last_update = when;
      x->last_update_failed = 0;
    }
  }
  updating(uid, false);
  return result;
}

ro_check_result ro_check_remote_folders() {
  ro_check_result out;
  if (g_busy) return out;
  if (const auto& defer = ro_get_hooks().defer_refresh; defer && defer()) return out;
  std::vector<folder*> all;
  abbr_get_all_folders_and_abbrevs_from_folder_list(ABBR_MAIN_LIST, &all, nullptr);
  std::vector<std::uint32_t> due;
  for (folder* f : all) {
    if (!is_read_only(*f) || f->source.empty()) continue;
    bool checked = false;
    if (ro_folder_needs_to_be_updated(*f, &checked)) due.push_back(f->uid);
    if (checked) out.any_due = true;
  }
  for (const std::uint32_t uid : due) {
    out.any_due = true;
    if (ro_folder_needs_updating(uid) == 1) out.any_replaced = true;
  }
  return out;
}

bool ro_add_folder(const std::string& path, int kind, int freq, std::string* err) {
  ro_job job;
  job.path = path;
  job.kind = kind;
  job.freq = freq;
  job.flatten = te_mode();
  g_busy = true;
  run_job(job);
  g_busy = false;
  if (!job.result) {
    if (err) *err = job.error.empty() ? "The source holds nothing new." : job.error;
    return false;
  }
  folder* root = abbr_get_absolute_parent_folder(ABBR_SANDBOX);
  if (!root) {
    if (err) *err = "The library has no root folder.";
    return false;
  }
  if (root->disabled) abbr_set_folder_enabled(job.result.get(), false, true);
  folder* added = abbr_add_subfolder_to_folder(root, std::move(job.result));
  te_modified(*added);
  return true;
}

}  // namespace quillo
