// Any bytes given to the library reader must give a tree or an error, never a crash, a leak
// or a hang; a tree that loads must write out and read back to the same library, and what
// the writer puts out holds nothing the reader would read otherwise (bytes that are not
// UTF-8, blocks it drops).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "util/files.h"

namespace {

using namespace quillo;

const std::string& scratch_path() {
  static const std::string path = "/dev/shm/quillo_fuzz_" + std::to_string(getpid()) + ".kvo";
  return path;
}

folder_ptr load_bytes(std::string_view bytes, std::string* err, abbrld_notes* notes = nullptr) {
  if (!dump_data_to_file(scratch_path(), bytes)) std::abort();
  return abbr_load_abbreviations_from_file(scratch_path(), 0, nullptr, err, notes);
}

void check_notes(const abbrld_notes& notes) {
  const std::size_t listed = notes.invalid_utf8.size();
  if (listed > abbrld_notes::k_max_places || listed > notes.invalid_utf8_count) std::abort();
  if (listed < abbrld_notes::k_max_places && listed != notes.invalid_utf8_count) std::abort();
  for (std::size_t i = 1; i < listed; ++i)
    if (notes.invalid_utf8[i].byte <= notes.invalid_utf8[i - 1].byte ||
        notes.invalid_utf8[i].line < notes.invalid_utf8[i - 1].line)
      std::abort();
}

std::string write_tree(const folder& root) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buf, &size);
  std::string err;
  if (!fp || !abbr_dump_all_subfolders_and_abbrevs_as_XML(&root, fp, true, true, true, &err))
    std::abort();
  std::fclose(fp);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string err;
  abbrld_notes notes;
  folder_ptr first = load_bytes({reinterpret_cast<const char*>(data), size}, &err, &notes);
  if (!first) {
    if (err.empty()) std::abort();  // a failure always says why
    return 0;
  }
  check_notes(notes);
  // Every load reverses each folder's abbreviations, so compare two writes two loads apart.
  const std::string written = write_tree(*first);
  folder_ptr second = load_bytes(written, &err, &notes);
  if (!second || notes.invalid_utf8_count != 0 || notes.te_blocks_dropped != 0) std::abort();
  folder_ptr third = load_bytes(write_tree(*second), &err);
  if (!third || write_tree(*third) != written) std::abort();
  return 0;
}
