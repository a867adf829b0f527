#pragma once
// The update check: the latest version number and change log from the product's web
// server, on demand and on a schedule, and the download of a package verified against the
// SHA-256 the server publishes beside it. Transfers use libcurl on GLib worker threads with
// verified TLS only, at most three redirects (HTTPS only), a size cap on every body and
// timeouts. Quillo never runs what it downloads: the window above hands the package to the
// desktop.
//
// Threads: updates_* on the GUI thread (a GLib main loop); the transfers on a worker.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quillo {

// The running version (the build's project version, "0.1.0").
std::string updates_running_version();
// The product's web site, offered when a check or a download fails.
inline constexpr std::string_view k_product_website = "https://quillo.app";

// Dotted numeric order: "0.10.0" is newer than "0.9.0"; a missing part counts as 0, so
// "1.0" equals "1.0.0"; after the number, the rest of a part ("1rc") is compared as text
// without regard to case. Negative, zero, positive like strcmp.
int update_compare_versions(std::string_view a, std::string_view b);

// The version in a "/version.php" body: the text between "<version>" and "</version>",
// both found without regard to case, surrounding blanks dropped, 1 to 10 printable ASCII
// characters other than < > & ". False otherwise.
bool update_parse_version_body(std::string_view body, std::string* version);

// The first 64 characters of a ".sha256" body when they are hexadecimal, in lower case;
// "" otherwise.
std::string update_parse_sha256_body(std::string_view body);

// The automatic schedule's arithmetic. Interval: check_days days (the preference's text);
// one day when that is 0 or not a positive number. Off or a check running: wait one
// interval. Less than an interval since last_check: wait what remains (never more than an
// interval, so a clock set back cannot postpone checks). Otherwise check now and wait an
// interval. Waits longer than a GLib timer holds are cut to that.
struct update_schedule {
  bool check_now = false;
  std::uint32_t wait_ms = 0;
};
update_schedule update_compute_schedule(std::string_view check_days, bool uc_check, bool running,
                                        std::time_t last_check, std::time_t now);

// The version request's limit: at most max_requests in window_seconds; the count starts
// again when more than window_seconds passed since the previous request.
class update_rate_limiter {
 public:
  // True (and counted) when a request may go out at now (seconds of a monotonic clock).
  bool try_request(std::int64_t now, int max_requests, int window_seconds);

 private:
  std::int64_t last_ = 0;
  int count_ = 0;
  bool any_ = false;
};

// Network settings; tests point them at their own server and shorten the timeouts.
struct update_net_options {
  std::string ca_file;  // "" trusts the system's authorities
  long connect_timeout_ms = 15000;
  long text_timeout_ms = 30000;   // whole transfer of a version, change log, checksum
  long stall_timeout_ms = 60000;  // a download that moves no byte this long ends
};
update_net_options& update_get_net_options();

// The server's address: the preference update_base_url when set, else the build's
// QUILLO_UPDATE_BASE_URL; without a trailing slash. The preference update_ca_file, when set,
// is an authority file trusted instead of the system's.
std::string updates_base_url();

inline constexpr std::size_t k_update_version_cap = 4u << 10;
inline constexpr std::size_t k_update_changelog_cap = 256u << 10;
inline constexpr std::size_t k_update_package_cap = 200u << 20;

inline constexpr std::string_view k_update_too_quickly =
    "You are checking for updates too quickly. Please try again in a few minutes!";
inline constexpr std::string_view k_update_no_network = "Unable to initialize network.";
std::string update_unexpected_string_message();

// One version request through the shared rate limiter (max_requests per window_seconds; a
// refused request never reaches the network). Success: the version, *success true, and the
// change log ("/changelog.txt" beside url, one trailing line feed dropped; "" when it could
// not be had) in *changelog. Failure: the message.
std::string update_checker_check_for_updates(const std::string& url, int max_requests,
                                             int window_seconds, bool* success,
                                             std::string* changelog);
// Tests start each case with a fresh limit.
void update_checker_reset_rate_limit();

// GET of a text of at most max_bytes; false with the message in err.
bool download_text_file(const std::string& url, std::string* text,
                        std::size_t max_bytes = k_update_changelog_cap, std::string* err = nullptr);

// Downloads url into target through target + ".part", checked against the SHA-256 at
// url + ".sha256" before it takes the name target. A mismatch deletes the download. progress
// (worker thread) gets bytes received and expected (0 unknown) on every third write; false
// from it stops the download.
using update_progress = std::function<bool(std::uint64_t now, std::uint64_t total)>;
bool update_download_verified(const std::string& url, const std::string& target,
                              const update_progress& progress, std::string* err,
                              std::size_t max_bytes = k_update_package_cap);

// The package for this system: "/quillo_amd64.deb", or "/quillo-portable.tar.gz" portable.
std::string update_package_path(bool portable);

// What a finished check shows, decided without a display. mode 1: the user asked (always
// reported); mode 0: automatic (reported only when newer than the running version and not
// the version reported last time, and then the window opens first; failures silent); other
// modes report as mode 1 does into a window that may not be there.
struct update_report {
  bool report = false;
  bool open_window_first = false;
  bool update_available = false;
  std::string markup;
};
update_report update_decide_report(int mode, bool silent, bool success, const std::string& text,
                                   const std::string& running, const std::string& last_version);

// What the program above provides.
struct update_hooks {
  std::function<bool()> main_window_has_focus;
  std::function<void()> show_window;
  std::function<void(const std::string& markup, bool update_available,
                     const std::string& changelog)>
      got_result;
};
void updates_set_hooks(update_hooks hooks);

// mode 0 arms the automatic schedule; mode 1 opens the window and checks; other modes
// check without the window. silent: a failure is not reported.
void updates_check_for_updates(int mode, bool silent);
// The schedule's timer: with automatic checks on and the main window focused it checks
// (arming a fresh timer) and ends; otherwise it stays armed.
bool updates_timeout_update_check();
bool updates_check_running();
std::time_t updates_get_last_update_check_time();
void updates_set_last_update_check_time(std::time_t seconds);

}  // namespace quillo
