#pragma once
// Messages to the user. Subsystems below the user interface report through this seam; the
// main window installs a sink that shows message boxes, tests install one that records.

#include <functional>
#include <string>
#include <string_view>

namespace quillo {

// Ends the messages that offer help.
inline constexpr std::string_view k_support_contact = "support@quillo.app";

enum class message_kind { info, warning, error, question };
enum class message_answer { ok, yes, no };

// Shows text and, for a question, returns the user's Yes or No.
using message_sink = std::function<message_answer(message_kind, const std::string& text)>;

// Installs sink (an empty sink restores the default, which writes to standard error and
// answers No to questions) and returns the previous one.
message_sink set_message_sink(message_sink sink);
message_answer show_message(message_kind kind, const std::string& text);

}  // namespace quillo
