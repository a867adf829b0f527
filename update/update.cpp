/*
 * Decides and fetches everything the update check needs: comparing versions, reading the server's
 * answers, the automatic schedule, a rate limit, and a package download checked against its
 * published checksum. update_checker_check_for_updates asks the shared limiter, fetches
 * version.php, parses the version, then fetches changelog.txt from the same folder; a missing
 * change log does not fail the check. update_download_verified fetches the checksum first, then
 * writes the package to a .part file while hashing it, and renames it only when they match.
 * update_decide_report turns a check's outcome into the window's markup. Check threads share the
 * limiter through g_limit_lock.
 */
#include "update/update.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "prefs/prefs.h"
#include "update/net_p.h"
#include "util/version.h"

namespace quillo {

using update_detail::get_request;
using update_detail::https_get;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::string escape(const std::string& s) {
  gchar* e = g_markup_escape_text(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = e;
  g_free(e);
  return out;
}

// The leading number of a version part and what follows it.
void split_part(std::string_view part, std::uint64_t* number, std::string_view* rest) {
  std::size_t i = 0;
  *number = 0;
  while (i < part.size() && g_ascii_isdigit(part[i])) {
    // Once the number nears the maximum, further digits are still consumed but no longer added, so
    // a long digit run keeps a capped value instead of wrapping.
    if (*number < std::numeric_limits<std::uint64_t>::max() / 10 - 9)
      *number = *number * 10 + static_cast<std::uint64_t>(part[i] - '0');
    ++i;
  }
  *rest = part.substr(i);
}

}  // namespace

std::string updates_running_version() { return std::string(quillo_version()); }

// Compares dot-separated parts in pairs: the leading number numerically, then the rest
// case-insensitively. A missing part counts as 0 with no rest. Examples: "1.10" against "1.9"
// gives 1, "1.0" against "1" gives 0, "2.0b" against "2.0" gives 1 because "b" sorts after the
// empty rest.
int update_compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const std::size_t da = a.find('.'), db = b.find('.');
    const std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    // With no dot left that side becomes empty, so the loop ends once both sides are used up.
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    std::uint64_t na = 0, nb = 0;
    std::string_view ra, rb;
    split_part(pa, &na, &ra);
    split_part(pb, &nb, &rb);
    if (na != nb) return na < nb ? -1 : 1;
    const int c = lower(ra).compare(lower(rb));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

bool update_parse_version_body(std::string_view body, std::string* version) {
  // The tags are searched in a lowered copy but the value is cut from body; the offsets agree
  // because ASCII lowering keeps the length.
  const std::string low = lower(body);
  const std::size_t open = low.find("<version>");
  if (open == std::string::npos) return false;
  // 9 is the length of "<version>".
  const std::size_t start = open + 9;
  const std::size_t close = low.find("</version>", start);
  if (close == std::string::npos) return false;
  std::string_view v = body.substr(start, close - start);
  while (!v.empty() && g_ascii_isspace(v.front())) v.remove_prefix(1);
  while (!v.empty() && g_ascii_isspace(v.back())) v.remove_suffix(1);
  // After trimming, the version must be 1 to 10 characters.
  if (v.empty() || v.size() > 10) return false;
  // Shown in the window and stored in the preferences: printable ASCII only.
  for (char c : v)
    if (!g_ascii_isgraph(c) || c == '<' || c == '>' || c == '&' || c == '"') return false;
  *version = std::string(v);
  return true;
}

// Only the first 64 characters are read, so anything after the hex sum is ignored; an empty result
// means the body is not usable.
std::string update_parse_sha256_body(std::string_view body) {
  if (body.size() < 64) return {};
  std::string out = lower(body.substr(0, 64));
  for (char c : out)
    if (!g_ascii_isxdigit(c)) return {};
  return out;
}

// A day count that is not a positive number becomes 1. Example: 7 days with the last check 2 days
// ago gives an interval of 604,800,000 ms, 172,800 s elapsed, and a wait of 432,000,000 ms.
update_schedule update_compute_schedule(std::string_view check_days, bool uc_check, bool running,
                                        std::time_t last_check, std::time_t now) {
  const std::string days_text(check_days);
  long long days = std::strtoll(days_text.c_str(), nullptr, 10);
  if (days <= 0) days = 1;
  days = std::min<long long>(days, 100000);  // keeps the milliseconds far from overflow
  const long long interval_ms = days * 86400000LL;
  const auto cap = [](long long ms) {
    // The wait is capped to 32 bits because it goes to g_timeout_add; 100,000 days would otherwise
    // be 8.64e12 ms.
    return static_cast<std::uint32_t>(
        std::min<long long>(ms, std::numeric_limits<std::uint32_t>::max()));
  };
  if (!uc_check || running) return {false, cap(interval_ms)};
  const long long elapsed = static_cast<long long>(now) - static_cast<long long>(last_check);
  // A clock set back before the last check waits a full interval rather than checking.
  if (elapsed < 0) return {false, cap(interval_ms)};
  if (elapsed * 1000 < interval_ms) return {false, cap(interval_ms - elapsed * 1000)};
  return {true, cap(interval_ms)};
}

// The count resets only when more than window_seconds have passed since the last granted request;
// refused requests do not move last_. With 5 and 120, a sixth request within two minutes of the
// fifth is refused.
bool update_rate_limiter::try_request(std::int64_t now, int max_requests, int window_seconds) {
  if (any_ && now - last_ > window_seconds) count_ = 0;
  if (count_ >= max_requests) return false;
  last_ = now;
  any_ = true;
  ++count_;
  return true;
}

update_net_options& update_get_net_options() {
  static update_net_options o;
  return o;
}

std::string updates_base_url() {
  std::string base = setting_get(prefs_lst, "update_base_url");
  if (base.empty()) base = QUILLO_UPDATE_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string update_unexpected_string_message() {
  return "Unexpected string returned when checking for the latest version. Please try again "
         "later, or visit " +
         std::string(k_product_website) + " to download the latest version manually.";
}

// The authority file of the preference applies to every transfer of the check.
update_net_options update_detail::effective_options() {
  update_net_options o = update_get_net_options();
  const std::string ca = setting_get(prefs_lst, "update_ca_file");
  // The preference's authority file replaces the default only when it is set.
  if (!ca.empty()) o.ca_file = ca;
  return o;
}

namespace {

std::mutex g_limit_lock;
update_rate_limiter g_limiter;

bool get_text(const std::string& url, std::size_t cap, std::string* text, std::string* err) {
  text->clear();
  get_request req;
  req.url = url;
  req.max_bytes = cap;
  req.total_timeout_ms = update_get_net_options().text_timeout_ms;
  req.body = [text](const char* d, std::size_t n, std::uint64_t) {
    text->append(d, n);
    return true;
  };
  std::string e;
  if (https_get(req, &e)) return true;
  // The partial body is cleared on failure, so callers never see half a text.
  text->clear();
  if (err) *err = e;
  return false;
}

}  // namespace

void update_checker_reset_rate_limit() {
  std::lock_guard<std::mutex> g(g_limit_lock);
  g_limiter = update_rate_limiter();
}

bool download_text_file(const std::string& url, std::string* text, std::size_t max_bytes,
                        std::string* err) {
  return get_text(url, max_bytes, text, err);
}

std::string update_checker_check_for_updates(const std::string& url, int max_requests,
                                             int window_seconds, bool* success,
                                             std::string* changelog) {
  *success = false;
  changelog->clear();
  {
    std::lock_guard<std::mutex> g(g_limit_lock);
    // Monotonic seconds keep the limit unaffected by changes to the wall clock.
    if (!g_limiter.try_request(g_get_monotonic_time() / G_USEC_PER_SEC, max_requests,
                               window_seconds))
      return std::string(k_update_too_quickly);
  }
  std::string body, err;
  if (!get_text(url, k_update_version_cap, &body, &err)) return err;
  std::string version;
  if (!update_parse_version_body(body, &version)) return update_unexpected_string_message();
  // The change log sits beside the version file: base/version.php gives base/changelog.txt.
  const std::size_t slash = url.rfind('/');
  const std::string log_url =
      (slash == std::string::npos ? url : url.substr(0, slash)) + "/changelog.txt";
  // A failed change log download leaves it empty and the check still succeeds; one trailing
  // newline is dropped.
  if (download_text_file(log_url, changelog, k_update_changelog_cap) && !changelog->empty() &&
      changelog->back() == '\n')
    changelog->pop_back();
  *success = true;
  return version;
}

std::string update_package_path(bool portable) {
  return portable ? "/quillo-portable.tar.gz" : "/quillo_amd64.deb";
}

bool update_download_verified(const std::string& url, const std::string& target,
                              const update_progress& progress, std::string* err,
                              std::size_t max_bytes) {
  std::string sum_body, e;
  if (!get_text(url + ".sha256", k_update_version_cap, &sum_body, &e)) {
    *err = "The checksum of the update could not be downloaded: " + e;
    return false;
  }
  const std::string expected = update_parse_sha256_body(sum_body);
  if (expected.empty()) {
    *err = "The server's checksum of the update is not a SHA-256 checksum.";
    return false;
  }
  // Writing to .part and renaming at the end means target only ever receives a file whose checksum
  // matched.
  const std::string part = target + ".part";
  FILE* f = g_fopen(part.c_str(), "wb");
  if (!f) {
    *err = "Unable to write '" + part + "': " + g_strerror(errno) + ".";
    return false;
  }
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  unsigned writes = 0;
  std::uint64_t got = 0;
  bool write_failed = false, cancelled = false;
  get_request req;
  req.url = url;
  req.max_bytes = max_bytes;
  req.body = [&](const char* d, std::size_t n, std::uint64_t total) {
    if (std::fwrite(d, 1, n, f) != n) {
      write_failed = true;
      return false;
    }
    g_checksum_update(sum, reinterpret_cast<const guchar*>(d), static_cast<gssize>(n));
    got += n;
    // Progress is reported every third piece; a false answer cancels the transfer.
    if (progress && ++writes % 3 == 0 && !progress(got, total)) {
      cancelled = true;
      return false;
    }
    return true;
  };
  bool ok = https_get(req, &e);
  // Closing flushes buffered data, so a close failure counts as a failed write.
  if (std::fclose(f) != 0) write_failed = true;
  const std::string actual = g_checksum_get_string(sum);
  g_checksum_free(sum);
  if (write_failed) {
    ok = false;
    e = "Unable to write '" + part + "'.";
  } else if (cancelled) {
    ok = false;
    e = "The download was cancelled.";
  }
  // The checksum is compared only after a complete transfer; both sides are lowercase hex.
  if (ok && actual != expected) {
    ok = false;
    e = "The downloaded update does not match the SHA-256 checksum published with it, so it "
        "was deleted.";
  }
  if (ok && g_rename(part.c_str(), target.c_str()) != 0) {
    ok = false;
    e = "Unable to move the download to '" + target + "': " + g_strerror(errno) + ".";
  }
  if (!ok) {
    // Every failure deletes the partial file.
    g_remove(part.c_str());
    *err = e;
  }
  return ok;
}

update_report update_decide_report(int mode, bool silent, bool success, const std::string& text,
                                   const std::string& running, const std::string& last_version) {
  update_report r;
  if (!success) {
    // Failures of automatic or silent checks are never reported.
    if (mode == 0 || silent) return r;
    r.report = true;
    r.markup =
        "<span foreground=\"red\"><b>I'm sorry, but there was an issue when checking for "
        "updates: " +
        escape(text) + "</b></span>";
    return r;
  }
  const bool newer = update_compare_versions(running, text) < 0;
  // An automatic check reports only a newer version that differs from the version stored by the
  // previous successful check, so each release is announced once; it also opens the window first.
  if (mode == 0 && (!newer || text == last_version)) return r;
  r.report = true;
  r.open_window_first = mode == 0;
  r.update_available = newer;
  r.markup = newer ? "<span foreground=\"#3ad2fc\"><b>A new update (version " + escape(text) +
                         ") is available! You are currently using version " + escape(running) +
                         ".</b></span>"
                   : "<span foreground=\"#3ad2fc\">There are no new updates available at this "
                     "time. Feel free to check again real soon now though, y'hear?</span>";
  return r;
}

}  // namespace quillo
