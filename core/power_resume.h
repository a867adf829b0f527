#pragma once
// Noticing that the computer woke from sleep: logind's PrepareForSleep signal on the system
// bus where there is one, else the platform's own clock comparison.
//
// Threads: GUI thread (the GLib main loop delivers the signal there).

#include <functional>
#include <memory>
#include <string>

namespace quillo {

class system_services;

class resume_watch {
 public:
  virtual ~resume_watch() = default;
};

// fn runs on the GUI thread after each resume while the returned watch lives. how says
// which way resumes are noticed, for the log.
std::unique_ptr<resume_watch> watch_for_resume(std::function<void()> fn, system_services* fallback,
                                               std::string* how);

}  // namespace quillo
