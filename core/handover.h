#pragma once
// What a later start of the program asks of the one that runs, as the text it sends over
// the instance socket: always to show the main window, and the file to import if any.

#include <string>
#include <string_view>

#include "core/command_line.h"

namespace quillo {

struct handover_request {
  std::string import_path;  // absolute; empty: show the window only
};

std::string handover_encode(const command_line& cl);
// Any text a start of another version might send is a request to show the window.
handover_request handover_decode(std::string_view text);

}  // namespace quillo
