/*
 * Plays a WAV held in memory through libcanberra by first writing it to a file in the given
 * folder. The file is named by a hash and the length of the bytes, and it is reused when its
 * content matches. The canberra context is made on the first play, and a failure to make it is
 * remembered.
 */
#include "platform/common/sound.h"

#include <canberra.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string_view>

#include "util/files.h"

namespace quillo {

std::optional<std::string> sound_file_for(std::span<const std::byte> wav, const std::string& dir) {
  if (wav.empty() || dir.empty()) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  char name[64];
  // Example: a 1024-byte sound gives quillo-sound-<16 hex digits of the hash>-1024.wav.
  std::snprintf(name, sizeof name, "quillo-sound-%016zx-%zu.wav", std::hash<std::string_view>{}(bytes),
                bytes.size());
  const std::string path = path_join(dir, name);
  std::string existing;
  if (read_entire_file(path, &existing, nullptr) && existing == bytes) return path;
  // A file of that name with other content (a hash collision, a damaged file) is replaced.
  if (isfile(path)) return dump_data_to_file(path, bytes) ? std::optional(path) : std::nullopt;
  int error = 0;
  // An EEXIST result from write_new_file is also taken as success, and the path is returned.
  if (write_new_file(path, bytes, &error) || error == EEXIST) return path;
  return std::nullopt;
}

sound_player::~sound_player() {
  if (context_) ca_context_destroy(context_);
}

void sound_player::play(std::span<const std::byte> wav) {
  const std::optional<std::string> file = sound_file_for(wav, dir_);
  // The file is written before the failed flag is checked; a missing file returns before any
  // context is made.
  if (!file || context_failed_) return;
  if (!context_ && ca_context_create(&context_) != CA_SUCCESS) {
    context_ = nullptr;
    context_failed_ = true;  // no sound service: do not try on every key
    return;
  }
  // The application name is set again on every play, before the sound starts.
  ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Quillo", nullptr);
  ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, file->c_str(), nullptr);
}

}  // namespace quillo
