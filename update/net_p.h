#pragma once
// The one HTTPS GET of the update check, shared by the version request, the change log, the
// checksum and the package download.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "update/update.h"

namespace quillo::update_detail {

struct get_request {
  std::string url;
  std::size_t max_bytes = 0;
  // Whole-transfer limit for texts; 0 for a download, which instead ends when it stalls.
  long total_timeout_ms = 0;
  // Receives each piece of the body with the expected total (0 unknown); false stops.
  std::function<bool(const char* data, std::size_t len, std::uint64_t total)> body;
};

// The options with the preference's authority file applied.
update_net_options effective_options();

// False with the message in err (the transfer's error, the size cap, the timeout). err
// receives "Unable to initialize network." when libcurl cannot be set up.
bool https_get(const get_request& req, std::string* err);

}  // namespace quillo::update_detail
