// The update check's transfers go through the program's one HTTPS helper; what this adds is
// the check's own limits and messages.
#include "update/net_p.h"
#include "util/https.h"

namespace quillo::update_detail {

namespace {

std::string size_text(std::size_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB"
                             : std::to_string(bytes >> 10) + " KB";
}

}  // namespace

bool https_get(const get_request& req, std::string* err) {
  const update_net_options opts = effective_options();
  https_request r;
  r.url = req.url;
  r.ca_file = opts.ca_file;
  r.max_bytes = req.max_bytes;
  r.max_redirects = 3;
  r.connect_timeout_ms = opts.connect_timeout_ms;
  r.total_timeout_ms = req.total_timeout_ms;
  r.stall_timeout_ms = opts.stall_timeout_ms;
  r.body = req.body;
  const https_response got = quillo::https_get(r);
  if (got.ok) return true;
  if (got.no_network)
    *err = std::string(k_update_no_network);
  else if (got.too_big)
    *err = "The server sent more than " + size_text(req.max_bytes) + "; the transfer was stopped.";
  else if (got.timed_out)
    *err = "The server did not answer in time.";
  else if (got.stopped)
    *err = "The transfer was stopped.";
  else
    *err = got.error;
  return false;
}

}  // namespace quillo::update_detail
