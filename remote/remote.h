#pragma once
// Read-only remote folders: folders whose whole content comes from an abbreviation file,
// a TextExpander file or an HTTPS address, refreshed on a schedule. Sources are read on
// worker threads into detached folders; the GUI thread swaps them into both library copies.
//
// Threads: everything here runs on the GUI thread unless it says otherwise.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "abbr/abbr.h"

namespace quillo {

enum ro_update_freq : int {
  RO_FREQ_NEVER = 0,
  RO_FREQ_DAILY = 1,
  RO_FREQ_WEEKLY = 2,
  RO_FREQ_MONTHLY = 3,
  RO_FREQ_IMMEDIATELY = 4,
};

// The interval test of the schedule, on seconds since the epoch: due when now and the last
// check differ by a whole day, week or 30 days, in either direction (a clock set back by
// more than the interval makes it due). Never and Immediately have no interval: false.
bool ro_interval_due(int freq, std::time_t now, std::time_t last_checked);

// Loads a source file into a new, detached folder of the given kind and frequency. Any
// thread. flatten merges nested folders into one (TextExpander mode). null with err set.
folder_ptr ro_get_folder_from_file(const std::string& path, int kind, int freq, std::string* err,
                                   bool flatten = false);

// The folder editor's "_Update Now": a refresh at the next check, whatever the schedule.
void ro_add_uid_to_manual_update_list(std::uint32_t uid);
bool ro_uid_in_manual_update_list(std::uint32_t uid);

// The schedule test for a folder of the main list; checked is set when an interval came
// due (its last check was then moved to now in both copies).
bool ro_folder_needs_to_be_updated(folder& f, bool* checked);

// Refreshes one remote folder of the main list from its source on a worker thread, serving
// the main loop meanwhile; the folder is looked up by uid again afterwards. 1 when it was
// replaced (or there was nothing to do), 0 on failure: the old content stays, the failure
// is recorded and the same unchanged source is not retried.
int ro_folder_needs_updating(std::uint32_t uid);

// The timer's step: every remote folder of the main list is tested and refreshed as due.
struct ro_check_result {
  bool any_due = false;       // an interval came due or a refresh ran: the library is saved
  bool any_replaced = false;  // at least one folder took new content: a backup is made too
};
ro_check_result ro_check_remote_folders();

// Adds a new remote folder loaded from path under the editing copy's root (the worker
// reads it while the main loop is served). False with err set; nothing is added then.
bool ro_add_folder(const std::string& path, int kind, int freq, std::string* err);

// "Last updated:" of the folder editor: "Never" without a time (null or empty), otherwise
// "on 3/5/2024 (Today) at 2:07:09 PM"; today is the local date and time now.
std::string abbr_time_to_last_updated_string(const abbrtime* t, const abbrtime& today);

// Fetching an HTTPS source. TLS is always verified; a response larger than max_bytes or
// slower than timeout_seconds fails.
struct ro_fetch_options {
  std::string ca_file;  // empty: the system's authorities
  long timeout_seconds = 30;
  std::size_t max_bytes = 32u << 20;
  std::string etag;               // sent as If-None-Match when not empty
  std::time_t last_modified = 0;  // sent as If-Modified-Since when not 0
};
struct ro_fetch_result {
  enum status { fetched, not_modified, failed } what = failed;
  std::string body;
  std::string etag;
  std::time_t last_modified = 0;
  std::string error;
};
// Any thread.
ro_fetch_result ro_fetch_url(const std::string& url, const ro_fetch_options& opts);

// What the refresh asks of the layers above it. Unset hooks do nothing.
struct ro_hooks {
  std::function<std::time_t()> now;  // the clock; unset: time(nullptr)
  std::function<bool()> te_mode_on;
  // The editing copy's folder uid is about to be replaced or was replaced: the window drops
  // and then re-reads what it shows of it.
  std::function<void(std::uint32_t uid)> before_sandbox_replace;
  std::function<void(std::uint32_t uid)> after_sandbox_replace;
  // A refresh of the folder starts (true) or ends (false): the folder editor's state.
  std::function<void(std::uint32_t uid, bool updating)> folder_updating;
  // True while the window holds records of the editing copy in a dialog: the check waits
  // for the next tick rather than free them underneath it.
  std::function<bool()> defer_refresh;
  // Certificate authorities for HTTPS sources (tests); empty: the system's.
  std::string ca_file;
};
ro_hooks& ro_get_hooks();

}  // namespace quillo
