#pragma once
// The desktop notification that tells the user a launcher's program, file or address could
// not be started or opened. Launches run on the output thread, which must never wait for
// the desktop: the notice is posted to the GUI thread and sent there without waiting.

#include <functional>
#include <string>

namespace quillo {

struct launch_notice {
  std::string summary;  // names the target
  std::string body;     // the reason, escaped: notification servers may read it as markup
  bool operator==(const launch_notice&) const = default;
};

launch_notice launch_notice_for(const std::string& target, const std::string& reason);

// From any thread: builds the notice and hands it to send on the default main context (the
// GUI thread) as an idle call. Returns at once. Empty send: launch_notice_send.
void launch_notice_post(const std::string& target, const std::string& reason,
                        std::function<void(const launch_notice&)> send = {});

// Sends the notice over the session bus to the desktop's notification service, without
// waiting for an answer; with no bus or no service the notice is dropped (and said on stdout).
void launch_notice_send(const launch_notice& notice);

}  // namespace quillo
