/*
 * Exercises the POSIX platform layer against real files, sockets and processes. It covers choosing
 * a private runtime folder, the single-instance lock and hand-over socket, XDG application lookup,
 * resume detection, the combined posix_system_services, sound file caching, GUID creation and the
 * key record file. Each test works in its own temp_dir, and helpers build the starting state:
 * make_place plants folders, env_of fakes the environment, and inbox collects texts that other
 * threads deliver. Tests that need a second uid fork a child through other_user_process and are
 * skipped unless the suite runs as root.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/key_record.h"
#include "platform/common/posix_system_services.h"
#include "platform/common/resume_monitor.h"
#include "platform/common/single_instance.h"
#include "platform/common/sound.h"
#include "platform/common/xdg_apps.h"

// Passed to posix_spawn so the spawned sleep inherits this process's environment.
extern char** environ;

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a freshly made, uniquely named folder under the system temp directory and deletes it with
// all its contents on destruction; mkdtemp rewrites the XXXXXX in place, which is why the pattern
// is a mutable std::string. mkdtemp makes the folder 0700.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "quillo-svc-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~temp_dir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Missing parent folders are made first, so rows can add files deep in a scratch tree; the
// temporary ofstream is flushed and closed at the end of the statement.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Texts handed over to a primary, waited for across threads.
class inbox {
 public:
  // Each call returns a callback that appends under the lock and wakes every waiter. The lambda
  // captures this, so the inbox must outlive whatever holds the callback.
  std::function<void(std::string)> receiver() {
    return [this](std::string t) {
      std::lock_guard g(lock_);
      texts_.push_back(std::move(t));
      cv_.notify_all();
    };
  }
  // Returns once at least n texts have arrived or the limit passes, whichever comes first, with a
  // copy of everything received so far in arrival order; a timeout therefore shows up as a short
  // vector in the comparison rather than as a hang.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock g(lock_);
    cv_.wait_for(g, limit, [&] { return texts_.size() >= n; });
    return texts_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

// Gives the code under test a lookup over a fixed map, so no test reads or changes the real
// environment; a name missing from the map yields an empty string.
env_lookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// What a folder the runtime folder might be is made of, before the program looks.
enum class place {
  absent,
  private_dir,      // ours, 0700
  open_dir,         // ours, 0755
  shared_dir,       // ours, 1777, as /tmp
  group_dir,        // ours, 0750
  unwritable_dir,   // ours, 0500
  link_to_private,  // a symbolic link to a private folder of ours
  file,
  other_users,  // 0700, owned by another uid (needs root)
};

// Any uid no account uses: a folder or process of "another user".
uid_t unused_uid() {
  // Scans upward from 61000 for the first uid with no passwd entry; if the whole range is taken,
  // it returns 65000 regardless.
  for (uid_t u = 61000; u < 65000; ++u)
    if (!::getpwuid(u)) return u;
  return 65000;
}

// The folder is made 0700 and then chmod'ed, because mkdir's mode is filtered by the umask and
// chmod's is not, so modes such as 01777 come out exact. An ASSERT inside the lambda only returns
// from the lambda, so after a failure this helper still returns normally and the caller goes on.
void make_place(const std::string& path, place p) {
  const auto dir = [&path](mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  switch (p) {
    case place::absent:
      break;
    case place::private_dir:
      dir(0700);
      break;
    case place::open_dir:
      dir(0755);
      break;
    case place::shared_dir:
      dir(01777);
      break;
    case place::group_dir:
      dir(0750);
      break;
    case place::unwritable_dir:
      dir(0500);
      break;
    case place::link_to_private:
      // The real folder sits beside the link as <path>.target, so what_is_at(path) sees the link
      // itself while the target stays a private folder of ours.
      ASSERT_EQ(::mkdir((path + ".target").c_str(), 0700), 0);
      ASSERT_EQ(::symlink((path + ".target").c_str(), path.c_str()), 0);
      break;
    case place::file:
      write_file(path, "x");
      break;
    case place::other_users:
      dir(0700);
      // Both owner and group go to the unused id; giving a folder away only works as root, which
      // is why tests using this place skip otherwise.
      ASSERT_EQ(::chown(path.c_str(), unused_uid(), unused_uid()), 0);
      break;
  }
}

// The owner, type and mode of what is at path, links not followed; "" when nothing is.
std::string what_is_at(const std::string& path) {
  // lstat rather than stat, so a link compares as a link and not as its target; st_mode includes
  // the type bits, so a folder replaced by a file or a link also counts as a change.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_uid) + " " + std::to_string(st.st_mode);
}

// Which candidate a row expects runtime_dir to return; none means it must fail.
enum class chosen { xdg, tmp, cache, home_cache, none };

struct runtime_row {
  // Label shown through SCOPED_TRACE when a row fails.
  const char* what;
  const char* xdg_value;  // "@": the folder made by xdg; "": unset
  place xdg;
  place tmp;       // <tmp>/quillo-<uid>
  place cache;     // $XDG_CACHE_HOME/quillo
  bool cache_env;  // false: XDG_CACHE_HOME unset, HOME/.cache instead
  // Looked up in the path map that check_runtime_rows builds, except for none.
  chosen expected;
};

// Runs each row in a scratch folder: the chosen folder is private, and every folder passed
// over is left exactly as it was found.
void check_runtime_rows(const std::vector<runtime_row>& rows) {
  for (const runtime_row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets a fresh scratch folder, so no row sees another's leftovers.
    temp_dir tmp;
    const std::string xdg_dir = tmp.path() + "/xdg";
    // The tmp candidate's name is built from the effective uid, as <tmp>/quillo-<uid>.
    const std::string fallback = tmp.path() + "/quillo-" + std::to_string(::geteuid());
    // A cache base that does not exist yet: it is made as well.
    const std::string cache_base = tmp.path() + "/cache/home";
    const std::string cache_dir = cache_base + "/quillo";
    // Only expected when XDG_CACHE_HOME is unset: HOME points at <tmp>/home, which is never made
    // beforehand.
    const std::string home_cache_dir = tmp.path() + "/home/.cache/quillo";
    make_place(xdg_dir, r.xdg);
    make_place(fallback, r.tmp);
    // cache_base is only made when the row plants something in it; otherwise the whole chain is
    // missing when runtime_dir runs.
    if (r.cache != place::absent) {
      fs::create_directories(cache_base);
      make_place(cache_dir, r.cache);
    }
    // Snapshots compared afterwards for each folder the row does not expect to be chosen:
    // runtime_dir may look at those folders but must not create, chmod or replace them.
    const std::string before_xdg = what_is_at(xdg_dir), before_tmp = what_is_at(fallback),
                      before_cache = what_is_at(cache_dir);

    std::map<std::string, std::string> env = {{"HOME", tmp.path() + "/home"}};
    // An empty xdg_value leaves XDG_RUNTIME_DIR out of the map. "@" stands for the scratch xdg
    // folder, and any other text is passed through unchanged, as in the relative-path row.
    if (*r.xdg_value)
      env["XDG_RUNTIME_DIR"] = std::string(r.xdg_value) == "@" ? xdg_dir : r.xdg_value;
    if (r.cache_env) env["XDG_CACHE_HOME"] = cache_base;
    runtime_dir_options o;
    o.getenv = env_of(env);
    // Points the tmp candidate at the scratch folder instead of the system temp directory.
    o.tmp = tmp.path();
    std::string err;
    const std::optional<std::string> dir = runtime_dir(o, &err);

    const std::map<chosen, std::string> paths = {{chosen::xdg, xdg_dir},
                                                 {chosen::tmp, fallback},
                                                 {chosen::cache, cache_dir},
                                                 {chosen::home_cache, home_cache_dir}};
    if (r.expected == chosen::none) {
      // The message *dir is only built when the expectation fails, that is when dir holds a value.
      // A failure must name both rejected fallbacks in err.
      EXPECT_FALSE(dir) << *dir;
      EXPECT_NE(err.find(fallback), std::string::npos) << err;
      EXPECT_NE(err.find(cache_dir), std::string::npos) << err;
    } else {
      // The returned folder must be a real directory (checked with lstat, so a link fails), owned
      // by the effective uid, and exactly 0700 with no setuid, setgid or sticky bit.
      ASSERT_TRUE(dir) << err;
      EXPECT_EQ(*dir, paths.at(r.expected));
      struct stat st {};
      ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    if (r.expected != chosen::xdg) {
      EXPECT_EQ(what_is_at(xdg_dir), before_xdg) << "XDG_RUNTIME_DIR changed";
    }
    if (r.expected != chosen::tmp) {
      EXPECT_EQ(what_is_at(fallback), before_tmp) << "the tmp fallback changed";
    }
    // When the row planted nothing at the cache location, no before-and-after comparison is made
    // there.
    if (r.expected != chosen::cache && r.cache != place::absent) {
      EXPECT_EQ(what_is_at(cache_dir), before_cache) << "the cache fallback changed";
    }
  }
}

// The rows give the preference order: a private absolute XDG_RUNTIME_DIR, then <tmp>/quillo-<uid>,
// then the cache folder under XDG_CACHE_HOME or HOME/.cache. A candidate that exists but is not a
// private folder of ours is skipped, not repaired. A missing XDG_RUNTIME_DIR is not created, but a
// missing tmp or cache candidate is. For example, the "tmp fallback a file" row finds a file at
// the tmp path, so the absent cache folder is created and returned.
TEST(RuntimeDirTest, TheFirstPrivateFolderIsChosen) {
  using p = place;
  using c = chosen;
  check_runtime_rows({
      {"private XDG_RUNTIME_DIR", "@", p::private_dir, p::absent, p::absent, true, c::xdg},
      {"relative XDG_RUNTIME_DIR is ignored", "run/user", p::absent, p::absent, p::absent, true,
       c::tmp},
      {"missing XDG_RUNTIME_DIR folder", "@", p::absent, p::absent, p::absent, true, c::tmp},
      {"XDG_RUNTIME_DIR writable by all, as /tmp", "@", p::shared_dir, p::absent, p::absent, true,
       c::tmp},
      {"XDG_RUNTIME_DIR open to others", "@", p::open_dir, p::absent, p::absent, true, c::tmp},
      {"XDG_RUNTIME_DIR open to the group", "@", p::group_dir, p::absent, p::absent, true, c::tmp},
      {"XDG_RUNTIME_DIR not 0700 is not repaired", "@", p::unwritable_dir, p::absent, p::absent,
       true, c::tmp},
      {"XDG_RUNTIME_DIR a symbolic link", "@", p::link_to_private, p::absent, p::absent, true,
       c::tmp},
      {"XDG_RUNTIME_DIR a file", "@", p::file, p::absent, p::absent, true, c::tmp},
      {"unset: the tmp fallback is created", "", p::absent, p::absent, p::absent, true, c::tmp},
      {"existing private tmp fallback", "", p::absent, p::private_dir, p::absent, true, c::tmp},
      {"tmp fallback open to others", "", p::absent, p::open_dir, p::absent, true, c::cache},
      {"tmp fallback a symbolic link", "", p::absent, p::link_to_private, p::absent, true,
       c::cache},
      {"tmp fallback a file", "", p::absent, p::file, p::absent, true, c::cache},
      {"existing private cache fallback", "", p::absent, p::file, p::private_dir, true, c::cache},
      {"cache fallback under HOME without XDG_CACHE_HOME", "", p::absent, p::file, p::absent, false,
       c::home_cache},
      {"cache fallback open to others too", "", p::absent, p::file, p::open_dir, true, c::none},
      {"cache fallback a symbolic link too", "", p::absent, p::open_dir, p::link_to_private, true,
       c::none},
  });
}

TEST(RuntimeDirTest, FoldersOfAnotherUserAreRefusedAndLeftAlone) {
  // Only root can give a folder to another uid.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  using p = place;
  using c = chosen;
  // In the last row XDG_RUNTIME_DIR is shared and both fallbacks belong to someone else, so every
  // candidate is refused and err must name both fallbacks.
  check_runtime_rows({
      {"XDG_RUNTIME_DIR of another user", "@", p::other_users, p::absent, p::absent, true, c::tmp},
      {"tmp fallback planted by another user", "", p::absent, p::other_users, p::absent, true,
       c::cache},
      {"both fallbacks planted by another user", "@", p::shared_dir, p::other_users, p::other_users,
       true, c::none},
  });
}

TEST(RuntimeDirTest, FallbackIsCompletedUnderARestrictiveUmask) {
  temp_dir tmp;
  // Under umask 0277, creating a folder alone would drop the owner's write and execute bits, yet
  // the fallback must end up 0700. The umask is restored before any assertion, so a failure cannot
  // leave it changed for later tests.
  const mode_t old = ::umask(0277);
  runtime_dir_options o;
  // With an empty environment there is no XDG_RUNTIME_DIR, so the tmp candidate is the one
  // created.
  o.getenv = env_of({});
  o.tmp = tmp.path();
  std::string err;
  const std::optional<std::string> dir = runtime_dir(o, &err);
  ::umask(old);
  ASSERT_TRUE(dir) << err;
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(SingleInstanceTest, LaterStartHandsItsTextToThePrimary) {
  temp_dir tmp;
  inbox got;
  std::string err;
  single_instance first(tmp.path());
  // A claim on an empty folder makes this object the primary; it keeps the lock until it is
  // destroyed.
  ASSERT_EQ(first.claim(got.receiver(), &err), single_instance::role::primary) << err;

  single_instance later(tmp.path());
  // While first is alive, a second claim in the same folder reports secondary.
  EXPECT_EQ(later.claim([](std::string) {}, &err), single_instance::role::secondary);
  const std::string path = "/home/u/My Documents/lib rary.kvo";
  // A path of non-ASCII bytes, which must come through byte for byte.
  const std::string unicode = "/home/u/\xC3\xA4\xE2\x82\xAC \xF0\x9D\x84\x9E.kvo";
  EXPECT_TRUE(later.hand_over(path, &err)) << err;
  // An empty text is a valid message and must arrive as an empty string between the other two, not
  // be dropped.
  EXPECT_TRUE(later.hand_over("", &err)) << err;
  EXPECT_TRUE(later.hand_over(unicode, &err)) << err;
  EXPECT_EQ(got.wait_for(3), (std::vector<std::string>{path, "", unicode}));
}

TEST(SingleInstanceTest, SimultaneousLaterStartsAreAllHeard) {
  temp_dir tmp;
  inbox got;
  std::string err;
  single_instance first(tmp.path());
  ASSERT_EQ(first.claim(got.receiver(), &err), single_instance::role::primary) << err;

  // Long texts, so that reads of several clients interleave on the primary's side.
  std::vector<std::string> sent;
  // Each text is 200000 copies of one letter, 'a' through 'h', so sent is already sorted and any
  // mixing of bytes from two clients shows up as a mismatch.
  for (int i = 0; i < 8; ++i) sent.push_back(std::string(200000, static_cast<char>('a' + i)));
  std::vector<std::thread> starts;
  std::atomic<int> ok{0};
  for (const std::string& text : sent) {
    // text refers into sent, which outlives the threads because they are joined below; each thread
    // uses its own single_instance.
    starts.emplace_back([&tmp, &ok, &text] {
      single_instance later(tmp.path());
      std::string e;
      if (later.hand_over(text, &e)) ++ok;
    });
  }
  for (std::thread& t : starts) t.join();
  EXPECT_EQ(ok, 8);
  // Sorting removes the arrival order, which varies between runs.
  std::vector<std::string> received = got.wait_for(sent.size());
  std::sort(received.begin(), received.end());
  EXPECT_TRUE(received == sent) << received.size() << " texts arrived intact";
}

// Clients that misbehave must not keep a real later start from getting through.
TEST(SingleInstanceTest, BadClientsDoNotBlockTheNextHandOver) {
  temp_dir tmp;
  inbox got;
  std::string err;
  single_instance first(tmp.path());
  ASSERT_EQ(first.claim(got.receiver(), &err), single_instance::role::primary) << err;

  // Connects to the primary's socket directly, bypassing single_instance, so the test controls
  // exactly which bytes are sent.
  const auto connect_raw = [&first] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first.socket_path().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // silent connects and sends nothing, partial stops partway through a message, huge announces an
  // oversized length, and too_much sends more than it announces. All four stay open while the real
  // hand-over runs.
  const int silent = connect_raw();
  const int partial = connect_raw();
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
  ASSERT_EQ(::send(partial, "\x10\x00\x00\x00half", 8, MSG_NOSIGNAL), 8);
  const int huge = connect_raw();
  ASSERT_EQ(::send(huge, "\xFF\xFF\xFF\x7F", 4, MSG_NOSIGNAL), 4);
  const int too_much = connect_raw();
  ASSERT_EQ(::send(too_much,
                   "\x01\x00\x00\x00"
                   "ab",
                   6, MSG_NOSIGNAL),
            6);

  single_instance later(tmp.path());
  const auto start = std::chrono::steady_clock::now();
  // Finishing in under two seconds shows the real client was not held up behind the stalled
  // connections.
  EXPECT_TRUE(later.hand_over("/tmp/after the noise", &err, 2s)) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(got.wait_for(1), std::vector<std::string>{"/tmp/after the noise"});

  char c = 0;
  // recv returning 0 means the primary closed these connections without sending an acknowledgement
  // byte.
  EXPECT_EQ(::recv(huge, &c, 1, 0), 0) << "an oversized length is refused, unacknowledged";
  EXPECT_EQ(::recv(too_much, &c, 1, 0), 0) << "more than announced is refused";
  for (int fd : {silent, partial, huge, too_much}) ::close(fd);
}

TEST(SingleInstanceTest, NoPrimaryAnswersAtOnceAndAnEndedPrimaryLeavesNoTrace) {
  temp_dir tmp;
  std::string err;
  single_instance lone(tmp.path());
  const auto start = std::chrono::steady_clock::now();
  // Without a primary, hand_over fails at once instead of waiting for one.
  EXPECT_FALSE(lone.hand_over("x", &err));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s)
      << "no waiting when nobody holds the lock";

  inbox got;
  {
    single_instance first(tmp.path());
    ASSERT_EQ(first.claim(got.receiver(), &err), single_instance::role::primary) << err;
    // The socket exists only while the primary is alive.
    EXPECT_TRUE(fs::exists(first.socket_path()));
  }
  // Destroying the primary must remove <dir>/quillo.sock.
  EXPECT_FALSE(fs::exists(tmp.path() + "/quillo.sock"));
  // lone was made before any primary existed, and it still finds none after the primary has ended.
  EXPECT_FALSE(lone.hand_over("x", &err));
  single_instance next(tmp.path());
  // The lock was freed with first, so a new claim becomes primary.
  EXPECT_EQ(next.claim(got.receiver(), &err), single_instance::role::primary) << err;
}

// A program the primary starts must not keep the lock after the primary ends.
TEST(SingleInstanceTest, StartedProgramsDoNotInheritTheLock) {
  temp_dir tmp;
  std::string err;
  pid_t child = 0;
  {
    single_instance first(tmp.path());
    ASSERT_EQ(first.claim([](std::string) {}, &err), single_instance::role::primary) << err;
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    // sleep is spawned while first holds the lock. If the lock's descriptor survived the exec, the
    // still-running child would keep the lock and next would come out secondary.
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  }
  single_instance next(tmp.path());
  EXPECT_EQ(next.claim([](std::string) {}, &err), single_instance::role::primary);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Reads one line a child wrote to a pipe, or "" after the time limit.
std::string read_line(int fd, std::chrono::milliseconds limit = 10s) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads a byte at a time so nothing past the newline is taken from the pipe; end of file or a
  // read error also ends the line.
  while (std::chrono::steady_clock::now() < deadline) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

// Adds the newline that read_line splits on; the byte count returned by write is discarded.
void write_line(int fd, const std::string& s) {
  const std::string line = s + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
}

// These tests fork before any thread of theirs exists; the children leave with _exit.
TEST(SingleInstanceProcessTest, SecondProcessHandsAPathWithSpacesToTheFirst) {
  temp_dir tmp;
  int from_first[2];
  ASSERT_EQ(::pipe(from_first), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    inbox got;
    single_instance si(tmp.path());
    std::string err;
    // The role line lets the parent wait until the lock is held before forking the second process;
    // without it, the second could claim first and become primary itself.
    write_line(from_first[1], si.claim(got.receiver(), &err) == single_instance::role::primary
                                  ? "primary"
                                  : "not primary: " + err);
    const std::vector<std::string> texts = got.wait_for(1, 10s);
    write_line(from_first[1], texts.empty() ? "(nothing)" : texts[0]);
    ::_exit(0);
  }
  // Blocks until the first child has claimed.
  ASSERT_EQ(read_line(from_first[0]), "primary");

  const std::string path = "/home/u/My Abbreviations/work notes.kvo";
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    single_instance si(tmp.path());
    std::string err;
    // The exit status carries both checks: 0 only if this child came out secondary and its
    // hand-over succeeded.
    const bool secondary = si.claim([](std::string) {}, &err) == single_instance::role::secondary;
    ::_exit(secondary && si.hand_over(path, &err) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first child echoes what it received, which must be the path with its spaces intact.
  EXPECT_EQ(read_line(from_first[0]), path);
  ::waitpid(first, &status, 0);
  ::close(from_first[0]);
  ::close(from_first[1]);
}

TEST(SingleInstanceProcessTest, KilledPrimaryLeavesAStaleSocketThatTheNextStartReplaces) {
  temp_dir tmp;
  int from_first[2];
  ASSERT_EQ(::pipe(from_first), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  // The child pauses in a loop so it stays primary, holding the lock and the socket, until
  // SIGKILL. SIGKILL runs no cleanup, so the socket file stays behind.
  if (first == 0) {
    single_instance si(tmp.path());
    std::string err;
    write_line(from_first[1], si.claim([](std::string) {}, &err) == single_instance::role::primary
                                  ? "primary"
                                  : err);
    for (;;) ::pause();
  }
  ASSERT_EQ(read_line(from_first[0]), "primary");
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ::close(from_first[0]);
  ::close(from_first[1]);
  // The killed process never unlinked the socket, while its lock went away with it.
  ASSERT_TRUE(fs::is_socket(tmp.path() + "/quillo.sock")) << "the killed primary left it";

  std::string err;
  single_instance late(tmp.path());
  // Nothing listens behind the leftover file, so a hand-over through it must fail.
  EXPECT_FALSE(late.hand_over("to nobody", &err)) << "a stale socket is no primary";

  inbox got;
  single_instance next(tmp.path());
  // The new primary must replace the stale socket rather than fail on it; late, made before, can
  // then reach it.
  ASSERT_EQ(next.claim(got.receiver(), &err), single_instance::role::primary) << err;
  EXPECT_TRUE(late.hand_over("/tmp/a b", &err)) << err;
  EXPECT_EQ(got.wait_for(1), std::vector<std::string>{"/tmp/a b"});
}

// A child process of another uid, forked at once (before the test starts any thread); it
// runs body when told to go, writing its answers as lines, then leaves with _exit.
class other_user_process {
 public:
  // The child blocks reading to_child until go() writes a byte, so the parent can set up first. It
  // then drops the supplementary groups, then the gid, then the uid: once the uid is no longer
  // root, the groups could not be changed any more.
  explicit other_user_process(const std::function<void(int out)>& body) {
    EXPECT_EQ(::pipe(to_child_), 0);
    EXPECT_EQ(::pipe(from_child_), 0);
    const uid_t uid = unused_uid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child_[1]);
      ::close(from_child_[0]);
      char c = 0;
      // If the parent closes the pipe without go(), the read returns 0 and the child leaves
      // without running body.
      if (::read(to_child_[0], &c, 1) != 1) ::_exit(1);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        write_line(from_child_[1], "could not change the uid");
        ::_exit(1);
      }
      // body writes its answers to the write end of from_child, which line() reads.
      body(from_child_[1]);
      ::_exit(0);
    }
    ::close(to_child_[0]);
    ::close(from_child_[1]);
  }
  // SIGKILL and waitpid end and reap the child whether or not it finished, so no process of the
  // other uid outlives the test; a failed fork leaves pid_ at -1 and skips this.
  ~other_user_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(to_child_[1]);
    ::close(from_child_[0]);
  }
  // Called once to release the child; the child does not examine the byte's value.
  void go() { EXPECT_EQ(::write(to_child_[1], "g", 1), 1); }
  // Uses read_line's default ten-second limit.
  std::string line() { return read_line(from_child_[0]); }

 private:
  pid_t pid_ = -1;
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
};

// strncpy copies at most one byte less than sun_path into a zeroed struct, so the path is always
// NUL-terminated; a longer path is cut short.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// In the other user's process: holds <dir>/quillo.lock and listens on <dir>/quillo.sock,
// both open to all, says "ready", then reports how many bytes a client sent it.
void plant_instance(const std::string& dir, int out) {
  const std::string lock = dir + "/quillo.lock", sock = dir + "/quillo.sock";
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = address_of(sock);
  // The first failing step is reported with its errno in place of "ready", and the process then
  // plants nothing more. The lock is fchmod'ed after open so the umask cannot narrow it, and the
  // socket is chmod'ed 0777 so any user may connect.
  if (lock_fd < 0 || ::fchmod(lock_fd, 0666) != 0 || ::flock(lock_fd, LOCK_EX) != 0 ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(sock.c_str(), 0777) != 0 || ::listen(s, 4) != 0) {
    write_line(out, std::string("could not plant: ") + std::strerror(errno));
    return;
  }
  write_line(out, "ready");
  std::size_t got = 0;
  // Accepts clients until 1.5 seconds pass without a new connection, then reports the total byte
  // count.
  pollfd p{s, POLLIN, 0};
  // Long enough for the test's own steps; a refused client connects, sends nothing, closes.
  while (::poll(&p, 1, 1500) == 1) {
    const int c = ::accept(s, nullptr, nullptr);
    // A one-second receive timeout keeps a client that connects but never closes from holding the
    // loop.
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    // Counts bytes until end of file, an error or the timeout.
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
    ::close(c);
  }
  write_line(out, "received " + std::to_string(got) + " bytes");
}

TEST(SingleInstanceOtherUserTest, AnotherUsersLockAndSocketAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root";
  temp_dir tmp;
  const std::string shared = tmp.path() + "/shared";
  // 0711 lets the other uid pass through tmp to reach shared without being able to list tmp.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  // Writable by all without the sticky bit, so the lock file opens and only its owner
  // tells it apart.
  make_place(shared, place::open_dir);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  other_user_process planter([shared](int out) { plant_instance(shared, out); });
  planter.go();
  ASSERT_EQ(planter.line(), "ready");

  std::string err;
  single_instance si(shared);
  // The lock file is held by another uid's process; claim must report failed and say so in err.
  EXPECT_EQ(si.claim([](std::string) {}, &err), single_instance::role::failed);
  EXPECT_NE(err.find("another user"), std::string::npos) << err;
  err.clear();
  // hand_over must not send the private path to the other user's socket either, and must give the
  // same reason.
  EXPECT_FALSE(si.hand_over("/home/u/secret plans.kvo", &err, 1s));
  EXPECT_NE(err.find("another user"), std::string::npos) << err;
  // Zero bytes means no connection made to the planted socket carried any data.
  EXPECT_EQ(planter.line(), "received 0 bytes");
}

TEST(SingleInstanceOtherUserTest, ThePrimaryTakesNothingFromAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root";
  temp_dir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string sock = tmp.path() + "/quillo.sock";
  // The intruder sends one nine-byte message (sizeof minus the terminating NUL) and counts it
  // acknowledged only if a byte comes back within two seconds.
  other_user_process intruder([sock](int out) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = address_of(sock);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      write_line(out, std::string("no connection: ") + std::strerror(errno));
      return;
    }
    const char message[] = "\x05\x00\x00\x00hello";
    char ack = 0;
    timeval tv{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const bool acked =
        ::send(s, message, sizeof message - 1, MSG_NOSIGNAL) == 9 && ::recv(s, &ack, 1, 0) == 1;
    write_line(out, acked ? "acknowledged" : "refused");
  });

  inbox got;
  std::string err;
  single_instance first(tmp.path());
  ASSERT_EQ(first.claim(got.receiver(), &err), single_instance::role::primary) << err;
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  // No group or other permission bits on the primary's socket.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "only the owner may connect";
  // As if the socket had been opened up: the primary still checks who calls.
  ASSERT_EQ(::chmod(sock.c_str(), 0777), 0);
  intruder.go();
  // The intruder got no acknowledgement, and the primary's receiver must stay empty for 300 ms.
  EXPECT_EQ(intruder.line(), "refused");
  EXPECT_TRUE(got.wait_for(1, 300ms).empty());

  single_instance later(tmp.path());
  // A later start by the same user still gets through after the refused one.
  EXPECT_TRUE(later.hand_over("/home/u/mine.kvo", &err)) << err;
  EXPECT_EQ(got.wait_for(1), std::vector<std::string>{"/home/u/mine.kvo"});
}

// The fixture tree copied into a scratch folder, with rows adding their own files.
class xdg_tree {
 public:
  // Copies the fixtures/xdg tree under QUILLO_TEST_DIR into a fresh scratch folder and points
  // every XDG base list into that copy, so rows can add files without touching the fixtures.
  // data_dirs puts system before other.
  xdg_tree() {
    fs::copy(fs::path(QUILLO_TEST_DIR) / "fixtures" / "xdg", tmp_.path(),
             fs::copy_options::recursive);
    dirs.data_home = tmp_.path() + "/home";
    dirs.data_dirs = {tmp_.path() + "/system", tmp_.path() + "/other"};
    dirs.config_home = tmp_.path() + "/config";
    dirs.config_dirs = {tmp_.path() + "/etc-xdg"};
  }
  // relative is taken from the scratch root, as in "config/mimeapps.list".
  void add(const std::string& relative, const std::string& text) {
    write_file(fs::path(tmp_.path()) / relative, text);
  }
  xdg_dirs dirs;

 private:
  temp_dir tmp_;
};

// Each desktop id appears once, in the order shown. The firefox copy comes from an earlier folder
// than other/, and entries marked Hidden or NoDisplay are left out.
TEST(XdgAppsTest, BrowsersHonourPrecedenceHiddenAndNoDisplay) {
  xdg_tree tree;
  std::vector<std::string> seen;
  for (const app_entry& a : find_browsers(tree.dirs))
    seen.push_back(a.id + "|" + a.name + "|" + a.exec);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "firefox.desktop|Firefox|firefox %u",  // not the older copy in other/
                      "fox-custom.desktop|Fox Custom|fox --profile custom %u",
                      "kde-konqueror.desktop|Konqueror|konqueror %u",
                      "links.desktop|links|links %u",
                  }));
}

TEST(XdgAppsTest, DefaultBrowserFromMimeappsLists) {
  struct row {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> desktops;
    std::optional<std::string> id;
  };
  // The Default Applications header and the http key; each row appends desktop ids.
  const std::string defaults = "[Default Applications]\nx-scheme-handler/http=";
  // Rows show the lookup: desktop-specific lists such as gnome-mimeapps.list before the plain
  // list, config folders before data folders, and the first installed id of a list wins. A default
  // anywhere outranks added associations, and removed associations strike out added ones. In the
  // kde and gnome row no kde list exists, so the gnome list gives kde-konqueror.desktop.
  const row rows[] = {
      {"nothing declared: the first browser by folder precedence", {}, {}, "fox-custom.desktop"},
      {"first installed entry of the list",
       {{"config/mimeapps.list", defaults + "missing.desktop;firefox.desktop;\n"}},
       {},
       "firefox.desktop"},
      {"a hidden entry is not installed",
       {{"config/mimeapps.list", defaults + "chromium.desktop\n"},
        {"etc-xdg/mimeapps.list", defaults + "links.desktop\n"}},
       {},
       "links.desktop"},
      {"a NoDisplay entry may be the default",
       {{"config/mimeapps.list", defaults + "url-helper.desktop\n"}},
       {},
       "url-helper.desktop"},
      {"the desktop's own list comes first",
       {{"config/mimeapps.list", defaults + "firefox.desktop\n"},
        {"config/gnome-mimeapps.list", defaults + "kde-konqueror.desktop\n"}},
       {"kde", "gnome"},
       "kde-konqueror.desktop"},
      {"config folders before data folders",
       {{"system/applications/mimeapps.list", defaults + "firefox.desktop\n"},
        {"etc-xdg/mimeapps.list", defaults + "links.desktop\n"}},
       {},
       "links.desktop"},
      {"a default anywhere beats an added association",
       {{"config/mimeapps.list", "[Added Associations]\nx-scheme-handler/http=links.desktop;\n"},
        {"system/applications/mimeapps.list", defaults + "firefox.desktop\n"}},
       {},
       "firefox.desktop"},
      {"added associations less removed ones",
       {{"config/mimeapps.list",
         "[Removed Associations]\nx-scheme-handler/http=kde-konqueror.desktop;\n"},
        {"etc-xdg/mimeapps.list",
         "[Added Associations]\nx-scheme-handler/http=kde-konqueror.desktop;links.desktop;\n"}},
       {},
       "links.desktop"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    xdg_tree tree;
    for (const auto& [path, text] : r.files) tree.add(path, text);
    tree.dirs.desktops = r.desktops;
    const std::optional<app_entry> b = find_default_browser(tree.dirs);
    // Compares ids only; both sides are nullopt when no default is expected.
    EXPECT_EQ(b ? std::optional(b->id) : std::nullopt, r.id);
  }
}

TEST(XdgAppsTest, NoBrowserAnywhere) {
  temp_dir tmp;
  // Empty data and config homes and no other folders: nothing is found and there is no default.
  xdg_dirs d;
  d.data_home = tmp.path();
  d.config_home = tmp.path();
  EXPECT_TRUE(find_browsers(d).empty());
  EXPECT_FALSE(find_default_browser(d));
}

// Without XDG variables the defaults under HOME and the standard system lists are used. Relative
// entries are dropped: a relative XDG_DATA_HOME falls back to its default, relative and empty
// entries leave XDG_DATA_DIRS, and a list left with nothing falls back to its default.
// XDG_CURRENT_DESKTOP is split on colons and lower-cased.
TEST(XdgAppsTest, BaseFoldersFromTheEnvironment) {
  const xdg_dirs unset = xdg_dirs_from_env(env_of({{"HOME", "/home/u"}}));
  EXPECT_EQ(unset.data_home, "/home/u/.local/share");
  EXPECT_EQ(unset.config_home, "/home/u/.config");
  EXPECT_EQ(unset.data_dirs, (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
  EXPECT_EQ(unset.config_dirs, std::vector<std::string>{"/etc/xdg"});

  const xdg_dirs set = xdg_dirs_from_env(env_of({{"HOME", "/home/u"},
                                                 {"XDG_DATA_HOME", "relative/share"},
                                                 {"XDG_CONFIG_HOME", "/cfg"},
                                                 {"XDG_DATA_DIRS", "/a:rel:/b::"},
                                                 {"XDG_CONFIG_DIRS", "only/relative"},
                                                 {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}));
  EXPECT_EQ(set.data_home, "/home/u/.local/share");
  EXPECT_EQ(set.config_home, "/cfg");
  EXPECT_EQ(set.data_dirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(set.config_dirs, std::vector<std::string>{"/etc/xdg"});
  EXPECT_EQ(set.desktops, (std::vector<std::string>{"ubuntu", "gnome"}));
}

// Builds a clock_sample from a boot-clock reading and a monotonic reading, in that order.
clock_sample at(std::chrono::seconds boot, std::chrono::seconds mono) { return {boot, mono}; }

TEST(ResumeMonitorTest, SleepShowsAsTheBootClockRunningAhead) {
  struct row {
    const char* what;
    std::vector<clock_sample> samples;  // the first one is taken at construction
    std::vector<bool> resumed;
  };
  // Each poll compares how far each clock moved since the last sample. From (100s, 90s) to (165s,
  // 95s) the boot clock moves 65 s and the monotonic clock 5 s, so a sleep is reported; the next
  // step moves both by 5 s and reports nothing. A 400 ms excess stays below the threshold, and a
  // boot clock falling behind is never a sleep.
  const row rows[] = {
      {"awake: both clocks advance alike",
       {at(100s, 90s), at(105s, 95s), at(110s, 100s)},
       {false, false}},
      {"one sleep is reported once", {at(100s, 90s), at(165s, 95s), at(170s, 100s)}, {true, false}},
      {"a skew below the threshold is no sleep",
       {{100s, 90s}, {std::chrono::nanoseconds(105s) + 400ms, 95s}},
       {false}},
      {"two sleeps in a row", {at(100s, 90s), at(200s, 95s), at(300s, 100s)}, {true, true}},
      {"the gap shrinking is no sleep", {at(100s, 90s), at(101s, 95s)}, {false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::size_t next = 0;
    // The constructor takes the first sample, so the loop polls once per remaining sample, and got
    // gets one entry per expected result.
    resume_monitor m([&] { return r.samples.at(next++); });
    std::vector<bool> got;
    while (next < r.samples.size()) got.push_back(m.poll());
    EXPECT_EQ(got, r.resumed);
  }
  // Two immediate samples of the real clocks must never show a negative sleep.
  EXPECT_GE(slept_between(sample_system_clocks(), sample_system_clocks()).count(), 0);
}

// A loop whose time moves only when the test says so.
class manual_loop final : public event_loop {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  // Ids start at 1 and only increase, so a cancelled id is never handed out again.
  timer_id after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers_[++last_] = {now_ + delay, std::move(fn)};
    return last_;
  }
  // Erasing an unknown id is a no-op.
  void cancel(timer_id id) override { timers_.erase(id); }
  // Only the posted queue is locked, since other threads post while the test thread runs the loop.
  void post(std::function<void()> fn) override {
    std::lock_guard g(lock_);
    posted_.push_back(std::move(fn));
  }
  // Moves time forward, then fires every timer due at or before the new time in id order. Each
  // callback is moved out and erased before it runs, so a repeating timer that re-arms itself
  // through after() gets a new entry due later. Posted work runs last.
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.first > now_) {
        ++it;
        continue;
      }
      std::function<void()> fn = std::move(it->second.second);
      it = timers_.erase(it);
      fn();
    }
    run_posted();
  }
  // Swaps the queue out under the lock and runs it unlocked, so a callback may post again without
  // deadlock; such new work waits for the next call.
  void run_posted() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard g(lock_);
      work.swap(posted_);
    }
    for (auto& fn : work) fn();
  }
  std::size_t timer_count() const { return timers_.size(); }

 private:
  std::chrono::steady_clock::time_point now_{};
  timer_id last_ = 0;
  std::map<timer_id, std::pair<std::chrono::steady_clock::time_point, std::function<void()>>>
      timers_;
  std::mutex lock_;
  std::deque<std::function<void()>> posted_;
};

TEST(PosixSystemServicesTest, ResumeIsNoticedByTheTimerOnTheLoop) {
  manual_loop loop;
  clock_sample clocks = at(100s, 90s);
  posix_system_options o;
  o.getenv = env_of({});
  o.clocks = [&clocks] { return clocks; };
  // With a 5 s poll the services check the clocks on a timer tick, so a jump made between ticks is
  // noticed only at the next one.
  o.resume_poll = 5000ms;
  int resumed = 0;
  {
    posix_system_services sys(loop, o);
    sys.on_resume([&resumed] { ++resumed; });
    loop.advance(5000ms);
    EXPECT_EQ(resumed, 0);
    // Between ticks the boot clock moves 100 s against the monotonic clock's 1 s.
    clocks = at(200s, 91s);  // slept about 99 s
    loop.advance(4999ms);
    EXPECT_EQ(resumed, 0) << "noticed at the next tick, not before";
    loop.advance(1ms);
    EXPECT_EQ(resumed, 1);
    loop.advance(5000ms);
    EXPECT_EQ(resumed, 1);
  }
  EXPECT_EQ(loop.timer_count(), 0u) << "the timer ends with the services";
}

TEST(PosixSystemServicesTest, HandOverArrivesThroughTheLoop) {
  using claim = system_services::instance_claim;
  temp_dir tmp;
  manual_loop loop;
  posix_system_options o;
  // The socket goes straight into XDG_RUNTIME_DIR, which is the scratch folder made private by
  // mkdtemp.
  o.getenv = env_of({{"XDG_RUNTIME_DIR", tmp.path()}});
  posix_system_services first(loop, o);
  std::vector<std::string> got;
  std::string err;
  ASSERT_EQ(first.claim_single_instance([&got](std::string t) { got.push_back(t); }, &err),
            claim::first)
      << err;
  EXPECT_EQ(first.instance_socket(), tmp.path() + "/quillo.sock");

  posix_system_services later(loop, o);
  EXPECT_EQ(later.claim_single_instance([](std::string) {}, &err), claim::later);
  EXPECT_EQ(later.instance_socket(), "") << "only the first instance owns the socket";
  ASSERT_TRUE(later.hand_over("/home/u/a file.kvo", &err)) << err;
  // The listener thread posts; only the loop runs the callback.
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    loop.run_posted();
  }
  EXPECT_EQ(got, std::vector<std::string>{"/home/u/a file.kvo"});
}

// Running unguarded, two copies would both expand every abbreviation.
TEST(PosixSystemServicesTest, WithoutAPrivateFolderTheClaimFails) {
  temp_dir tmp;
  const std::string fallback = tmp.path() + "/quillo-" + std::to_string(::geteuid());
  // The tmp candidate is a symbolic link, and the cache candidate below is a file, so with no
  // XDG_RUNTIME_DIR no private folder can be had.
  ASSERT_EQ(::symlink("/", fallback.c_str()), 0);
  write_file(tmp.path() + "/cache/quillo", "not a folder");
  manual_loop loop;
  posix_system_options o;
  o.getenv = env_of({{"XDG_CACHE_HOME", tmp.path() + "/cache"}});
  o.tmp = tmp.path();
  posix_system_services sys(loop, o);
  std::string err;
  EXPECT_EQ(sys.claim_single_instance([](std::string) {}, &err),
            system_services::instance_claim::failed);
  // The error names both rejected candidates.
  EXPECT_NE(err.find(fallback), std::string::npos) << err;
  EXPECT_NE(err.find(tmp.path() + "/cache/quillo"), std::string::npos) << err;
  err.clear();
  // Without a folder, hand_over fails too and explains why.
  EXPECT_FALSE(sys.hand_over("x", &err));
  EXPECT_FALSE(err.empty());
}

// Another user planted a lock they hold and a socket they answer on in a shared
// $XDG_RUNTIME_DIR: this user's first start runs in a private folder instead, and its later
// starts reach it, not them.
TEST(PosixSystemServicesTest, APlantedInstanceOfAnotherUserIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root";
  temp_dir tmp;
  const std::string shared = tmp.path() + "/shared";
  // 0711 lets the other uid reach shared through tmp.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  // shared is 01777, so runtime_dir passes it over, and the planted lock and socket in it are
  // never touched.
  make_place(shared, place::shared_dir);
  other_user_process planter([shared](int out) { plant_instance(shared, out); });
  planter.go();
  ASSERT_EQ(planter.line(), "ready");

  using claim = system_services::instance_claim;
  manual_loop loop;
  posix_system_options o;
  o.getenv = env_of({{"XDG_RUNTIME_DIR", shared}});
  o.tmp = tmp.path();
  posix_system_services first(loop, o);
  std::vector<std::string> got;
  std::string err;
  ASSERT_EQ(first.claim_single_instance([&got](std::string t) { got.push_back(t); }, &err),
            claim::first)
      << err;
  // The first start runs in the tmp fallback, not in shared.
  EXPECT_EQ(first.instance_socket(),
            tmp.path() + "/quillo-" + std::to_string(::geteuid()) + "/quillo.sock");
  posix_system_services later(loop, o);
  EXPECT_EQ(later.claim_single_instance([](std::string) {}, &err), claim::later);
  ASSERT_TRUE(later.hand_over("/home/u/private.kvo", &err)) << err;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    loop.run_posted();
  }
  EXPECT_EQ(got, std::vector<std::string>{"/home/u/private.kvo"});
  // The planter's socket never saw a byte.
  EXPECT_EQ(planter.line(), "received 0 bytes");
}

// Views the string's bytes without copying; the span is valid only while s lives unchanged.
std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// The same content gives the same path and a different content gives a different path. Empty
// content or a missing folder gives nullopt.
TEST(SoundTest, TheSoundIsWrittenOnceAndReusedByContent) {
  temp_dir tmp;
  using namespace std::string_literals;  // the bytes hold NULs
  const std::string first = "RIFF\x24\0\0\0WAVEfmt one"s;
  const std::string second = "RIFF\x24\0\0\0WAVEfmt two"s;
  const std::optional<std::string> a = sound_file_for(as_bytes(first), tmp.path());
  ASSERT_TRUE(a.has_value());
  std::ifstream in(*a, std::ios::binary);
  // The file holds exactly the bytes given, NULs included.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), first);
  EXPECT_EQ(sound_file_for(as_bytes(first), tmp.path()), a);
  const std::optional<std::string> b = sound_file_for(as_bytes(second), tmp.path());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  // A damaged file under the name is replaced, not played.
  write_file(*a, "garbage");
  // A file at the path whose content differs is rewritten, and the same path is returned.
  EXPECT_EQ(sound_file_for(as_bytes(first), tmp.path()), a);
  std::ifstream again(*a, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), first);
  EXPECT_EQ(sound_file_for({}, tmp.path()), std::nullopt);
  EXPECT_EQ(sound_file_for(as_bytes(first), tmp.path() + "/missing/dir"), std::nullopt);
}

TEST(SoundTest, PlayingWithoutASoundServiceIsSilent) {
  temp_dir tmp;
  sound_player player(tmp.path());
  using namespace std::string_literals;
  const std::string wav = "RIFF\x24\0\0\0WAVEfmt "s;
  player.play(as_bytes(wav));
  player.play(as_bytes(wav));
  // Two plays of the same bytes leave exactly one file in the folder; the test only needs play to
  // return when no sound service answers.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX in upper-case hexadecimal.
bool has_guid_shape(const std::string& g) {
  if (g.size() != 36) return false;
  for (std::size_t i = 0; i < g.size(); ++i) {
    // Dashes at 8, 13, 18 and 23 and nowhere else; every other character must be 0-9 or A-F, so
    // lower case fails.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (g[i] == '-')) return false;
    if (!dash && !((g[i] >= '0' && g[i] <= '9') || (g[i] >= 'A' && g[i] <= 'F'))) return false;
  }
  // Index 14 is the version digit and index 19 the variant digit.
  return g[14] == '4' && std::string_view("89AB").find(g[19]) != std::string_view::npos;
}

TEST(GuidTest, UpperCaseRandomVersion4WithoutBraces) {
  // The bad shapes: empty, one misplaced dash with a trailing character, version 1, variant C, and
  // a lower-case letter.
  for (const char* bad : {"", "0000000-0000-4000-8000-000000000000x", "00000000-0000-1000-8000-000000000000",
                          "00000000-0000-4000-C000-000000000000", "0000000a-0000-4000-8000-000000000000"})
    EXPECT_FALSE(has_guid_shape(bad)) << bad;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string g = guid_create();
    EXPECT_TRUE(has_guid_shape(g)) << g;
    seen.insert(g);
  }
  // 100 GUIDs and all of them distinct.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// A record for display ":90" with two held keycodes and three bindings, the same keycode bound
// twice.
const key_record k_record{":90", {50, 37}, {{93, 0x20ac}, {94, 0x1002192}, {93, 0xa9}}};

TEST(KeyRecordTest, WrittenRecordReadsBackAndEmptyRemovesIt) {
  temp_dir tmp;
  key_record_file f(tmp.path() + "/keys-_90");
  std::string err;
  // A missing file reads as nullopt with an empty error, unlike a refused file.
  EXPECT_EQ(f.read(&err), std::nullopt);
  EXPECT_EQ(err, "");
  ASSERT_TRUE(f.write(k_record, &err)) << err;
  EXPECT_EQ(f.read(&err), k_record) << err;
  struct stat st {};
  ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
  // The record is written 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A record with nothing held and nothing bound deletes the file instead of writing one.
  ASSERT_TRUE(f.write(key_record{":90", {}, {}}, &err)) << err;
  EXPECT_FALSE(fs::exists(f.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // no temporary file left either
}

TEST(KeyRecordTest, OnlyWholeRecordsAreBelieved) {
  const std::string head = "quillo key record 1\ndisplay :0\n";
  struct row {
    const char* name;
    std::string text;
    std::string why;  // empty: accepted
  };
  const row rows[] = {
      {"good", head + "held 8\nheld 255\nbound 93 0x20ac\n", ""},
      {"nothing_held", head, ""},
      {"empty", "", "not a whole record"},
      {"cut_short", head + "held 5", "not a whole record"},
      {"other_header", "quillo key record 2\ndisplay :0\n", "not a key record"},
      {"no_display", "quillo key record 1\nheld 50\n", "no display"},
      {"keycode_too_low", head + "held 7\n", "line 3: not a keycode"},
      {"keycode_too_high", head + "held 256\n", "line 3: not a keycode"},
      {"keycode_not_a_number", head + "held 5x\n", "line 3: not a keycode"},
      {"keycode_negative", head + "held -50\n", "line 3: not a keycode"},
      {"keysym_zero", head + "bound 93 0x0\n", "line 3: not a keysym"},
      {"keysym_without_0x", head + "bound 93 20ac\n", "line 3: not a keysym"},
      {"keysym_too_large", head + "bound 93 0x20000000\n", "line 3: not a keysym"},
      {"unknown_entry", head + "press 50\n", "line 3: unknown entry"},
      {"extra_word", head + "held 50 now\n", "line 3: unknown entry"},
      {"blank_line", head + "\n", "line 3: unknown entry"},
  };
  for (const row& r : rows) {
    std::string err;
    const std::optional<key_record> got = key_record_parse(r.text, &err);
    EXPECT_EQ(got.has_value(), r.why.empty()) << r.name;
    if (!r.why.empty()) {
      EXPECT_NE(err.find(r.why), std::string::npos) << r.name << ": " << err;
    }
  }
  std::string err;
  // Formatting then parsing gives back the same record.
  EXPECT_EQ(key_record_parse(key_record_format(k_record), &err), k_record) << err;
}

// A record someone else planted is not acted on: a link, another user's file, a file too
// big to be ours, something that is no file at all.
TEST(KeyRecordTest, PlantedFilesAreRefused) {
  temp_dir tmp;
  const std::string real = tmp.path() + "/elsewhere", path = tmp.path() + "/keys-_0";
  std::string err;
  // A valid record somewhere else, for the link and copy rows to point at or copy.
  ASSERT_TRUE(key_record_file(real).write(k_record, &err)) << err;
  struct row {
    const char* name;
    std::function<void()> plant;
    std::string why;
  };
  const row rows[] = {
      {"symbolic_link", [&] { fs::create_symlink(real, path); }, "Too many levels"},
      {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
      {"too_big",
       [&] {
         // The header is valid, but 20000 more bytes make the file too large to be accepted.
         std::ofstream(path) << "quillo key record 1\ndisplay :0\n" << std::string(20000, '#');
       },
       "too large"},
      {"other_user",
       [&] {
         fs::copy_file(real, path);
         if (::geteuid() == 0) {
           // The result of chown is discarded.
           [[maybe_unused]] const int changed = ::chown(path.c_str(), 12345, 12345);
         }
       },
       "belongs to another user"},
  };
  for (const row& r : rows) {
    // Making a file belong to someone else needs chown, so this row only runs as root.
    if (std::string(r.name) == "other_user" && ::geteuid() != 0) continue;  // needs chown
    // Each row starts from an empty path.
    fs::remove(path);
    r.plant();
    err.clear();
    EXPECT_EQ(key_record_file(path).read(&err), std::nullopt) << r.name;
    EXPECT_NE(err.find(r.why), std::string::npos) << r.name << ": " << err;
  }
  // A link where the temporary file goes is replaced, not written through.
  fs::remove(path);
  const std::string target = tmp.path() + "/target";
  std::ofstream(target) << "keep";
  // A link sits at <path>.new, where the write's temporary file goes.
  fs::create_symlink(target, path + ".new");
  ASSERT_TRUE(key_record_file(path).write(k_record, &err)) << err;
  std::ifstream kept(target);
  std::string line;
  std::getline(kept, line);
  // The link target keeps its content, and the record reads back from path.
  EXPECT_EQ(line, "keep");
  EXPECT_EQ(key_record_file(path).read(&err), k_record) << err;
}

}  // namespace
}  // namespace quillo
