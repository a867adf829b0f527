#pragma once
// Shared pieces of the library file tests: a scratch folder, a recorder of the messages
// shown to the user, and a text form of a tree that comparisons can print.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abbr/abbr.h"
#include "abbr/abbr_file.h"
#include "util/message.h"
#include "tests/abbr/abbr_fixture.h"

namespace quillo::test {

namespace fs = std::filesystem;

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string fixture_path(const std::string& name) {
  return (fs::path(QUILLO_TEST_DIR) / "fixtures" / name).string();
}

// Records what would have been shown in message boxes; questions are answered from a
// queue, then No.
class message_recorder {
 public:
  struct shown {
    message_kind kind;
    std::string text;
  };

  message_recorder() {
    previous_ = set_message_sink([this](message_kind kind, const std::string& text) {
      messages.push_back({kind, text});
      if (kind != message_kind::question) return message_answer::ok;
      if (on_question) on_question();
      if (answers.empty()) return message_answer::no;
      const message_answer a = answers.front();
      answers.pop_front();
      return a;
    });
  }
  ~message_recorder() { set_message_sink(std::move(previous_)); }
  message_recorder(const message_recorder&) = delete;
  message_recorder& operator=(const message_recorder&) = delete;

  std::vector<shown> messages;
  std::deque<message_answer> answers;
  std::function<void()> on_question;

 private:
  message_sink previous_;
};

// A fresh folder per test, removed afterwards.
class FileTest : public AbbrTest {
 protected:
  void SetUp() override {
    AbbrTest::SetUp();
    abbrld_get_hooks() = abbrld_hooks{};
    std::string pattern = (fs::temp_directory_path() / "quillo-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    abbrld_get_hooks() = abbrld_hooks{};
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
    AbbrTest::TearDown();
  }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  const std::string& dir() const { return dir_; }

  // Names in the scratch folder, sorted.
  std::vector<std::string> dir_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Loads text written to a file in the second mode; null with err on failure.
  folder_ptr load_text(std::string_view text, std::string* err = nullptr, bool* marker = nullptr) {
    const std::string file = path("in.kvo");
    write_bytes(file, text);
    std::string ignored;
    return abbr_load_abbreviations_from_file(file, 0, marker, err ? err : &ignored);
  }

 private:
  std::string dir_;
};

inline std::string time_text(const abbrtime& t) { return abbr_time_to_hex_string(t); }

// Every stored field of a subtree, one line per record, so that a failed comparison shows
// where the trees differ. With reversed, each folder's abbreviations are listed last to
// first, which is how a load sees the order of a saved folder.
inline void describe(const folder& f, bool reversed, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::ostringstream s;
  s << indent << "folder n=[" << f.name << "] t=" << int{f.from_te_sync} << " d=" << int{f.disabled}
    << " w=" << int{f.kind} << " e=" << int{f.acm_hotkey_enabled} << " h=[" << f.acm_hotkey
    << "] s=[" << f.source << "] u=" << f.update_freq << " f=" << int{f.last_update_failed}
    << " l=" << time_text(f.last_update) << " m=" << time_text(f.last_modified)
    << " c=" << time_text(f.last_checked) << "\n";
  out += s.str();
  for (const auto& sub : f.subfolders) describe(*sub, reversed, depth + 1, out);
  std::vector<const abbrev*> abbrevs;
  for (const auto& a : f.abbrevs) abbrevs.push_back(a.get());
  if (reversed) std::reverse(abbrevs.begin(), abbrevs.end());
  for (const abbrev* a : abbrevs) {
    std::ostringstream r;
    r << indent << "  abbrev type=" << int{a->type} << " strings=";
    for (const auto& str : a->abbrev_strings) r << "[" << str << "]";
    r << " d=[" << a->description << "] c=" << a->case_mode << " t=" << a->trigger_mode
      << " r=" << int{a->anywhere} << " x=" << time_text(a->created)
      << " y=" << time_text(a->modified);
    if (a->type == ABBR_TEXT) r << " e=[" << a->replacement << "]";
    if (a->type == ABBR_PROGRAM)
      r << " p=[" << a->prog.path << "] m=[" << a->prog.params << "] i=[" << a->prog.run_in
        << "] s=" << int{a->prog.show_mode} << " n=" << int{a->prog.run_as_admin};
    if (a->type == ABBR_WEBSITE) r << " u=[" << a->web.url << "] b=[" << a->web.browser << "]";
    r << "\n";
    out += r.str();
  }
}

inline std::string describe(const folder& f, bool reversed = false) {
  std::string out;
  describe(f, reversed, 0, out);
  return out;
}

inline std::string describe_list(const folder_list& list, bool reversed = false) {
  std::string out;
  for (const auto& f : list) describe(*f, reversed, 0, out);
  return out;
}

// Checks parent links of a whole subtree.
inline bool parents_consistent(const folder& f) {
  for (const auto& sub : f.subfolders)
    if (sub->parent != &f || !parents_consistent(*sub)) return false;
  for (const auto& a : f.abbrevs)
    if (a->parent != &f) return false;
  return true;
}

// The text a memory stream received.
class memory_file {
 public:
  memory_file() : fp_(::open_memstream(&data_, &size_)) {}
  ~memory_file() {
    if (fp_) std::fclose(fp_);
    std::free(data_);
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  std::FILE* get() const { return fp_; }
  std::string text() {
    std::fflush(fp_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* fp_ = nullptr;
};

}  // namespace quillo::test
