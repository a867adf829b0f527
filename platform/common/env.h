#pragma once

#include <functional>
#include <string>

namespace quillo {

// Environment lookup; an unset variable reads as "". Lets tests vary the environment
// without touching the process's own.
using env_lookup = std::function<std::string(const char* name)>;

// The process environment.
std::string process_env(const char* name);

}  // namespace quillo
