// libcurl with the settings every update transfer needs. The package is run by the user's
// system after the download, so who sent it matters: certificates and host names are always
// verified, redirects stay on HTTPS and few, and every body has a cap, so a hostile or broken
// server can neither swap the package nor fill the memory or the disk nor hang the check.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "update/net_p.h"
#include "update/update.h"

namespace quillo::update_detail {

namespace {

struct transfer {
  const get_request* req;
  CURL* curl;
  std::size_t got = 0;
  bool too_big = false;
  bool stopped = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t len = size * n;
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

std::string size_text(std::size_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB"
                             : std::to_string(bytes >> 10) + " KB";
}

}  // namespace

bool https_get(const get_request& req, std::string* err) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    *err = std::string(k_update_no_network);
    return false;
  }
  const update_net_options opts = effective_options();
  transfer t{&req, curl};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, opts.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, opts.connect_timeout_ms);
  if (req.total_timeout_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
  } else {
    // A large download may take long on a slow line; it ends when nothing arrives.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, (opts.stall_timeout_ms + 999) / 1000));
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const std::string agent = "Quillo/" + updates_running_version();
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) return true;
  if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    *err = "The server sent more than " + size_text(req.max_bytes) + "; the transfer was stopped.";
  else if (rc == CURLE_OPERATION_TIMEDOUT)
    *err = "The server did not answer in time.";
  else if (t.stopped)
    *err = "The transfer was stopped.";
  else
    *err = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return false;
}

}  // namespace quillo::update_detail
