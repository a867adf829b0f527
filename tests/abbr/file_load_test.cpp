// Loading the main list: the messages the user sees, the hand-over to the hook thread, the
// protection of a file that failed to load, and saves that fail.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "abbr/abbr_file.h"
#include "abbr/abbr_file_p.h"
#include "util/files.h"
#include "util/hook_msg.h"
#include "prefs/prefs.h"
#include "tests/abbr/file_helpers.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Opening tag of the root folder "Everything", which library_text wraps around every library it
// builds and which main_list expects as the single top-level folder after a full load.
const std::string k_root_tag = R"(<Quillo n="Everything" t="0" d="0" w="0" m="1">)";

// Builds a library with one folder named folder_name under the root holding n text abbreviations;
// for n = 2 the folder holds "s0" and "s1" with replacements "replacement 0" and "replacement 1".
// Tests tell loads apart by n.
std::string library_text(const std::string& folder_name, int n) {
  std::string text = k_root_tag + "<f n=\"" + folder_name + "\">";
  for (int i = 0; i < n; ++i)
    text +=
        "<a a=\"s" + std::to_string(i) + "\" d=\"d\" e=\"replacement " + std::to_string(i) + "\"/>";
  return text + "</f></Quillo>";
}

// Counts abbreviations in f and every folder below it; for library_text("Small", 300) the root
// holds none itself and its one folder holds 300, so the root's count is 300.
int count_abbrevs(const folder& f) {
  int n = static_cast<int>(f.abbrevs.size());
  for (const auto& sub : f.subfolders) n += count_abbrevs(*sub);
  return n;
}

// The main list in describe's text form, so that a failed comparison prints the tree line by line
// instead of a bare inequality.
std::string main_list() { return describe_list(folder_lst[ABBR_MAIN_LIST]); }

// describe's line for a bare root: name Everything, every flag zero, empty hotkey and source, and
// all three times zero. The main list equals this whenever a load leaves no library behind.
const std::string k_only_root =
    "folder n=[Everything] t=0 d=0 w=0 e=0 h=[] s=[] u=0 f=0 "
    "l=00000000000000 m=00000000000000 c=00000000000000\n";

// Keeps only the directory entries containing "_backup", the marker every kept-aside copy carries
// in its name.
std::vector<std::string> backups_in(const std::vector<std::string>& entries) {
  std::vector<std::string> found;
  for (const auto& e : entries)
    if (e.find("_backup") != std::string::npos) found.push_back(e);
  return found;
}

class MainListLoadTest : public FileTest {};

// Each case must end with no message and only the root in the main list; the list and preferences
// are reset at the start of each case so that nothing carries over from the one before.
TEST_F(MainListLoadTest, QuietOutcomesLeaveJustTheRoot) {
  struct quiet_case {
    const char* name;
    std::string path;
    const char* backups;  // the preference, null when unset
  };
  // A missing path, a 0-byte file, and a missing file whose "backups" preference is unset or empty
  // are all silent; only a non-empty backups value, as in the next test, turns a missing file into
  // a message.
  const std::vector<quiet_case> cases = {
      {"no path", "", "b1"},
      {"0-byte file", fixture_path("empty.kvo"), "b1"},
      {"missing file without backups", path("absent.kvo"), nullptr},
      {"missing file with an empty backup list", path("absent.kvo"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_lst[ABBR_MAIN_LIST].clear();
    setting_list_clear(prefs_lst);
    // Set only when non-null, so the null case exercises an absent key and the "" case a present
    // but empty value.
    if (c.backups) setting_set(prefs_lst, "backups", c.backups);
    // Declared inside the loop, so each case records into a fresh recorder and the previous sink
    // is restored when the case ends.
    message_recorder messages;
    abbr_load_main_list_from_file(c.path);
    EXPECT_THAT(messages.messages, IsEmpty());
    EXPECT_EQ(main_list(), k_only_root);
  }
}

TEST_F(MainListLoadTest, MissingFileWithBackupsPointsToThem) {
  // A non-empty backups preference makes the missing file worth one info message pointing to the
  // Backup Manager, while the list still falls back to the bare root.
  setting_set(prefs_lst, "backups", "abbreviations_backup.kvo");
  const std::string file = path("abbreviations.kvo");
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  ASSERT_THAT(messages.messages, SizeIs(1));
  EXPECT_EQ(messages.messages[0].kind, message_kind::info);
  EXPECT_EQ(messages.messages[0].text,
            "Unable to load Vizevedede file '" + file +
                "': file doesn't exist.\n\nYou may have accidentally deleted it or your system may "
                "have deleted it for some reason.\n\nRegardless, I noticed you have some backups "
                "available to restore. Open up the Backup Manager and restore the latest backup, "
                "and you should get all of your Rivuruzuzer back.\n\nStill having trouble, or not "
                "sure what to do? Contact us at support@quillo.app and we'll do our best to help "
                "as soon as possible!");
  EXPECT_EQ(main_list(), k_only_root);
}

TEST_F(MainListLoadTest, ReadErrorIsFatalForTheLoad) {
  // Reading the process's own memory from address 0 fails with an I/O error.
  const std::string file = path("abbreviations.kvo");
  fs::create_symlink("/proc/self/mem", file);
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  ASSERT_THAT(messages.messages, SizeIs(1));
  // The message kind is error, not question: a read that fails after a successful open is not
  // offered a retry, and the list falls back to the root.
  EXPECT_EQ(messages.messages[0].kind, message_kind::error);
  EXPECT_EQ(
      messages.messages[0].text,
      "\nFatal error: unable to read from Vizevedede file '" + file +
          "': Input/output error\n\nFirst try rebooting your system and trying again. If that "
          "doesn't work, consider restoring a backup using the Backup Manager. You may also "
          "contact us at support@quillo.app and we'll do our best to help as soon as "
          "possible!");
  EXPECT_EQ(main_list(), k_only_root);
}

// Expected text of the retry question when opening fails; the cause is the ELOOP message because
// these tests open a symlink pointing to itself.
std::string open_question(const std::string& file) {
  return "Unable to open Vizevedede file '" + file +
         "' for reading: Too many levels of symbolic links\n\nClick Yes to try again. If this "
         "error message continues to display, first try rebooting your system and starting "
         "Quillo again.\n\nIf that doesn't work, consider restoring a backup using the Backup "
         "Manager, or contact us at support@quillo.app if you're unsure of what to do and we'll "
         "do our best to help as quickly as we can.";
}

TEST_F(MainListLoadTest, UnopenableFileIsRetriedWhileTheAnswerIsYes) {
  // A link to itself exists but can never be opened.
  const std::string file = path("abbreviations.kvo");
  fs::create_symlink("abbreviations.kvo", file);
  message_recorder messages;
  // Two Yes answers and then No: the loader asks again after each Yes, so three identical
  // questions are recorded, and after No only the root remains.
  messages.answers = {message_answer::yes, message_answer::yes, message_answer::no};
  abbr_load_main_list_from_file(file);
  ASSERT_THAT(messages.messages, SizeIs(3));
  for (const auto& m : messages.messages) {
    EXPECT_EQ(m.kind, message_kind::question);
    EXPECT_EQ(m.text, open_question(file));
  }
  EXPECT_EQ(main_list(), k_only_root);
}

TEST_F(MainListLoadTest, RetryAfterTheUserFixedTheFileLoadsIt) {
  const std::string file = path("abbreviations.kvo");
  fs::create_symlink("abbreviations.kvo", file);
  message_recorder messages;
  messages.answers = {message_answer::yes};
  // on_question runs before the answer is taken from the queue, so the self-link is replaced by a
  // real library before the single Yes makes the loader retry; the retry then loads folder
  // "Fixed".
  messages.on_question = [&] {
    fs::remove(file);
    write_bytes(file, library_text("Fixed", 2));
  };
  abbr_load_main_list_from_file(file);
  EXPECT_THAT(messages.messages, SizeIs(1));
  ASSERT_EQ(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->subfolders.size(), 1u);
  EXPECT_EQ(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->subfolders[0]->name, "Fixed");
  // A file that loaded is saved over without ado.
  std::string err;
  // A path that loaded successfully is not marked unsafe, so the save neither asks anything nor
  // keeps a backup copy.
  EXPECT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  EXPECT_THAT(messages.messages, SizeIs(1));
  EXPECT_THAT(backups_in(dir_entries()), IsEmpty());
}

TEST_F(MainListLoadTest, TheNewLibraryReplacesTheOldAndTheHookThreadIsToldAfterwards) {
  make_text(make_root(ABBR_MAIN_LIST), {"old"}, "old");
  std::vector<std::string> events;
  abbr_get_hooks().destroy_popup_menu = [&] { events.push_back("menu destroyed"); };
  // Returning nullopt makes the loader adjust the key buffer itself, which the hook below records
  // as the third event.
  abbr_get_hooks().tell_hook_thread = [&](unsigned msg) -> std::optional<int> {
    // The hook thread takes the lock while it adjusts: the loader must not hold it now.
    auto locker = std::async(std::launch::async, [] {
      abbr_main_list_guard guard;
      // Counts through front(), so the result is 3 only when the new library was swapped in before
      // the hook thread was told.
      return count_abbrevs(*folder_lst[ABBR_MAIN_LIST].front());
    });
    EXPECT_EQ(locker.wait_for(5s), std::future_status::ready);
    events.push_back("told " + std::to_string(msg) + ", hook thread saw " +
                     std::to_string(locker.get()));
    return std::nullopt;  // no hook thread: the buffer is adjusted directly
  };
  abbrld_get_hooks().adjust_key_buffer_size = [&] { events.push_back("adjusted directly"); };

  const std::string file = path("abbreviations.kvo");
  write_bytes(file, library_text("New", 3));
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  // Order matters: the menu is destroyed before the list changes, the hook thread is told with
  // HOOK_MSG_ADJUST_BUFFER after the lock is released, and only then does the direct adjustment
  // run.
  EXPECT_THAT(events,
              ElementsAre("menu destroyed",
                          "told " + std::to_string(HOOK_MSG_ADJUST_BUFFER) + ", hook thread saw 3",
                          "adjusted directly"));
  ASSERT_THAT(folder_lst[ABBR_MAIN_LIST], SizeIs(1));
  EXPECT_EQ(names(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->subfolders),
            std::vector<std::string>{"New"});

  // A hook thread that answers needs no direct adjustment; a load that changes nothing
  // tells nobody.
  events.clear();
  abbr_get_hooks().tell_hook_thread = [&](unsigned) -> std::optional<int> {
    events.push_back("told");
    // A returned value means the hook thread answered, so "adjusted directly" does not appear in
    // the second run; the missing file with no backups preference adds no event at all.
    return 1;
  };
  abbr_load_main_list_from_file(file);
  abbr_load_main_list_from_file(path("absent.kvo"));
  EXPECT_THAT(events, ElementsAre("menu destroyed", "told"));
}

TEST_F(MainListLoadTest, FoldersOutsideARootAreAddedToTheExistingList) {
  make_text(make_root(ABBR_MAIN_LIST), {"kept"}, "kept");
  const std::string file = path("loose.kvo");
  // The file's top-level element is a folder, not the root tag, so it is appended beside the
  // existing root instead of replacing the library.
  write_bytes(file, R"(<f n="Loose"><a a="x"/><f n="Sub"></f></f>)");
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  EXPECT_THAT(messages.messages, IsEmpty());
  EXPECT_EQ(names(folder_lst[ABBR_MAIN_LIST]), (std::vector<std::string>{"Everything", "Loose"}));
  // The existing root keeps its one abbreviation: loose folders never clear the list.
  EXPECT_EQ(folder_lst[ABBR_MAIN_LIST][0]->abbrevs.size(), 1u);
  // The appended folder is top-level, so its parent is null, while everything below it links back
  // to its own parent correctly.
  EXPECT_EQ(folder_lst[ABBR_MAIN_LIST][1]->parent, nullptr);
  EXPECT_TRUE(parents_consistent(*folder_lst[ABBR_MAIN_LIST][1]));
}

// A matcher thread repeatedly takes the lock and records each top-level folder's abbreviation
// count, or -1 when parent links are broken; any value other than 300 or 2000 means it saw a tree
// mid-load.
TEST_F(MainListLoadTest, TheHookThreadNeverSeesAHalfReadLibrary) {
  const std::string small = path("small.kvo");
  const std::string big = path("big.kvo");
  write_bytes(small, library_text("Small", 300));
  // The sizes are far enough apart that a partly built tree would show up as a count between them.
  write_bytes(big, library_text("Big", 2000));
  std::atomic<bool> stop{false};
  std::set<int> seen;
  std::thread matcher([&] {
    while (!stop) {
      abbr_main_list_guard guard;
      for (const auto& top : folder_lst[ABBR_MAIN_LIST])
        seen.insert(parents_consistent(*top) ? count_abbrevs(*top) : -1);
    }
  });
  message_recorder messages;
  // Alternates big and small ten times, each load replacing the other, so the matcher has many
  // swaps to race against.
  for (int round = 0; round < 10; ++round) abbr_load_main_list_from_file(round % 2 ? small : big);
  // stop is atomic so the matcher's loop sees it; the join comes before reading seen, which only
  // the matcher writes.
  stop = true;
  matcher.join();
  for (const int n : seen) EXPECT_TRUE(n == 300 || n == 2000) << n;
}

// A file the main list could not be read from must not be replaced by what was read.

class KeepAsideTest : public FileTest {
 protected:
  // Error text of a truncated file in the form the main-list load shows it.
  std::string parse_error_text(const std::string& file) {
    std::string err;
    EXPECT_EQ(abbr_load_abbreviations_from_file(file, 0, nullptr, &err), nullptr);
    unsigned line = 0;
    long byte = 0;
    char what[128] = "";
    EXPECT_EQ(std::sscanf(err.c_str(), "Malformed file at line %u (byte %ld): %127[^\n]", &line,
                          &byte, what),
              3);
    return "\nError loading abbreviations from file '" + file + "': " + what + " at " +
           std::to_string(line) + " (byte " + std::to_string(byte) +
           ").\n\nYour Vizevedede file may have been corrupted by your system. Consider restoring "
           "a backup using the Backup Manager. You may also contact us at support@quillo.app and "
           "we'll do our best to help as soon as we can!";
  }
};

TEST_F(KeepAsideTest, ParseErrorKeepsACopyAndSaysWhere) {
  const std::string file = path("abbreviations.kvo");
  fs::copy_file(fixture_path("truncated.kvo"), file);
  const std::string original = read_bytes(file);
  message_recorder messages;
  abbr_load_main_list_from_file(file);

  const std::vector<std::string> kept = backups_in(dir_entries());
  ASSERT_THAT(kept, SizeIs(1));
  // The copy is the file's name plus "_backup0", an upper-case letter, two lower-case letters and
  // digits, then four underscore-separated numbers, and the original extension.
  EXPECT_THAT(kept[0],
              MatchesRegex("abbreviations_backup0[A-Z][a-z][a-z][0-9]+_[0-9]+(_[0-9]+){3}\\.kvo"));
  const std::string kept_path = path(kept[0]);
  EXPECT_EQ(read_bytes(kept_path), original);
  EXPECT_EQ(read_bytes(file), original);  // copied, not moved
  ASSERT_THAT(messages.messages, SizeIs(1));
  EXPECT_EQ(messages.messages[0].kind, message_kind::error);
  EXPECT_EQ(messages.messages[0].text, parse_error_text(file) +
                                           "\n\nThe unreadable file was kept as '" + kept_path +
                                           "'; nothing in it is lost.");

  // What was read before the error is the main list, and saving it is allowed now.
  const folder* root = abbr_get_absolute_parent_folder(ABBR_MAIN_LIST);
  ASSERT_NE(root, nullptr);
  // The truncated fixture yields folders Email and Launchers before it breaks off, and those
  // become the main list.
  EXPECT_EQ(names(root->subfolders), (std::vector<std::string>{"Email", "Launchers"}));
  std::string err;
  // Saving over the damaged file is allowed because a copy exists; the copy itself stays
  // byte-identical afterwards.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  EXPECT_NE(read_bytes(file), original);
  EXPECT_EQ(read_bytes(kept_path), original);

  // Loading the same damaged file again names the copy already kept; a file damaged
  // differently gets a copy of its own under the next free name.
  fs::copy_file(fixture_path("truncated.kvo"), file, fs::copy_options::overwrite_existing);
  messages.messages.clear();
  abbr_load_main_list_from_file(file);
  EXPECT_THAT(backups_in(dir_entries()), SizeIs(1));
  ASSERT_THAT(messages.messages, SizeIs(1));
  EXPECT_NE(messages.messages[0].text.find("kept as '" + kept_path + "'"), std::string::npos);
  // Appending "<f" changes the bytes, so the file no longer matches the copy already kept and gets
  // a second one.
  write_bytes(file, original + "<f");
  abbr_load_main_list_from_file(file);
  EXPECT_THAT(backups_in(dir_entries()), SizeIs(2));
}

TEST_F(KeepAsideTest, WhenNoCopyCanBeMadeTheFileIsNotSavedOver) {
  // The copy's name ("<name>_backup0<time>.kvo") is too long for the file system.
  const std::string file = path(std::string(230, 'n') + ".kvo");
  fs::copy_file(fixture_path("truncated.kvo"), file);
  const std::string original = read_bytes(file);
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  ASSERT_THAT(messages.messages, SizeIs(1));
  EXPECT_EQ(messages.messages[0].text,
            parse_error_text(file) +
                "\n\nThe unreadable file could not be kept aside (File name too long), so Quillo "
                "will not save over it until it can.");

  std::string err;
  // Without a kept copy the save is refused, and err repeats the cause recorded at load time.
  EXPECT_FALSE(abbr_dump_main_folder_list_to_file(file, &err));
  EXPECT_EQ(err, "Quillo could not read the Vizevedede file '" + file +
                     "' when it loaded it and cannot keep a copy of it aside (File name too "
                     "long), so it will not save over it. Move the file somewhere safe or restore "
                     "a backup, then try again.");
  EXPECT_EQ(read_bytes(file), original);
  EXPECT_EQ(dir_entries().size(), 1u);  // no temporary file left either

  // The same file under another spelling of its path is protected too.
  EXPECT_FALSE(abbr_dump_main_folder_list_to_file(dir() + "/./" + parse_out_filename(file), &err));
  // Other files, and the sandbox list to other files, are saved as usual.
  EXPECT_TRUE(abbr_dump_main_folder_list_to_file(path("elsewhere.kvo"), &err)) << err;

  // Once the user has moved the file away there is nothing left to protect.
  fs::rename(file, path("moved.kvo"));
  // With nothing left at the path the protection no longer applies, and the save writes a new file
  // there.
  EXPECT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
}

// A later successful load from the same path clears the unsafe mark, so saving there works again
// even though a copy still could not be kept under that long name.
TEST_F(KeepAsideTest, ASuccessfulLoadLiftsTheProtection) {
  const std::string file = path(std::string(230, 'n') + ".kvo");
  fs::copy_file(fixture_path("truncated.kvo"), file);
  message_recorder messages;
  abbr_load_main_list_from_file(file);
  std::string err;
  ASSERT_FALSE(abbr_dump_main_folder_list_to_file(file, &err));

  fs::copy_file(fixture_path("windows_kelvo.kvo"), file, fs::copy_options::overwrite_existing);
  abbr_load_main_list_from_file(file);
  EXPECT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
}

// Whatever stands at the library's path without being a readable library file is
// reported with what it is, at once (a FIFO no longer holds the start), and the empty
// library the program then runs on is never saved over it.
TEST_F(KeepAsideTest, WhatIsNotALibraryFileIsReportedAndNotSavedOver) {
  const std::string file = path("abbreviations.kvo");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string cause;
    std::function<bool()> still_there;
  };
  // Each case puts something at the path, names the cause the question should give, and checks
  // afterwards that the refused save left it in place.
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(file); }, "a folder, not a regular file",
       [&] { return fs::is_directory(file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO, not a regular file",
       [&] { return fs::is_fifo(file); }},
      {"a device", [&] { fs::create_symlink("/dev/null", file); },
       "a character device, not a regular file",
       [&] { return fs::read_symlink(file) == "/dev/null"; }},
      {"a link to a drive not mounted yet",
       [&] { fs::create_symlink(path("usb/abbreviations.kvo"), file); },
       "a symbolic link to '" + path("usb/abbreviations.kvo") + "', which does not exist",
       [&] {
         // The link's target folder "usb" does not exist, so the link stands while its target is
         // missing.
         return fs::read_symlink(file) == path("usb/abbreviations.kvo") && !fs::exists(path("usb"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_lst[ABBR_MAIN_LIST].clear();
    c.make();
    message_recorder messages;
    abbr_load_main_list_from_file(file);  // the question is answered No
    ASSERT_THAT(messages.messages, SizeIs(1));
    EXPECT_EQ(messages.messages[0].kind, message_kind::question);
    EXPECT_THAT(messages.messages[0].text, StartsWith("Unable to open Vizevedede file '" + file +
                                                      "' for reading: " + c.cause + "\n\n"));
    EXPECT_EQ(main_list(), k_only_root);

    // Gives the empty library content, so a save would have something real to write over the path.
    make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"new"}, "new");
    std::string err;
    EXPECT_FALSE(abbr_dump_main_folder_list_to_file(file, &err));
    EXPECT_THAT(err, StartsWith("Quillo could not read the Vizevedede file '" + file + "'"));
    EXPECT_TRUE(c.still_there());
    // The refused save left neither a temporary file nor a backup copy beside the target.
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"abbreviations.kvo"});
    fs::remove_all(file);
    // Clears the path's unsafe mark by hand, because the next case reuses the same path for a
    // different kind of object.
    detail::clear_unsafe_to_overwrite(file);
  }
}

TEST_F(KeepAsideTest, AFileThatCouldNotBeOpenedIsKeptAsideBeforeTheFirstSave) {
  // Reached through a linked folder, so that the file is known by two paths, and itself a
  // link to itself: it exists but cannot be opened.
  fs::create_directory(path("real"));
  fs::create_directory_symlink("real", path("via"));
  // The file reached through the linked folder "via" is the same file as real/abbreviations.kvo,
  // which the later save must recognise under either path.
  const std::string file = path("via") + "/abbreviations.kvo";
  fs::create_symlink("abbreviations.kvo", file);
  // Lists copies in the real folder, where they land whichever path was used for the save.
  const auto kept_copies = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path("real")))
      names.push_back(e.path().filename().string());
    return backups_in(names);
  };
  message_recorder messages;
  abbr_load_main_list_from_file(file);  // the question is answered No
  ASSERT_THAT(messages.messages, SizeIs(1));
  make_text(abbr_get_absolute_parent_folder(ABBR_MAIN_LIST), {"new"}, "new");

  // While it still cannot be read, the empty library is not saved over it.
  std::string err;
  EXPECT_FALSE(abbr_dump_main_folder_list_to_file(file, &err));
  EXPECT_THAT(err, StartsWith("Quillo could not read the Vizevedede file '" + file + "'"));
  EXPECT_TRUE(fs::is_symlink(file));

  // Once it can be read, the first save keeps it aside and says where, whichever path the
  // save is given.
  fs::remove(file);
  const std::string library = read_bytes(fixture_path("windows_kelvo.kvo"));
  const std::string real_file = path("real") + "/abbreviations.kvo";
  write_bytes(real_file, library);
  // Saving through the other path still counts as the same file: before it is overwritten the now
  // readable library is copied aside and an info message names the copy.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(real_file, &err)) << err;
  const std::vector<std::string> kept = kept_copies();
  ASSERT_THAT(kept, SizeIs(1));
  const std::string kept_path = path("real") + "/" + kept[0];
  EXPECT_EQ(read_bytes(kept_path), library);
  ASSERT_THAT(messages.messages, SizeIs(2));
  EXPECT_EQ(messages.messages[1].kind, message_kind::info);
  EXPECT_EQ(messages.messages[1].text,
            "The Vizevedede file '" + real_file +
                "', which could not be read when Quillo loaded it, was kept as '" + kept_path +
                "' before Quillo saved over it.");
  // Only once.
  ASSERT_TRUE(abbr_dump_main_folder_list_to_file(file, &err)) << err;
  // The mark is cleared once the copy exists, so the second save through the linked path neither
  // copies nor reports again.
  EXPECT_THAT(kept_copies(), SizeIs(1));
  EXPECT_THAT(messages.messages, SizeIs(2));
}

// Saves that fail leave the file as it was.

class WriteFailureTest : public FileTest {
 protected:
  // Fills the main root with n abbreviations of 100 'x' characters each; at 500 of them the
  // library outgrows the 16384-byte file size limit used below.
  void make_library(int n) {
    folder* root = make_root(ABBR_MAIN_LIST);
    for (int i = 0; i < n; ++i)
      make_text(root, {"s" + std::to_string(i)}, "d", std::string(100, 'x'));
  }
};

TEST_F(WriteFailureTest, TargetIsUntouched) {
  struct failure_case {
    const char* name;
    std::function<std::string()> setup;                             // returns the target path
    std::function<std::string(const std::string& target)> message;  // regular expression
  };
  const std::vector<failure_case> cases = {
      {"folder path blocked by a regular file",
       [&] {
         // A regular file where a folder is expected makes creating the temporary file beside the
         // target fail.
         write_bytes(path("blocker"), "not a folder");
         return path("blocker") + "/abbreviations.kvo";
       },
       [&](const std::string&) {
         return "Unable to create temporary file in directory " + path("blocker");
       }},
      {"target is a folder, so the move fails",
       [&] {
         // A non-empty directory at the target makes the final rename fail with "Is a directory"
         // after the temporary file was written; the regex matches its six-character random
         // suffix.
         fs::create_directory(path("abbreviations.kvo"));
         write_bytes(path("abbreviations.kvo") + "/inside", "x");
         return path("abbreviations.kvo");
       },
       [&](const std::string& target) {
         return "Could not move temporary file " + dir() + "/kvo[A-Za-z0-9]{6} to " + target +
                ": Is a directory";
       }},
      {"a missing abbreviation",
       [&] {
         // A null entry among the root's abbreviations makes the writer stop with "Empty data."
         // before anything is renamed.
         abbr_get_absolute_parent_folder(ABBR_MAIN_LIST)->abbrevs.push_back(nullptr);
         return path("abbreviations.kvo");
       },
       [](const std::string&) { return std::string("Empty data\\."); }},
      {"a missing folder",
       [&] {
         // A null top-level folder in the main list makes the writer stop with "Folder is blank.".
         folder_lst[ABBR_MAIN_LIST].push_back(nullptr);
         return path("abbreviations.kvo");
       },
       [](const std::string&) { return std::string("Folder is blank\\."); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_lst[ABBR_MAIN_LIST].clear();
    fs::remove_all(path("abbreviations.kvo"));
    fs::remove_all(path("blocker"));
    make_library(5);
    const std::string target = c.setup();
    // Targets not yet present get a file containing "OLD", so the test can check afterwards that
    // it is unchanged.
    if (!fs::exists(target)) write_bytes(target, "OLD");
    const std::vector<std::string> before = dir_entries();
    // Directories have no bytes to compare, so only regular targets are checked for their old
    // contents.
    const std::string old_bytes = fs::is_regular_file(target) ? read_bytes(target) : "";
    std::string err;
    EXPECT_FALSE(abbr_dump_main_folder_list_to_file(target, &err));
    EXPECT_THAT(err, MatchesRegex(c.message(target)));
    EXPECT_EQ(dir_entries(), before);  // no temporary file left behind
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(read_bytes(target), old_bytes);
    }
  }
}

TEST_F(WriteFailureTest, DiskFullHalfwayLeavesTheOldFile) {
  make_library(500);
  const std::string file = path("abbreviations.kvo");
  write_bytes(file, "OLD");
  // A file size limit makes writes fail as a full disk would.
  struct rlimit old_limit {};
  // RLIMIT_FSIZE at 16384 bytes makes writes past that size fail with EFBIG; SIGXFSZ, which would
  // otherwise end the process, is ignored so that the write simply returns the error.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  const bool saved = abbr_dump_main_folder_list_to_file(file, &err);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the handler are restored before any assertion, so a failing expectation cannot
  // leave them in force for later tests.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  // The reason in parentheses is the system message for EFBIG.
  EXPECT_EQ(err, "Write error -- not all Rivuruzuzer could be saved (File too large).");
  EXPECT_EQ(read_bytes(file), "OLD");
  // Only the target remains: the partly written temporary file was removed, not renamed over
  // "OLD".
  EXPECT_THAT(dir_entries(), ElementsAre("abbreviations.kvo"));
}

}  // namespace
}  // namespace quillo::test
