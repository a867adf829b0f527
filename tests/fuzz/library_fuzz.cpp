// Any bytes given to the library reader must give a tree or an error, never a crash, a leak
// or a hang; a tree that loads must write out and read back to the same library.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "core/util/files.h"

namespace {

using namespace quillo;

const std::string& scratch_path() {
  static const std::string path = "/dev/shm/quillo_fuzz_" + std::to_string(getpid()) + ".kvo";
  return path;
}

folder_ptr load_bytes(std::string_view bytes, std::string* err) {
  if (!dump_data_to_file(scratch_path(), bytes)) std::abort();
  return abbr_load_abbreviations_from_file(scratch_path(), 0, nullptr, err);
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
  folder_ptr first = load_bytes({reinterpret_cast<const char*>(data), size}, &err);
  if (!first) {
    if (err.empty()) std::abort();  // a failure always says why
    return 0;
  }
  // Every load reverses each folder's abbreviations, so compare two writes two loads apart.
  const std::string written = write_tree(*first);
  folder_ptr second = load_bytes(written, &err);
  if (!second) std::abort();
  folder_ptr third = load_bytes(write_tree(*second), &err);
  if (!third || write_tree(*third) != written) std::abort();
  return 0;
}
