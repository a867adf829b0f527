// HTTPS sources: verified TLS only, conditional requests, a size cap and a timeout, so a
// slow or hostile server can neither hang a refresh nor fill the memory.
#include <glib.h>

#include "remote/remote.h"
#include "util/https.h"

namespace quillo {

namespace {

// The value of an "ETag:" header line into etag; false for other lines.
bool etag_of(std::string_view line, std::string* etag) {
  if (line.size() <= 5 || g_ascii_strncasecmp(line.data(), "etag:", 5) != 0) return false;
  const std::string value(line.substr(5));
  const auto b = value.find_first_not_of(" \t");
  const auto e = value.find_last_not_of(" \t\r\n");
  *etag = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
  return true;
}

}  // namespace

ro_fetch_result ro_fetch_url(const std::string& url, const ro_fetch_options& opts) {
  ro_fetch_result out;
  std::string etag;
  https_request req;
  req.url = url;
  req.ca_file = opts.ca_file;
  req.max_bytes = opts.max_bytes;
  req.max_redirects = 5;
  req.connect_timeout_ms = opts.timeout_seconds * 1000;
  req.total_timeout_ms = opts.timeout_seconds * 1000;
  if (!opts.etag.empty()) req.headers.push_back("If-None-Match: " + opts.etag);
  req.if_modified_since = opts.last_modified;
  req.body = [&out](const char* d, std::size_t n, std::uint64_t) {
    out.body.append(d, n);
    return true;
  };
  req.header = [&etag](std::string_view line) { etag_of(line, &etag); };

  const https_response r = https_get(req);
  if (r.no_network) {
    out.error = "The download could not be started.";
    out.body.clear();
  } else if (r.ok && r.not_modified) {
    out.what = ro_fetch_result::not_modified;
    out.body.clear();
  } else if (r.ok && r.status / 100 == 2) {
    out.what = ro_fetch_result::fetched;
    out.etag = etag;
    out.last_modified = r.file_time;
  } else {
    out.body.clear();
    if (r.too_big)
      out.error =
          "The file at the address is larger than " + std::to_string(opts.max_bytes >> 20) + " MB.";
    else if (r.timed_out)
      out.error = "The server did not answer in time.";
    else
      out.error =
          r.error.empty() ? "The server answered " + std::to_string(r.status) + "." : r.error;
  }
  return out;
}

}  // namespace quillo
