#pragma once
// One HTTPS GET through libcurl with the settings every download of the program needs:
// HTTPS only (redirects too, and few of them), certificates and host names always verified,
// a cap on the body, and timeouts. A target of its own (quillo::https), so that only the
// subsystems that download link libcurl.
//
// Threads: any; a request blocks its thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct https_request {
  std::string url;
  std::string ca_file;  // "" trusts the system's authorities
  std::size_t max_bytes = 0;
  long max_redirects = 3;
  long connect_timeout_ms = 15000;
  // Whole-transfer limit; 0 for a long download, which instead ends after stall_timeout_ms
  // without a byte.
  long total_timeout_ms = 30000;
  long stall_timeout_ms = 60000;
  std::vector<std::string> headers;   // "Name: value"
  std::time_t if_modified_since = 0;  // 0: unconditional
  // Each piece of the body, with the expected total (0 unknown); false stops the transfer.
  std::function<bool(const char* data, std::size_t len, std::uint64_t total)> body;
  // Each header line as received.
  std::function<void(std::string_view line)> header;
};

struct https_response {
  bool ok = false;  // the transfer ended without error (HTTP errors are errors)
  long status = 0;
  bool not_modified = false;  // 304, or the condition was not met
  std::time_t file_time = 0;  // Last-Modified, 0 unknown
  bool too_big = false;
  bool timed_out = false;
  bool stopped = false;     // the body callback said stop
  bool no_network = false;  // libcurl could not be set up
  std::string error;        // libcurl's text when !ok
};

https_response https_get(const https_request& req);

}  // namespace quillo
