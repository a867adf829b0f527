/*
 * Exercises the file helpers against a real file system. Each FilesTempDir test gets its own
 * mkdtemp folder under gtest's temp dir and builds files, links, FIFOs and sockets there with
 * POSIX calls. It then checks what the helpers return, the errno they leave and exactly which
 * names remain in the folder. The save tests go through safe_save_file and dump_data_to_file and
 * read the save_result's stage, error and where. They check that a failed save keeps the old
 * content and leaves no temporary file. Cases that need another user's files run only as root. The
 * path and URL tests use no folder at all.
 */
#include "util/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillo {
namespace {

namespace fs = std::filesystem;
using names = std::set<std::string>;

// Writes the bytes exactly as given, NULs included. Because ASSERT sits in a void helper, a
// failure returns only from the helper; the calling test goes on.
void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Reads every byte. A missing file yields an empty string, since the failed stream gives an empty
// iterator range.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the permission bits together with setuid, setgid and sticky. It returns 0 when stat fails,
// so a missing file never compares equal to 0600.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A uid no account uses, for files and links of "another user"; only root can give them
// one. nullopt when the test does not run as root.
std::optional<uid_t> stranger_uid() {
  // Only root can chown a file to another uid. The loop searches 61000 to 61999 for a uid with no
  // passwd entry and gives nullopt if every one is taken.
  if (::geteuid() != 0) return std::nullopt;
  for (uid_t uid = 61000; uid < 62000; ++uid)
    if (::getpwuid(uid) == nullptr) return uid;
  return std::nullopt;
}

// Accepts ASCII letters and digits only, whatever the locale. An empty string counts as true.
bool is_alnum(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// Each test gets a fresh folder, removed afterwards.
class FilesTempDir : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's inside pattern's own buffer. pattern.data() is writable, so the
  // filled-in name is read back from pattern.
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "quillo-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  // Uses the error_code form so that a folder that cannot be removed doesn't throw from TearDown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string at(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Returns file names only, without "." and "..". Tests compare this set to prove that nothing
  // else was left behind.
  static names names_in(const std::string& dir) {
    names found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  std::string dir_;
};

using FilesQuery = FilesTempDir;
using FilesRead = FilesTempDir;
using FilesMkdir = FilesTempDir;
using FilesTemp = FilesTempDir;
using FilesSafeSave = FilesTempDir;

TEST_F(FilesQuery, KindsSizesAndTimes) {
  write_file(at("f"), "hello");
  write_file(at("empty"), "");
  ASSERT_EQ(::mkdir(at("d").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("f", at("link").c_str()), 0);

  EXPECT_TRUE(isfile(at("f")));
  // isfile follows the link, so a link to a regular file counts as a file.
  EXPECT_TRUE(isfile(at("link")));
  EXPECT_FALSE(isfile(at("d")));
  EXPECT_FALSE(isfile(at("missing")));
  EXPECT_TRUE(directory_exists(at("d")));
  // A trailing slash is accepted.
  EXPECT_TRUE(directory_exists(at("d/")));
  EXPECT_FALSE(directory_exists(at("f")));
  EXPECT_FALSE(directory_exists(at("missing")));

  EXPECT_EQ(file_size_get(at("f")), 5);
  EXPECT_EQ(file_size_get(at("empty")), 0);
  EXPECT_EQ(file_size_get(at("missing")), -1);

  const timespec times[2] = {{1700000000, 0}, {1600000000, 0}};  // access, modification
  ASSERT_EQ(::utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
  // Gives the modification time (1600000000), not the access time set beside it.
  EXPECT_EQ(get_last_file_time(at("f")), std::optional<std::time_t>(1600000000));
  EXPECT_EQ(get_last_file_time(at("missing")), std::nullopt);
}

TEST_F(FilesRead, WholeFileIsByteExact) {
  std::string content = std::string("a\0b\r\n\xFF", 6);
  content.append(200000, 'x');  // more than one read buffer
  write_file(at("data"), content);

  std::string out = "stale";
  std::string err;
  ASSERT_TRUE(read_entire_file(at("data"), &out, &err)) << err;
  EXPECT_EQ(out, content);

  out = "stale";
  EXPECT_FALSE(read_entire_file(at("missing"), &out, &err));
  EXPECT_NE(err.find(at("missing")), std::string::npos) << err;
  // On failure the output is emptied, not left holding "stale".
  EXPECT_TRUE(out.empty());
  // A null error pointer is allowed.
  EXPECT_FALSE(read_entire_file(at("missing"), &out, nullptr));
}

// What is at a path but is no regular file is refused before open(): a FIFO without a
// writer would hold open() for ever, a device can be acted on by opening it.
TEST_F(FilesRead, OnlyRegularFilesAreOpened) {
  write_file(at("regular"), "content");
  ASSERT_EQ(::mkdir(at("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(at("fifo").c_str(), at("link_to_fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", at("device").c_str()), 0);
  ASSERT_EQ(::symlink(at("unmounted/lib.kvo").c_str(), at("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop_b", at("loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", at("loop_b").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = at("socket");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string name;
    int error;
    std::string why;
    bool nothing_there;
  };
  // Each kind brings its own errno and reason. Only a truly missing path counts as nothing_at; a
  // dangling link or a link loop counts as something there.
  const std::vector<Case> cases = {
      {"missing", ENOENT, std::strerror(ENOENT), true},
      {"folder", EISDIR, "a folder, not a regular file", false},
      {"fifo", EINVAL, "a FIFO, not a regular file", false},
      {"link_to_fifo", EINVAL, "a FIFO, not a regular file", false},
      {"device", EINVAL, "a character device, not a regular file", false},
      {"socket", EINVAL, "a socket, not a regular file", false},
      {"dangling", ENOENT,
       "a symbolic link to '" + at("unmounted/lib.kvo") + "', which does not exist", false},
      {"loop_a", ELOOP, std::strerror(ELOOP), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // errno is cleared first, so a match proves that the call itself set it.
    errno = 0;
    EXPECT_FALSE(open_for_reading(at(c.name), &why));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(why, c.why);
    std::string out = "stale";
    std::string err;
    int error = 0;
    EXPECT_FALSE(read_entire_file(at(c.name), &out, &err, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(err, "Could not open " + at(c.name) + ": " + c.why);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(nothing_at(at(c.name)), c.nothing_there);
  }
  ::close(sock);

  // A regular file, also through a link, reads as before.
  ASSERT_EQ(::symlink("regular", at("link").c_str()), 0);
  for (const char* name : {"regular", "link"}) {
    std::string out;
    EXPECT_TRUE(read_entire_file(at(name), &out, nullptr)) << name;
    EXPECT_EQ(out, "content");
    EXPECT_FALSE(nothing_at(at(name)));
  }
}

// A read that fails after the open (an I/O error) is told as such, not taken for an empty
// file: reading the process's own memory at address 0 fails with EIO.
TEST_F(FilesRead, ReadErrorIsReported) {
  ASSERT_EQ(::symlink("/proc/self/mem", at("failing").c_str()), 0);
  std::string out = "stale";
  std::string err;
  int error = 0;
  EXPECT_FALSE(read_entire_file(at("failing"), &out, &err, &error));
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(err, "Could not read " + at("failing") + ": " + std::strerror(EIO));
  EXPECT_TRUE(out.empty());
}

TEST_F(FilesRead, LinesOfAnyLength) {
  const std::string long_line = std::string(100000, 'x') + "\n";
  write_file(at("lines"), "short\n" + long_line + "\r\n" + std::string("a\0b\n", 4) + "last");

  // unique_file owns the FILE* and closes it when it goes out of scope.
  unique_file fp(std::fopen(at("lines").c_str(), "rb"));
  ASSERT_TRUE(fp);
  std::string line;
  std::vector<std::string> lines;
  while (read_entire_line(fp.get(), &line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"short\n", long_line, "\r\n",
                                             std::string("a\0b\n", 4), "last"}));
  // After the last line, read_entire_line leaves line empty and keeps returning false.
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(read_entire_line(fp.get(), &line));
}

TEST_F(FilesMkdir, CreatesEveryComponent) {
  // Covers a path that already exists (the repeated "a/b/c"), a trailing slash, a doubled slash
  // and one new level below an existing path.
  for (std::string_view path : {"a/b/c", "a/b/c", "x/y/", "p//q", "a/b/c/d"}) {
    EXPECT_TRUE(mkdir_p(at(path))) << path << ": " << std::strerror(errno);
    EXPECT_TRUE(directory_exists(at(path))) << path;
  }
  EXPECT_TRUE(mkdir_p("/"));
  // "/" already exists and succeeds; an empty path fails.
  EXPECT_FALSE(mkdir_p(""));
}

TEST_F(FilesMkdir, FailsWhereAFileIsInTheWay) {
  write_file(at("f"), "keep");
  errno = 0;
  // A file as a middle component gives ENOTDIR. A file at the target itself fails too, and the
  // file keeps its content.
  EXPECT_FALSE(mkdir_p(at("f/sub/deeper")));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(mkdir_p(at("f")));
  EXPECT_EQ(read_file(at("f")), "keep");
}

TEST_F(FilesTemp, SecureOpenCreatesAPrivateFile) {
  std::string path;
  // The name is eight ASCII letters or digits in dir_, with mode 0600. The second argument is 10
  // here; with 0 the call fails and creates nothing, as the next test shows.
  unique_file fp = secure_open_temp_file(dir_, 10, &path);
  ASSERT_TRUE(fp) << std::strerror(errno);
  EXPECT_EQ(parse_out_directory(path), dir_);
  const std::string name = parse_out_filename(path);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_TRUE(is_alnum(name)) << name;
  EXPECT_EQ(mode_of(path), 0600u);

  ASSERT_EQ(std::fputs("a\nb", fp.get()), 1);
  fp.reset();
  EXPECT_EQ(read_file(path), "a\nb");  // binary: no newline translation

  std::string second;
  unique_file fp2 = secure_open_temp_file(dir_, 10, &second);
  ASSERT_TRUE(fp2);
  EXPECT_NE(second, path);
}

TEST_F(FilesTemp, SecureOpenFailsWithoutAUsableFolder) {
  std::string path = "untouched";
  EXPECT_FALSE(secure_open_temp_file(at("missing"), 10, &path));
  EXPECT_EQ(path, "untouched");
  // Neither failure writes to path or leaves any file in the folder.
  EXPECT_FALSE(secure_open_temp_file(dir_, 0, &path));
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(FilesTemp, NameBesideAFileOrInAFolder) {
  // With true, the name goes into the folder of the given file; with false, into the given folder
  // itself. Both land in dir_.
  const std::optional<std::string> beside = temp_filename_get(at("lib.kvo"), true);
  ASSERT_TRUE(beside) << std::strerror(errno);
  const std::optional<std::string> inside = temp_filename_get(dir_, false);
  ASSERT_TRUE(inside) << std::strerror(errno);
  EXPECT_NE(*beside, *inside);

  for (const std::string& path : {*beside, *inside}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(parse_out_directory(path), dir_);
    const std::string name = parse_out_filename(path);
    // The name is "kvo" followed by six letters or digits, nine characters in all. It is the same
    // form the stale-file test treats as a temporary of a save.
    ASSERT_EQ(name.size(), 9u);
    EXPECT_EQ(name.substr(0, 3), "kvo");
    EXPECT_TRUE(is_alnum(name.substr(3)));
    // Created (so the name is taken), empty and closed, owner-only.
    EXPECT_TRUE(isfile(path));
    EXPECT_EQ(file_size_get(path), 0);
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

// Each failure returns nullopt with errno set and leaves only "f" in the folder.
TEST_F(FilesTemp, GivesUpOnAFolderThatCannotHoldIt) {
  write_file(at("f"), "");
  struct Case {
    std::string path;
    bool is_file;
    int error;
  };
  const std::vector<Case> cases = {
      {at("missing/lib.kvo"), true, ENOENT},
      {at("missing"), false, ENOENT},
      {at("f/lib.kvo"), true, ENOTDIR},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(temp_filename_get(c.path, c.is_file), std::nullopt) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_EQ(names_in(dir_), names{"f"});
}

// Four threads take 64 names each.
TEST_F(FilesTemp, ConcurrentCallersGetDistinctFiles) {
  constexpr int threads = 4;
  constexpr int per_thread = 64;
  std::vector<std::vector<std::string>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, &made, t] {
      for (int i = 0; i < per_thread; ++i) {
        if (auto path = temp_filename_get(dir_, false)) made[t].push_back(*path);
      }
    });
  }
  for (auto& w : workers) w.join();

  names all;
  for (const auto& list : made) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(per_thread));
    for (const auto& path : list) all.insert(parse_out_filename(path));
  }
  // All 256 names are distinct and are exactly the files in the folder, so no name was handed out
  // twice and no stray file was made.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(names_in(dir_), all);
}

TEST_F(FilesSafeSave, CreatesTheFileAndNothingElse) {
  // Sixteen bytes, with CR LF, a NUL and 0xFF, to show the save writes binary.
  const std::string data("line 1\r\nline 2\0\xFF", 16);
  const save_result r = dump_data_to_file(at("lib.kvo"), data);
  ASSERT_TRUE(r) << static_cast<int>(r.stage) << " " << std::strerror(r.error);
  EXPECT_EQ(read_file(at("lib.kvo")), data);
  EXPECT_EQ(names_in(dir_), names{"lib.kvo"});
  // A newly created file is owner-only.
  EXPECT_EQ(mode_of(at("lib.kvo")), 0600u);
}

TEST_F(FilesSafeSave, ReplacesContentAndKeepsPermissions) {
  write_file(at("lib.kvo"), "an older and longer content");
  // The old permissions (0640) survive the replace. The shorter new content leaves nothing of the
  // 27-byte old one.
  ASSERT_EQ(::chmod(at("lib.kvo").c_str(), 0640), 0);
  const save_result r = safe_save_file(at("lib.kvo"), [](std::FILE* fp) {
    return std::fputs("new", fp) >= 0;
  });
  ASSERT_TRUE(r) << std::strerror(r.error);
  EXPECT_EQ(read_file(at("lib.kvo")), "new");
  EXPECT_EQ(mode_of(at("lib.kvo")), 0640u);
  EXPECT_EQ(names_in(dir_), names{"lib.kvo"});

  // Empty data still saves and gives a zero-length file.
  ASSERT_TRUE(dump_data_to_file(at("lib.kvo"), ""));
  EXPECT_EQ(file_size_get(at("lib.kvo")), 0);
}

TEST_F(FilesSafeSave, FailedWriteLeavesTargetUntouched) {
  struct Case {
    std::string name;
    std::function<bool(std::FILE*)> write;
  };
  // Three ways a writer can fail; each must be reported at the write stage.
  const std::vector<Case> cases = {
      {"abandoned at once", [](std::FILE*) { return false; }},
      {"abandoned half way",
       [](std::FILE* fp) {
         std::fputs("half of the new content", fp);
         return false;
       }},
      // The callback misses the error; the stream's error flag still fails the save.
      {"stream error ignored",
       [](std::FILE* fp) {
         std::fputs("x", fp);
         std::fgetc(fp);  // reading a write-only stream sets its error flag
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(at("lib.kvo"), "old");
    save_result r = safe_save_file(at("lib.kvo"), c.write);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.stage, save_stage::write);
    EXPECT_EQ(read_file(at("lib.kvo")), "old");
    EXPECT_EQ(names_in(dir_), names{"lib.kvo"});

    // Without an old file, a failed save leaves no file at all.
    ASSERT_EQ(::unlink(at("lib.kvo").c_str()), 0);
    // The second pass runs with no old file. A failed save must then leave the folder empty.
    r = safe_save_file(at("lib.kvo"), c.write);
    EXPECT_EQ(r.stage, save_stage::write);
    EXPECT_TRUE(names_in(dir_).empty());
  }
}

TEST_F(FilesSafeSave, ThrowingWriterLeavesNoTemporaryFile) {
  // The exception passes out of safe_save_file unchanged. The old content stays, and no temporary
  // file is left.
  write_file(at("lib.kvo"), "old");
  EXPECT_THROW(safe_save_file(at("lib.kvo"),
                              [](std::FILE*) -> bool { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(read_file(at("lib.kvo")), "old");
  EXPECT_EQ(names_in(dir_), names{"lib.kvo"});
}

TEST_F(FilesSafeSave, CreatesMissingFolders) {
  ASSERT_TRUE(dump_data_to_file(at("new/sub/lib.kvo"), "content"));
  EXPECT_EQ(read_file(at("new/sub/lib.kvo")), "content");
  EXPECT_EQ(names_in(at("new/sub")), names{"lib.kvo"});
}

// The folder fails to be made, because "f" is a file. The writer is never called.
TEST_F(FilesSafeSave, FolderThatCannotBeMadeFailsBeforeWriting) {
  write_file(at("f"), "keep");
  bool called = false;
  const save_result r = safe_save_file(at("f/sub/lib.kvo"), [&called](std::FILE*) {
    called = true;
    return true;
  });
  // The failure is reported at the make_dir stage with ENOTDIR.
  EXPECT_EQ(r.stage, save_stage::make_dir);
  EXPECT_EQ(r.error, ENOTDIR);
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(at("f")), "keep");
  EXPECT_EQ(names_in(dir_), names{"f"});
}

// A folder stands at the target's name, so only the final rename can fail. The folder and its
// contents stay as they were, and no temporary file remains.
TEST_F(FilesSafeSave, DirectoryInTheWayFailsAtRename) {
  ASSERT_TRUE(mkdir_p(at("lib.kvo")));
  write_file(at("lib.kvo/inside"), "keep");
  const save_result r = dump_data_to_file(at("lib.kvo"), "content");
  EXPECT_EQ(r.stage, save_stage::rename);
  EXPECT_NE(r.error, 0);
  EXPECT_EQ(read_file(at("lib.kvo/inside")), "keep");
  EXPECT_EQ(names_in(dir_), names{"lib.kvo"});
}

// The link stays a link, and the file it names gets the new content. No file appears beside the
// link.
TEST_F(FilesSafeSave, SavesThroughASymbolicLink) {
  ASSERT_TRUE(mkdir_p(at("real")));
  write_file(at("real/lib.kvo"), "old");
  ASSERT_EQ(::symlink("real/lib.kvo", at("link.kvo").c_str()), 0);

  ASSERT_TRUE(dump_data_to_file(at("link.kvo"), "new"));
  EXPECT_TRUE(fs::is_symlink(at("link.kvo")));
  EXPECT_EQ(read_file(at("real/lib.kvo")), "new");
  EXPECT_EQ(names_in(dir_), (names{"link.kvo", "real"}));
  EXPECT_EQ(names_in(at("real")), names{"lib.kvo"});
}

// Past the file size limit (ulimit -f) a write raises SIGXFSZ, which ends the process and
// leaves the temporary file. The save fails instead, and cleans up after itself.
TEST_F(FilesSafeSave, FileSizeLimitFailsTheSaveAndTheProcessLivesOn) {
  write_file(at("lib.kvo"), "old");
  // The save runs in a forked child, so the small limit and any SIGXFSZ affect only the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action is restored, so a signal that got through would kill the child and fail
    // WIFEXITED below.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    // The soft limit is set to 4096 bytes, far below the 100000 the save writes. Exit code 3 means
    // the limit could not be set; 1 means the wrong stage or error.
    small.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
    const save_result r = dump_data_to_file(at("lib.kvo"), std::string(100000, 'x'));
    ::_exit(r.stage == save_stage::write && r.error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(at("lib.kvo")), "old");
  EXPECT_EQ(names_in(dir_), names{"lib.kvo"});
}

// Temporary files of saves that were killed before their rename are removed by the next
// save into the folder, and nothing else is: not a save still being written, not a name
// or kind that is not ours, not another user's file.
TEST_F(FilesSafeSave, StaleTemporaryFilesOfKilledSavesAreRemoved) {
  // Removal needs all of these at once: the name "kvo" plus six ASCII letters or digits, a regular
  // file, owned by the user, and aged. Each kept row breaks one of them. There are wrong lengths
  // (7 and 10), a hyphen, an upper-case prefix, a prefix not at the start, a fresh file, a folder,
  // a link and another user's file.
  const std::optional<uid_t> stranger = stranger_uid();
  struct Case {
    std::string name;
    char kind;  // f regular, d folder, l symbolic link, o another user's regular file
    bool old;
    bool removed;
  };
  std::vector<Case> cases = {
      {"kvoAb12Cd", 'f', true, true},   {"kvo000000", 'f', true, true},
      {"kvoAb12Ce", 'f', false, false},  // a save being written now
      {"kvoAb12", 'f', true, false},    {"kvoAb12Cd1", 'f', true, false},
      {"kvoAb-2Cd", 'f', true, false},  {"KVOAb12Cd", 'f', true, false},
      {"xkvoAb12C", 'f', true, false},  {"kvoFolder", 'd', true, false},
      {"kvoLinked", 'l', true, false},
  };
  // Only root can make a file of another user; without root that row is left out.
  if (stranger) cases.push_back({"kvoOther1", 'o', true, false});
  // Aged rows get times two minutes back; the fresh row keeps the current time.
  const timespec two_minutes_ago[2] = {{std::time(nullptr) - 120, 0},
                                       {std::time(nullptr) - 120, 0}};
  names expected = {"lib.kvo"};
  for (const Case& c : cases) {
    const std::string path = at(c.name);
    if (c.kind == 'd') {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (c.kind == 'l') {
      write_file(at("target"), "linked");
      ASSERT_EQ(::symlink("target", path.c_str()), 0);
      // The link's target is not a temporary name and must survive along with the link.
      expected.insert("target");
    } else {
      write_file(path, "a whole library's worth of bytes");
    }
    if (c.kind == 'o') {
      ASSERT_EQ(::chown(path.c_str(), *stranger, *stranger), 0);
    }
    if (c.old) {
      // AT_SYMLINK_NOFOLLOW ages the link itself, not its target.
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), two_minutes_ago, AT_SYMLINK_NOFOLLOW), 0);
    }
    if (!c.removed) expected.insert(c.name);
  }
  // Another folder's temporary files are not this save's business.
  ASSERT_TRUE(mkdir_p(at("elsewhere")));
  // A matching, aged name in a subfolder must stay, since the cleanup looks only at the folder
  // being saved into.
  write_file(at("elsewhere/kvoAb12Cd"), "x");
  ASSERT_EQ(::utimensat(AT_FDCWD, at("elsewhere/kvoAb12Cd").c_str(), two_minutes_ago, 0), 0);
  expected.insert("elsewhere");

  ASSERT_TRUE(dump_data_to_file(at("lib.kvo"), "new"));
  EXPECT_EQ(names_in(dir_), expected);
  EXPECT_EQ(read_file(at("target")), "linked");
  EXPECT_EQ(names_in(at("elsewhere")), names{"kvoAb12Cd"});
}

// In a folder anyone can write to, another user can plant a link where the user will
// save; following it would replace whichever file of the user's it names. Links of the
// user's own (a library kept in a dotfiles folder) keep working.
TEST_F(FilesSafeSave, OnlyLinksOfTheUserOrRootAreFollowed) {
  const std::optional<uid_t> stranger = stranger_uid();
  if (!stranger)
    GTEST_SKIP() << "needs root, to give links to a second uid (lchown); the refusal "
                    "cannot be shown without another user's link";
  ASSERT_TRUE(mkdir_p(at("shared")));
  // Mode 01777 makes the folder writable by anyone, with the sticky bit, like /tmp.
  ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
  ASSERT_TRUE(mkdir_p(at("dotfiles")));
  const auto link = [this](const std::string& target, const std::string& name, bool theirs) {
    ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
    if (theirs) {
      // lchown changes the owner of the link itself, not of its target.
      ASSERT_EQ(::lchown(at(name).c_str(), *stranger_uid(), *stranger_uid()), 0);
    }
  };
  link(at("precious.txt"), "shared/planted.kvo", true);
  link(at("precious.txt"), "mine_to_precious", false);
  // A stranger's link pointing at a link of the user's own. It must be refused at the first hop.
  link(at("mine_to_precious"), "shared/chain_mine_first.kvo", true);
  // The user's own link pointing at the stranger's link. It must be refused at the second hop,
  // where r.where names shared/planted.kvo.
  link(at("shared/planted.kvo"), "chain_theirs_second.kvo", false);
  // A stranger's link standing in as a folder, so a path that goes through it is refused at
  // shared/dir.
  link(at("dotfiles"), "shared/dir", true);
  link("../dotfiles/lib.kvo", "shared/mine.kvo", false);
  // A loop of the user's own links fails with ELOOP, and its where is not checked.
  link("loop2", "loop1", false);
  link("loop1", "loop2", false);

  struct Case {
    std::string save_to;
    save_stage stage;
    std::string where;    // the link refused
    std::string written;  // where the new content lands
  };
  // The last two rows are the user's own links and must be followed. One of them sits in the
  // shared folder.
  const std::vector<Case> cases = {
      {"shared/planted.kvo", save_stage::untrusted_link, "shared/planted.kvo", ""},
      {"shared/chain_mine_first.kvo", save_stage::untrusted_link, "shared/chain_mine_first.kvo",
       ""},
      {"chain_theirs_second.kvo", save_stage::untrusted_link, "shared/planted.kvo", ""},
      {"shared/dir/lib.kvo", save_stage::untrusted_link, "shared/dir", ""},
      {"loop1", save_stage::untrusted_link, "", ""},
      {"shared/mine.kvo", save_stage::ok, "", "dotfiles/lib.kvo"},
      {"mine_to_precious", save_stage::ok, "", "precious.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save_to);
    // Both files are rewritten before each row, so each row's effect is checked alone.
    write_file(at("precious.txt"), "precious");
    write_file(at("dotfiles/lib.kvo"), "library");
    bool called = false;
    const save_result r = safe_save_file(at(c.save_to), [&called](std::FILE* fp) {
      called = true;
      return std::fputs("new", fp) >= 0;
    });
    EXPECT_EQ(r.stage, c.stage);
    if (c.stage == save_stage::untrusted_link) {
      EXPECT_FALSE(called);
      if (!c.where.empty()) {
        EXPECT_EQ(r.where, at(c.where));
        EXPECT_EQ(r.error, EPERM);
        EXPECT_NE(untrusted_link_text(r).find("belongs to another user"), std::string::npos);
      } else {
        EXPECT_EQ(r.error, ELOOP);
      }
    }
    EXPECT_EQ(read_file(at("precious.txt")), c.written == "precious.txt" ? "new" : "precious");
    EXPECT_EQ(read_file(at("dotfiles/lib.kvo")),
              c.written == "dotfiles/lib.kvo" ? "new" : "library");
    // A save never turns the link into a regular file. shared/dir/lib.kvo is exempt, since it is a
    // path through a link and not a link.
    EXPECT_TRUE(fs::is_symlink(at(c.save_to)) || c.save_to == "shared/dir/lib.kvo");
  }
  // No row left a temporary file or any new name in the shared folder.
  EXPECT_EQ(names_in(at("shared")),
            (names{"chain_mine_first.kvo", "dir", "mine.kvo", "planted.kvo"}));
  EXPECT_EQ(names_in(at("dotfiles")), names{"lib.kvo"});
}

// A link to a library on a drive not mounted: the save creates the file the link names,
// where its folder exists, and makes no folder in the mount point for it.
TEST_F(FilesSafeSave, LinkToAFileNotThereYet) {
  // mnt exists; mnt/usb does not.
  ASSERT_TRUE(mkdir_p(at("mnt")));
  ASSERT_EQ(::symlink(at("mnt/lib.kvo").c_str(), at("present.kvo").c_str()), 0);
  ASSERT_EQ(::symlink(at("mnt/usb/lib.kvo").c_str(), at("absent.kvo").c_str()), 0);

  ASSERT_TRUE(dump_data_to_file(at("present.kvo"), "new"));
  EXPECT_TRUE(fs::is_symlink(at("present.kvo")));
  EXPECT_EQ(read_file(at("mnt/lib.kvo")), "new");

  // The missing folder is not created. The save fails at make_dir with ENOENT, and mnt gains no
  // usb folder.
  const save_result r = dump_data_to_file(at("absent.kvo"), "new");
  EXPECT_EQ(r.stage, save_stage::make_dir);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_TRUE(fs::is_symlink(at("absent.kvo")));
  EXPECT_EQ(names_in(at("mnt")), names{"lib.kvo"});
}

TEST(FilesPath, FileNameAndDirectory) {
  struct Case {
    std::string_view path, filename, directory;
  };
  // A bare name has an empty directory. A root-level file keeps "/" as its directory, and a
  // trailing slash gives an empty file name.
  const std::vector<Case> cases = {
      {"a/b/c.txt", "c.txt", "a/b"}, {"c.txt", "c.txt", ""}, {"/c", "c", "/"},
      {"a/b/", "", "a/b"},           {"/", "", "/"},         {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_out_filename(c.path), c.filename) << c.path;
    EXPECT_EQ(parse_out_directory(c.path), c.directory) << c.path;
  }
}

TEST(FilesPath, Extensions) {
  struct Case {
    std::string_view path, without, extension;
  };
  // A dot inside a folder name or at the start of a file name is no extension. A trailing dot is
  // cut but gives an empty extension, and case is kept.
  const std::vector<Case> cases = {
      {"a/b.c.txt", "a/b.c", "txt"},   {"lib.KVO", "lib", "KVO"},
      {"a.b/c", "a.b/c", ""},          {".profile", ".profile", ""},
      {"d/.profile", "d/.profile", ""}, {"d/.x.txt", "d/.x", "txt"},
      {"file.", "file", ""},           {"noext", "noext", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_off_file_extension(c.path), c.without) << c.path;
    EXPECT_EQ(extract_file_extension(c.path), c.extension) << c.path;
  }
}

TEST(FilesPath, TrailingCharacters) {
  // Every trailing instance is removed, so "///" becomes empty.
  EXPECT_EQ(parse_out_trailing_char("a/b///", '/'), "a/b");
  EXPECT_EQ(parse_out_trailing_char("///", '/'), "");
  EXPECT_EQ(parse_out_trailing_char("a/b", '/'), "a/b");
  EXPECT_EQ(parse_out_trailing_char("", '/'), "");
}

TEST(FilesPath, Updirify) {
  struct Case {
    std::string_view path;
    int n;
    std::string_view expected;
  };
  // Trailing slashes are ignored before going up, and doubled slashes count as one. Going past the
  // top stops at "/" for an absolute path and at "" for a relative one. With n = 0 the path comes
  // back as given, trailing slash included.
  const std::vector<Case> cases = {
      {"a/b/c", 1, "a/b"}, {"a/b/c", 2, "a"},  {"a/b/c", 3, ""},     {"a/b/c", 9, ""},
      {"a/b/c/", 1, "a/b"}, {"a//b", 1, "a"},  {"/a/b", 1, "/a"},    {"/a/b", 2, "/"},
      {"/a/b", 5, "/"},    {"a/b", 0, "a/b"}, {"a/b/", 0, "a/b/"},  {"", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updirify(c.path, c.n), c.expected) << c.path << " up " << c.n;
  }
}

TEST(FilesPath, DirPathsEqual) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // Trailing and doubled slashes don't matter. Case does, and so does absolute against relative;
  // "/" and "" differ. Each pair is also checked in swapped order.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b/", true},  {"/a/b//", "/a/b", true}, {"a", "a/", true},
      {"/", "//", true},        {"/a/b", "/a/c", false},  {"/a/b", "/A/b", false},
      {"/", "", false},         {"/a", "a", false},       {"/a/b", "/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dir_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(dir_paths_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(FilesPath, Join) {
  struct Case {
    std::string_view dir, name, expected;
  };
  // The slashes between the parts collapse to one. An empty folder gives the name as it stands.
  const std::vector<Case> cases = {
      {"a", "b", "a/b"}, {"a/", "b", "a/b"},  {"a//", "/b", "a/b"},
      {"/", "b", "/b"},  {"", "b", "b"},      {"", "/b", "/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_join(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
  }
}

TEST(FilesUrl, PathsArePercentEncoded) {
  // The space, '#' and '%' become %20, %23 and %25, and each of the two high bytes becomes its own
  // %XX.
  EXPECT_EQ(url_create_from_path("/tmp/a b/\xC3\xA9#%.txt"),
            "file:///tmp/a%20b/%C3%A9%23%25.txt");
  EXPECT_EQ(url_create_from_path(""), "");
}

TEST(FilesUrl, RoundTrips) {
  // Paths holding characters with meaning in URLs ('%', '?', '#', '+', ';', '=') and high bytes
  // must come back unchanged.
  for (std::string_view path : {"/", "/tmp/x.kvo", "/a b/c+d;e=f", "/\xC3\xA9t\xC3\xA9/100%/q?#"}) {
    const std::string url = url_create_from_path(std::string(path));
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_EQ(path_create_from_url(url), path) << url;
  }
}

TEST(FilesUrl, RelativePathIsTakenFromTheWorkingDirectory) {
  const std::string cwd = fs::current_path().string();
  // A relative path is made absolute against the current working directory.
  EXPECT_EQ(path_create_from_url(url_create_from_path("rel/x.kvo")), cwd + "/rel/x.kvo");
}

TEST(FilesUrl, OnlyLocalFileUrlsGiveAPath) {
  // Only an empty host or "localhost" gives a path. Any other host, another scheme, no scheme, or
  // an encoded slash gives an empty string.
  EXPECT_EQ(path_create_from_url("file://localhost/tmp/x"), "/tmp/x");
  for (std::string_view url : {"", "/tmp/x", "x", "http://example.com/x", "https://h/file:///x",
                               "file://server/share/x", "file:///a%2Fb"}) {
    EXPECT_EQ(path_create_from_url(std::string(url)), "") << url;
  }
}

}  // namespace
}  // namespace quillo
