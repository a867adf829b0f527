// HTTPS sources through libcurl: verified TLS only, conditional requests, a size cap and
// a timeout, so a slow or hostile server can neither hang a refresh nor fill the memory.
#include <curl/curl.h>
#include <glib.h>

#include <mutex>

#include "remote/remote.h"

namespace quillo {

namespace {

struct transfer {
  std::string* body;
  std::size_t max_bytes;
  bool too_big = false;
  std::string etag;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t len = size * n;
  if (t->body->size() + len > t->max_bytes) {
    t->too_big = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body->append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t len = size * n;
  std::string line(data, len);
  if (line.size() > 5 && g_ascii_strncasecmp(line.c_str(), "etag:", 5) == 0) {
    std::string value = line.substr(5);
    const auto b = value.find_first_not_of(" \t");
    const auto e = value.find_last_not_of(" \t\r\n");
    t->etag = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
  }
  return len;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

ro_fetch_result ro_fetch_url(const std::string& url, const ro_fetch_options& opts) {
  ro_fetch_result out;
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "The download could not be started.";
    return out;
  }
  transfer t{&out.body, opts.max_bytes, false, {}};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (!opts.etag.empty())
    headers = curl_slist_append(headers, ("If-None-Match: " + opts.etag).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only HTTPS, also after a redirect: a team's set must not be swapped on the way.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, opts.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, opts.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, opts.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts.max_bytes));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillo");
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (opts.last_modified != 0) {
    curl_easy_setopt(curl, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
    curl_easy_setopt(curl, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(opts.last_modified));
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t filetime = -1;
  curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &filetime);
  long unmet = 0;
  curl_easy_getinfo(curl, CURLINFO_CONDITION_UNMET, &unmet);
  if (rc == CURLE_OK && (status == 304 || unmet)) {
    out.what = ro_fetch_result::not_modified;
    out.body.clear();
  } else if (rc == CURLE_OK && status / 100 == 2) {
    out.what = ro_fetch_result::fetched;
    out.etag = t.etag;
    out.last_modified = filetime > 0 ? static_cast<std::time_t>(filetime) : 0;
  } else {
    out.body.clear();
    if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED)
      out.error =
          "The file at the address is larger than " + std::to_string(opts.max_bytes >> 20) + " MB.";
    else if (rc == CURLE_OPERATION_TIMEDOUT)
      out.error = "The server did not answer in time.";
    else
      out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  if (headers) curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace quillo
