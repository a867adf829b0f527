#pragma once
// A short sound through the desktop's sound service. Sound is a nicety: every failure
// (no sound server, no device) is silent.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

struct ca_context;

namespace quillo {

// The sound's bytes as a file in dir, named by their content so the file is written once
// and reused; nullopt when it cannot be written.
std::optional<std::string> sound_file_for(std::span<const std::byte> wav, const std::string& dir);

class sound_player {
 public:
  explicit sound_player(std::string dir) : dir_(std::move(dir)) {}
  ~sound_player();
  sound_player(const sound_player&) = delete;
  sound_player& operator=(const sound_player&) = delete;

  // Starts playing and returns at once.
  void play(std::span<const std::byte> wav);

 private:
  std::string dir_;
  ca_context* context_ = nullptr;
  bool context_failed_ = false;
};

}  // namespace quillo
