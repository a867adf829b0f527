// What is downloaded here may be a library the program loads or a package the user installs,
// so who sent it matters: verification is never switched off, redirects stay on HTTPS, and
// the cap and the timeouts keep a broken or hostile server from filling the memory or the
// disk or hanging the worker.
#include "util/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace quillo {

namespace {

// Shared with both callbacks through the user pointer: got totals the body bytes passed on, and
// the flags tell the cap apart from a stop request, which libcurl reports alike as a write error.
struct transfer {
  const https_request* req;
  CURL* curl;
  std::size_t got = 0;
  bool too_big = false;
  bool stopped = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t len = size * n;
  // Checked on the running total before counting: with max_bytes 1000, 900 bytes received and a
  // 200-byte piece, the transfer ends and none of that piece reaches the body callback.
  if (t->got + len > t->req->max_bytes) {
    t->too_big = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->got += len;
  curl_off_t total = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  if (t->req->body && !t->req->body(data, len, total > 0 ? static_cast<std::uint64_t>(total) : 0)) {
    t->stopped = true;
    return 0;
  }
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t len = size * n;
  if (t->req->header) t->req->header(std::string_view(data, len));
  return len;
}

}  // namespace

https_response https_get(const https_request& req) {
  static std::once_flag once;
  // libcurl's global setup is not thread-safe and must come before any handle, so it runs once for
  // callers on any thread.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  https_response out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.no_network = true;
    return out;
  }
  transfer t{&req, curl};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const std::string& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are limited to HTTPS too, so a redirect to plain HTTP fails rather than being
  // followed.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.total_timeout_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
  } else {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The transfer fails once the rate stays under 1 byte per second for the stall time, rounded
    // up to whole seconds and at least 1: 60000 ms gives 60 s, and 1500 ms gives 2 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, (req.stall_timeout_ms + 999) / 1000));
  }
  // Stops libcurl from using signals for its timeouts, since requests may run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
  // An HTTP status of 400 or more then fails the transfer, so ok is false; a 304 is not affected.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillo");
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (req.if_modified_since != 0) {
    curl_easy_setopt(curl, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
    curl_easy_setopt(curl, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(req.if_modified_since));
  }

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_off_t filetime = -1;
  curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &filetime);
  long unmet = 0;
  curl_easy_getinfo(curl, CURLINFO_CONDITION_UNMET, &unmet);
  out.ok = rc == CURLE_OK;
  out.not_modified = out.ok && (out.status == 304 || unmet);
  out.file_time = filetime > 0 ? static_cast<std::time_t>(filetime) : 0;
  // Either this file's own count in on_body, or libcurl refusing a body whose announced size
  // exceeds the cap.
  out.too_big = t.too_big || rc == CURLE_FILESIZE_EXCEEDED;
  out.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  out.stopped = t.stopped;
  // Uses libcurl's detailed text when it wrote one, and otherwise the generic text for the code.
  if (!out.ok) out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (headers) curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace quillo
