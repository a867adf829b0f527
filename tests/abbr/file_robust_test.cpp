// What survives a save and a load, what a cut-off file gives, and what a save killed at any
// moment leaves on disk.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <random>
#include <set>
#include <thread>

#include "abbr/abbr_file.h"
#include "util/strings.h"
#include "tests/abbr/file_helpers.h"

namespace quillo::test {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr abbrtime t1{3, 5, 2024, 14, 7, 9};
constexpr abbrtime t2{12, 31, 2024, 23, 59, 58};
constexpr abbrtime t3{1, 2, 2023, 3, 4, 5};
constexpr abbrtime zero{};

// Text that exercises every rule of the escaping and of the reader's clean-up.
const std::string k_awkward =
    "& < > \" ' CRLF\r\nCR\rLF\nTAB\tESC\x1b|pipe||"
    "\xf0\x9f\x98\x80 \xf0\x9d\x84\x9e \xe2\x82\xac control\x01\x0b\x1f end &amp; &#10;";

folder* new_folder(folder* parent, std::string name) {
  return abbr_add_subfolder_to_folder(parent, abbr_new_subfolder_of(parent, name));
}

abbrev* add(folder* f, std::uint8_t type, std::vector<std::string> strings, std::string description,
            int case_mode, int trigger_mode, std::uint8_t anywhere, abbrtime created,
            abbrtime modified) {
  auto a = std::make_unique<abbrev>();
  a->type = type;
  a->abbrev_strings = std::move(strings);
  a->description = std::move(description);
  a->case_mode = case_mode;
  a->trigger_mode = trigger_mode;
  a->anywhere = anywhere;
  a->created = created;
  a->modified = modified;
  a->uid = abbr_get_uid();
  return abbr_add_abbrev_to_folder(f, std::move(a), -1);
}

folder* remote(folder* parent, std::string name, std::uint8_t kind, std::string source, int freq) {
  folder* f = new_folder(parent, std::move(name));
  f->kind = kind;
  f->source = std::move(source);
  f->update_freq = freq;
  f->last_update = t1;
  f->last_modified = t2;
  f->last_checked = t3;
  f->last_update_failed = 1;
  return f;
}

// Every field, type, folder kind and kind of awkward text, below a plain root.
void build_full_library(folder* root) {
  folder* plain = new_folder(root, "Plain " + k_awkward);
  plain->from_te_sync = 1;
  plain->disabled = 1;
  plain->acm_hotkey_enabled = 1;
  plain->acm_hotkey = "17 18 65";
  folder* sub = new_folder(plain, "Sub\r\nfolder");
  sub->acm_hotkey = "112";
  // Fields of remote folders on an ordinary one are not written.
  folder* stray = new_folder(sub, "Ordinary with a source");
  stray->source = "/not/remote";
  stray->update_freq = 2;
  stray->last_update = t1;

  folder* by_file = remote(root, "Remote file", FOLDER_REMOTE_FILE, "/srv/shared " + k_awkward, 2);
  remote(by_file, "Nested remote", FOLDER_REMOTE_FILE, "/nested", 3);
  remote(root, "Remote URL weekly", FOLDER_REMOTE_URL, "https://e.com/l?a=1&b=<2>", 4);
  remote(root, "Remote URL never", FOLDER_REMOTE_URL, "https://e.com/n", 0);
  folder* failed_ok = remote(root, "Remote URL daily", FOLDER_REMOTE_URL, "https://e.com/d", 1);
  failed_ok->last_update_failed = 0;

  abbrev* text = add(plain, ABBR_TEXT, {"a|b", "c|", "plain", "\xf0\x9f\x98\x80"},
                     "Description " + k_awkward, CASE_SENSITIVE, TRIGGER_IMMEDIATE, 1, t1, t2);
  text->replacement = k_awkward;
  std::string long_text;
  while (long_text.size() < 300000) long_text += k_awkward + std::to_string(long_text.size());
  abbrev* big = add(plain, ABBR_TEXT, {"big"}, "", CASE_INSENSITIVE, TRIGGER_KEY, 0, t2, t3);
  big->replacement = long_text;
  add(sub, ABBR_TEXT, {"empty"}, "", CASE_ADAPT, TRIGGER_WORD_END, 0, t3, t3);

  abbrev* prog =
      add(root, ABBR_PROGRAM, {"run"}, "Program", CASE_SENSITIVE, TRIGGER_WORD_END, 1, t1, t1);
  prog->prog.path = "/opt/My \"App\"/bin/app & co";
  prog->prog.params = "--text=" + k_awkward;
  prog->prog.run_in = "/home/u/dir <x>";
  prog->prog.show_mode = 2;
  prog->prog.run_as_admin = 1;
  abbrev* quiet =
      add(by_file, ABBR_PROGRAM, {"q"}, "", CASE_INSENSITIVE, TRIGGER_IMMEDIATE, 0, t2, t2);
  quiet->prog.show_mode = 1;
  abbrev* web =
      add(root, ABBR_WEBSITE, {"web"}, "Website", CASE_INSENSITIVE, TRIGGER_KEY, 0, t2, t1);
  web->web.url = "https://example.com/?q=a&b=\"c\"<d>";
  web->web.browser = "firefox-esr";
  add(root, ABBR_UNSUPPORTED, {"picture"}, "Unsupported", CASE_ADAPT, TRIGGER_IMMEDIATE, 0, t3, t1);
}

// What a save and a load are documented to change in text: line ends become LF, ESC
// becomes "!", characters XML forbids disappear.
std::string as_read_back(const std::string& s) {
  std::string out = substitute_str(s, "\r\n", "\n", true);
  out = substitute_str(out, "\r", "\n", true);
  out = substitute_str(out, "\x1b", "!", true);
  return strip_out_invalid_xml_chars(out);
}

bool is_remote(std::uint8_t kind) {
  return kind == FOLDER_REMOTE_FILE || kind == FOLDER_REMOTE_URL;
}

// Applies those changes to a tree in place, and drops the remote fields the file does not
// carry for the folder.
void expect_as_read_back(folder& f) {
  f.name = as_read_back(f.name);
  const bool carries_remote =
      is_remote(f.kind) && !(f.parent && is_remote(f.parent->kind)) && !f.source.empty();
  if (carries_remote) {
    f.source = as_read_back(f.source);
    if (f.update_freq == 0 || f.update_freq == 4) f.last_checked = zero;
  } else {
    f.source.clear();
    f.update_freq = 0;
    f.last_update = f.last_modified = f.last_checked = zero;
    f.last_update_failed = 0;
  }
  for (auto& a : f.abbrevs) {
    for (auto& s : a->abbrev_strings) s = as_read_back(s);
    a->description = as_read_back(a->description);
    a->replacement = as_read_back(a->replacement);
    a->prog.path = as_read_back(a->prog.path);
    a->prog.params = as_read_back(a->prog.params);
    a->prog.run_in = as_read_back(a->prog.run_in);
    a->web.url = as_read_back(a->web.url);
    a->web.browser = as_read_back(a->web.browser);
  }
  for (auto& sub : f.subfolders) expect_as_read_back(*sub);
}

class RoundTripTest : public FileTest {};

TEST_F(RoundTripTest, EverythingSurvivesWithOnlyTheDocumentedChanges) {
  folder* original = make_root(ABBR_SANDBOX);
  build_full_library(original);
  const std::string file = path("abbreviations.kvo");
  std::string err;
  ASSERT_TRUE(abbr_dump_sandbox_folder_list_to_file(file, &err)) << err;
  const std::string bytes = read_bytes(file);
  EXPECT_EQ(bytes.find_first_of("\r\n"), std::string::npos);

  expect_as_read_back(*original);
  const std::string expected = describe(*original);

  // Main-list mode: the root is a new plain "Everything" whatever the file's root says.
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  EXPECT_THAT(messages.messages, IsEmpty());
  ASSERT_THAT(folder_lst[ABBR_MAIN_LIST], SizeIs(1));
  const folder& main_root = *folder_lst[ABBR_MAIN_LIST].front();
  EXPECT_TRUE(parents_consistent(main_root));
  // Each folder's abbreviations come back in reverse order.
  EXPECT_EQ(describe(main_root, true), expected);

  // Second mode: the same tree, root attributes included; the root's m="1" is also read
  // as a (malformed) modification time, which gives the current time.
  bool marker = false;
  folder_ptr imported = abbr_load_abbreviations_from_file(file, 0, &marker, &err);
  ASSERT_TRUE(imported) << err;
  EXPECT_TRUE(marker);
  EXPECT_EQ(imported->last_modified.year, abbrtime_now().year);
  imported->last_modified = zero;
  EXPECT_EQ(describe(*imported, true), expected);

  // Once read back, the library is a fixed point: two more cycles give the same bytes.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  const std::string normalized = read_bytes(file);
  for (int cycle = 0; cycle < 2; ++cycle) {
    abbr_load_main_list_from_file(file);
    ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  }
  EXPECT_EQ(read_bytes(file), normalized);
}

// Every prefix of a valid file is either an error or the whole library; never a crash, and
// in main-list mode never a list without a root.

class TruncationTest : public FileTest {
 protected:
  void check_every_prefix(const std::string& full) {
    const std::string file = path("abbreviations.kvo");
    std::string err;
    write_bytes(file, full);
    const folder_ptr whole = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
    ASSERT_TRUE(whole) << err;
    std::vector<std::string> all;
    collect(*whole, all);
    const std::set<std::string> known(all.begin(), all.end());

    for (std::size_t n = 0; n <= full.size(); ++n) {
      SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
      write_bytes(file, full.substr(0, n));
      err.clear();
      const folder_ptr tree = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
      if (n < full.size()) {
        EXPECT_EQ(tree, nullptr);
        EXPECT_FALSE(err.empty());
      } else {
        EXPECT_NE(tree, nullptr);
      }

      folder_lst[ABBR_MAIN_LIST].clear();
      message_recorder messages;
      abbr_load_main_list_from_file(file);
      ASSERT_FALSE(folder_lst[ABBR_MAIN_LIST].empty());
      const folder& root = *folder_lst[ABBR_MAIN_LIST].front();
      EXPECT_EQ(root.name, "Everything");
      EXPECT_TRUE(parents_consistent(root));
      std::vector<std::string> partial;
      collect(root, partial);
      for (const auto& s : partial) EXPECT_TRUE(known.count(s)) << s;
      EXPECT_EQ(messages.messages.size(), (n == 0 || n == full.size()) ? 0u : 1u);
      for (const auto& name : dir_entries())
        if (name != "abbreviations.kvo") fs::remove(path(name));  // the kept-aside copies
    }
  }

  static void collect(const folder& f, std::vector<std::string>& out) {
    for (const auto& a : f.abbrevs)
      out.push_back(abbr_abbrev_lst_to_string(a->abbrev_strings) + "=" + a->replacement);
    for (const auto& sub : f.subfolders) collect(*sub, out);
  }
};

TEST_F(TruncationTest, WindowsEditionFile) {
  check_every_prefix(read_bytes(fixture_path("windows_kelvo.kvo")));
}

TEST_F(TruncationTest, FileWithEmbeddedBlocksAndSkippedElements) {
  abbrld_get_hooks().read_te_block = [](std::string_view xml, kv_slot* out, std::string*) {
    *out = make_slot(std::string(xml));
    return true;
  };
  check_every_prefix(
      R"(<Quillo n="Everything" m="1"><f n="G"><textexpander><dict><key>k</key><string>v &amp; w</string></dict></textexpander>)"
      R"(<a a="s" e="E&#10;x"><textexpanderBS><dict/></textexpanderBS></a><x><a a="no"/></x></f>)"
      R"(<Kelvo><f n="no"/></Kelvo><p a="p" p="/bin/sh" s="9"/></Quillo>)");
}

// A save killed at any moment leaves the old or the new library, whole.

class CrashTest : public FileTest {
 protected:
  // The tree of a file, with the root's m="1" (read as a time of now) left out.
  static std::string library_in(const std::string& file) {
    std::string err;
    const folder_ptr root = abbr_load_abbreviations_from_file(file, 0, nullptr, &err);
    if (!root) return "unreadable: " + err;
    root->last_modified = zero;
    return describe(*root);
  }
};

TEST_F(CrashTest, KilledSavesLeaveOneCompleteLibrary) {
  // Two libraries big enough that a save takes a while, so kills land inside saves.
  const auto fill = [](int list, const std::string& tag) {
    folder* root = make_root(list);
    folder* f = new_folder(root, tag);
    for (int i = 0; i < 3000; ++i)
      make_text(f, {tag + std::to_string(i)}, tag, std::string(60, tag[0]) + "\r\n" + tag);
  };
  fill(ABBR_MAIN_LIST, "Alpha");
  fill(ABBR_SANDBOX, "Beta");
  std::string err;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(path("alpha.kvo"), &err)) << err;
  const auto save_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(abbr_dump_sandbox_folder_list_to_file(path("beta.kvo"), &err)) << err;
  const std::string alpha = library_in(path("alpha.kvo"));
  const std::string beta = library_in(path("beta.kvo"));
  ASSERT_NE(alpha, beta);

  const std::string file = path("abbreviations.kvo");
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  // Kills land before the first save ends, inside later saves and between them. fsync makes
  // a save's length depend on the disk, so the window is measured rather than fixed.
  const auto window =
      std::max<std::chrono::steady_clock::duration>(3 * save_time, std::chrono::milliseconds(20));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long long> delay(0, window.count());
  std::string on_disk = alpha;
  std::set<std::string> outcomes;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The child starts with the library that is not on disk, so a finished save shows.
    const int first = on_disk == alpha ? ABBR_SANDBOX : ABBR_MAIN_LIST;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = first;; i = 1 - i) abbr_dump_folder_list_to_file(i, file, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::steady_clock::duration(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    on_disk = library_in(file);
    EXPECT_TRUE(on_disk == alpha || on_disk == beta) << on_disk.substr(0, 400);
    outcomes.insert(on_disk);
  }
  // Some kills came after a finished save, so the check above saw both libraries.
  EXPECT_EQ(outcomes.size(), 2u);

  // Killed saves leave their temporary files behind, as a power cut would, each as large as
  // the library. Once they are a minute old, the next save removes them.
  std::vector<std::string> temporaries;
  for (const auto& name : dir_entries())
    if (name.rfind("kvo", 0) == 0) temporaries.push_back(name);
  EXPECT_THAT(temporaries, Not(IsEmpty())) << "no kill landed inside a save";
  const std::time_t before = std::time(nullptr) - 61;
  const timespec times[2] = {{before, 0}, {before, 0}};
  for (const auto& name : temporaries)
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0) << name;
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  EXPECT_EQ(dir_entries(),
            (std::vector<std::string>{"abbreviations.kvo", "alpha.kvo", "beta.kvo"}));
  EXPECT_EQ(library_in(file), alpha);
}

}  // namespace
}  // namespace quillo::test
