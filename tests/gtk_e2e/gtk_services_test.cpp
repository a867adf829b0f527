// The GTK desktop services against a real X server (Xvfb) and a private session bus.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "platform/gtk/gtk_services.h"
#include "tests/support/x_session.h"

namespace quillo::test {
namespace {

// Set by main to the X server it starts, before any test runs; helpers take the scratch folder and
// display name from it. The child modes in main never set it.
x_server* session = nullptr;

// Declared ahead because prepare_shell_fixture needs them; both are defined further down beside
// the shell tests.
std::string shell_dir();
std::string marker();

// A handler that writes "working folder|argument|...|" to the marker file, registered as the
// default for .txt files and quillo-e2e: URLs. Written before GIO first reads the folders.
void prepare_shell_fixture() {
  // The space in the folder name lets the run test show that a working folder with a space arrives
  // intact.
  std::filesystem::create_directories(shell_dir() + "/work dir");
  write_file(shell_dir() + "/a file.txt", "some text\n");
  // The handler writes to a temporary file and renames it onto the marker, so a reader polling the
  // marker sees either nothing or a whole line.
  write_file(shell_dir() + "/handler.sh",
             "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" > '" + marker() + ".tmp'\n"
             "mv '" + marker() + ".tmp' '" + marker() + "'\n",
             true);
  // The home here is the private one main's x_server makes, so these writes touch only this test's
  // desktop.
  const std::string home = g_getenv("HOME");
  // With %u the handler receives the single path or URL it is opened with; the entry claims
  // text/plain and the quillo-e2e: scheme.
  write_file(home + "/.local/share/applications/quillo-e2e-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + shell_dir() +
                 "/handler.sh %u\nMimeType=text/plain;x-scheme-handler/quillo-e2e;\n");
  // Makes that entry the default handler for both types, which open() must then find.
  write_file(home + "/.config/mimeapps.list",
             "[Default Applications]\ntext/plain=quillo-e2e-handler.desktop\n"
             "x-scheme-handler/quillo-e2e=quillo-e2e-handler.desktop\n");
}

// Copies snapshot bytes into a string so they compare directly with the offered contents.
std::string string_of(const std::vector<std::byte>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Binary data with NUL bytes, large enough that X transfers it in increments.
std::string image_bytes(std::size_t n) {
  // Every byte is overwritten below; n must be at least 8 for the signature to fit whole.
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    // A linear congruential generator with a fixed seed, so every run produces the same bytes.
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 of each state become one byte, which gives NUL bytes among the others.
    c = static_cast<char>((x >> 16) & 0xff);
  }
  // The first 8 bytes become the PNG file signature, so the data starts like a real PNG.
  s.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
  return s;
}

// A set ignores the order in which xclip prints the targets.
std::set<std::string> lines_of(const std::string& s) {
  std::set<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// Run with pumping because the owner asked may be this very process, which must keep serving the
// selection while xclip waits.
command_result xclip_out(const std::string& target) {
  return run_pumping({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

class GtkServices : public ::testing::Test {
 protected:
  // Several of these tests may share two cores with their X servers: the snapshot budget is
  // widened except where it is the subject.
  void SetUp() override { make(roomy()); }

  // Only the snapshot budget is changed; every other option keeps its default.
  static gtk_services_options roomy() {
    gtk_services_options o;
    o.clipboard_snapshot_budget = std::chrono::seconds(30);
    return o;
  }

  // The old services are destroyed before the new ones are created, so two instances never exist
  // at once; ASSERT_TRUE returns from here on failure, leaving svc_ null.
  void make(const gtk_services_options& options) {
    svc_.reset();
    std::string err;
    svc_ = gtk_services::create(options, &err);
    ASSERT_TRUE(svc_) << err;
  }

  // The snapshot is answered through a callback, so the loop is pumped until it arrives; on a
  // timeout the failure is recorded and an empty snapshot returned so the test can go on.
  clip_snapshot take_snapshot() {
    std::optional<clip_snapshot> got;
    svc_->clip().snapshot([&](clip_snapshot s) { got = std::move(s); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); })) << "snapshot never answered";
    return got.value_or(clip_snapshot{});
  }

  // A second client owns the clipboard with these targets (name -> bytes; "@hang": the
  // owner never answers for that target).
  std::unique_ptr<child_process> other_owner(const std::map<std::string, std::string>& targets) {
    // Arguments come in name and file pairs; "@hang" is passed literally in place of a file. The
    // other contents go to files target0, target1 and so on, in the map's name order.
    std::vector<std::string> argv{QUILLO_GTK_HELPER, "own"};
    int i = 0;
    for (const auto& [name, bytes] : targets) {
      argv.push_back(name);
      if (bytes == "@hang") {
        argv.push_back(bytes);
        continue;
      }
      const std::string path = session->dir() + "/target" + std::to_string(i++);
      write_file(path, bytes);
      argv.push_back(path);
    }
    auto owner = std::make_unique<child_process>(argv, std::vector<std::string>{}, true);
    // The helper prints "ready" only once it owns the clipboard, so no snapshot can be taken
    // before that.
    EXPECT_TRUE(owner->wait_ready()) << "the helper did not take the clipboard";
    return owner;
  }

  std::unique_ptr<gtk_services> svc_;
};

using Clipboard = GtkServices;

TEST_F(Clipboard, SnapshotOfAnotherOwnerIsRestoredWithEveryTargetByteForByte) {
  // Text with characters of two, three and four UTF-8 bytes, HTML, and 600 KiB of binary data with
  // NUL bytes.
  const std::map<std::string, std::string> offered{
      {"UTF8_STRING", "Grüße ✓ 𝄞 copied text\n"},
      {"text/html", "<meta charset=\"utf-8\"><b>Grüße</b>"},
      {"image/png", image_bytes(600 * 1024)},
  };
  auto owner = other_owner(offered);

  const clip_snapshot snap = take_snapshot();
  std::map<std::string, std::string> got;
  // Keyed by target name so the result compares directly with the offered map.
  for (const auto& f : snap) got[f.name] = string_of(f.data);
  // Exactly the data targets: TARGETS, TIMESTAMP and MULTIPLE of the owner are left out.
  EXPECT_EQ(got, offered);

  // Our paste takes the clipboard from the owner, then the snapshot comes back.
  svc_->clip().set_text("replacement", nullptr);
  // The helper quits when it loses the selection, so its exit shows our set_text really took the
  // clipboard.
  EXPECT_TRUE(pump_until([&] { return !owner->running(); })) << "the owner kept the selection";
  svc_->clip().restore(snap);

  // Each offered target must be listed again and read back with exactly the bytes first offered.
  const auto targets = lines_of(xclip_out("TARGETS").out);
  for (const auto& [name, bytes] : offered) {
    EXPECT_TRUE(targets.contains(name)) << name;
    const command_result r = xclip_out(name);
    EXPECT_EQ(r.status, 0) << name;
    // EXPECT_TRUE keeps a mismatch message down to the two sizes instead of printing both
    // contents.
    EXPECT_TRUE(r.out == bytes) << name << ": " << r.out.size() << " bytes read back, "
                                << bytes.size() << " offered";
  }
  // Only the three standard targets may be offered beyond what the snapshot held.
  for (const auto& t : targets) {
    EXPECT_TRUE(offered.contains(t) || t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE")
        << "offered a target the snapshot did not have: " << t;
  }
  // Taking a snapshot of our own restored offer gives the same snapshot again.
  EXPECT_EQ(take_snapshot(), snap);
}

TEST_F(Clipboard, TargetsOverTheSizeCapAreLeftOutOfTheSnapshot) {
  gtk_services_options o = roomy();
  // A cap of 4096 bytes: "small" is under it and the 5000-byte image over it, so exactly one
  // target should remain.
  o.clipboard_target_cap = 4096;
  make(o);
  auto owner = other_owner({{"UTF8_STRING", "small"}, {"image/png", image_bytes(5000)}});
  const clip_snapshot snap = take_snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].name, "UTF8_STRING");
  EXPECT_EQ(string_of(snap[0].data), "small");
}

TEST_F(Clipboard, AnOwnerThatNeverAnswersCostsTheBudgetNotTheSnapshot) {
  gtk_services_options o;
  // A short budget on purpose, since the budget is the subject here.
  o.clipboard_snapshot_budget = std::chrono::milliseconds(500);
  make(o);
  auto owner = other_owner({{"UTF8_STRING", "kept"}, {"application/x-stuck", "@hang"}});
  const auto start = std::chrono::steady_clock::now();
  const clip_snapshot snap = take_snapshot();
  // Without the budget GTK gives up on the stuck target only after about 30 s; the bound
  // leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  // The stuck target may not appear; whether "kept" is there is not checked.
  for (const auto& f : snap) EXPECT_NE(f.name, "application/x-stuck");
}

TEST_F(Clipboard, RestoringAnEmptySnapshotEmptiesTheClipboard) {
  // The clipboard is ours first, so restoring nothing must take away our own offer.
  svc_->clip().set_text("ours", nullptr);
  svc_->clip().restore({});
  // xclip exits non-zero when no text target can be read.
  EXPECT_NE(xclip_out("UTF8_STRING").status, 0);
  EXPECT_TRUE(take_snapshot().empty());
}

struct paste_case {
  const char* target;
  std::string offered;
  // The bytes differ from offered only where the target's encoding differs.
  std::string pasted;  // the bytes a client asking for target receives
};

// Names each case by its target in gtest output rather than dumping its bytes.
void PrintTo(const paste_case& c, std::ostream* os) { *os << c.target; }

class ClipboardPaste : public GtkServices, public ::testing::WithParamInterface<paste_case> {};

TEST_P(ClipboardPaste, ServingTheTextIsReportedOnceAndOnlyForData) {
  const paste_case& c = GetParam();
  int fetched = 0;
  // fetched counts calls of the served callback, which should mean one actual paste of the data.
  svc_->clip().set_text(c.offered, [&] { ++fetched; });

  const auto targets = lines_of(xclip_out("TARGETS").out);
  EXPECT_TRUE(targets.contains(c.target));
  // A predicate that is never true makes this a fixed 50 ms pump, so a late callback would still
  // be counted.
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(fetched, 0) << "asking which targets there are is not a paste";

  const command_result r = xclip_out(c.target);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.pasted);
  EXPECT_TRUE(pump_until([&] { return fetched > 0; }));

  // The second read gets the same text, yet the count below must stay at one.
  EXPECT_EQ(xclip_out(c.target).out, c.pasted);  // a second paste still gets the text
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(fetched, 1);
}

// STRING is Latin-1, so "Grüße" arrives with ü as byte 0xFC and ß as 0xDF. The literal is split
// because "\xdfe" would read as a single hex escape.
INSTANTIATE_TEST_SUITE_P(
    Targets, ClipboardPaste,
    ::testing::Values(paste_case{"UTF8_STRING", "Grüße ✓ 𝄞", "Grüße ✓ 𝄞"},
                      paste_case{"text/plain;charset=utf-8", "two\nlines ✓", "two\nlines ✓"},
                      paste_case{"STRING", "Grüße", "Gr\xfc\xdf"
                                                    "e"}),
    [](const auto& info) {
      std::string n = info.param.target;
      for (auto& ch : n) {
        // Target names hold characters gtest rejects, so "text/plain;charset=utf-8" becomes
        // "text_plain_charset_utf_8".
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(Clipboard, TextIsReadFromTextTargetsOnly) {
  struct {
    std::map<std::string, std::string> offered;
    std::optional<std::string> text;
  } cases[] = {
      {{{"UTF8_STRING", "Grüße ✓"}, {"image/png", image_bytes(100)}}, "Grüße ✓"},
      {{{"image/png", image_bytes(100)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto owner = other_owner(c.offered);
    // The outer optional means "answered"; the inner one means "had text", so a reply of no text
    // is told apart from no reply.
    std::optional<std::optional<std::string>> got;
    svc_->clip().text([&](std::optional<std::string> t) { got = std::move(t); });
    ASSERT_TRUE(pump_until([&] { return got.has_value(); }));
    // Where only an image is offered, text() must give no text rather than the image bytes.
    EXPECT_EQ(*got, c.text);
  }
}

TEST_F(GtkServices, EventLoopRunsTimersInOrderSkipsCancelledAndTakesPostsFromAnyThread) {
  event_loop& loop = svc_->loop();
  std::vector<int> timers;
  // Due times are 30, 10, 20 and 10 ms; with the cancelled one gone, the expected order is 2, 1,
  // 3.
  loop.after(std::chrono::milliseconds(30), [&] { timers.push_back(3); });
  const auto cancelled = loop.after(std::chrono::milliseconds(10), [&] { timers.push_back(99); });
  loop.after(std::chrono::milliseconds(10), [&] { timers.push_back(2); });
  loop.after(std::chrono::milliseconds(20), [&] { timers.push_back(1); });
  loop.cancel(cancelled);
  std::thread::id posted_ran_on;
  // Posted from another thread and joined at once; the work must still run later on this thread,
  // the loop's own.
  std::thread([&] { loop.post([&] { posted_ran_on = std::this_thread::get_id(); }); }).join();
  // The loop is busy past every due time: the timers still run in the order they were due.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_TRUE(pump_until([&] { return timers.size() >= 3; }));
  // A further fixed pump lets any stray run, such as the cancelled timer, show up in the list.
  pump_until([] { return false; }, std::chrono::milliseconds(40));
  EXPECT_EQ(timers, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(posted_ran_on, std::this_thread::get_id());

  // A timer that keeps setting itself at no delay leaves the loop free between rounds.
  int rounds = 0;
  bool other_ran = false;
  // Each round sets the next 0 ms timer until 1000 rounds are reached.
  std::function<void()> again = [&] {
    if (++rounds < 1000) loop.after(std::chrono::milliseconds(0), again);
  };
  loop.after(std::chrono::milliseconds(0), again);
  loop.post([&] { other_ran = true; });
  ASSERT_TRUE(pump_until([&] { return other_ran; }));
  // The post ran before the chain finished, so rounds had not reached 1000 when it did.
  EXPECT_LT(rounds, 1000);

  // Work still queued when the services go away does not run on a dead object.
  bool ran = false;
  svc_->loop().post([&] { ran = true; });
  svc_->loop().after(std::chrono::milliseconds(0), [&] { ran = true; });
  svc_.reset();
  // A fixed pump gives any leftover source the chance to fire.
  pump_until([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_FALSE(ran);
}


// Used on /proc/self/exe to find this test binary so it can be started again as a child.
std::string read_symlink(const char* path) {
  return std::filesystem::read_symlink(path).string();
}

// xdotool prints window ids one per line; this gives the first, or an empty string when there is
// no output.
std::string first_word(const std::string& s) {
  std::istringstream in(s);
  std::string w;
  in >> w;
  return w;
}

// xdotool getwindowgeometry --shell: X=, Y=, WIDTH=, HEIGHT=.
rect geometry_of(const std::string& window) {
  // Each KEY=value line is parsed; a key that is missing reads as 0 through the map.
  std::map<std::string, int> v;
  std::istringstream in(run_pumping({"xdotool", "getwindowgeometry", "--shell", window}).out);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) {
      v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
  }
  return {v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

// A text field in another process, focused.
struct focused_field {
  child_process process;
  std::string window;
  // Starts the helper's entry window, waits for it to be mapped, then finds it by title and
  // focuses it. window stays empty if any step fails, which the tests check.
  explicit focused_field(const std::string& title)
      : process({QUILLO_GTK_HELPER, "entry", title}, {}, true) {
    if (!process.wait_ready()) return;
    window = first_word(run_pumping({"xdotool", "search", "--sync", "--name", title}).out);
    if (!window.empty()) run_pumping({"xdotool", "windowfocus", "--sync", window});
  }
};

// The anchored pattern matches only a visible window titled exactly "quillo tip"; empty when none
// is shown.
std::string visible_tip() {
  return first_word(
      run_pumping({"xdotool", "search", "--onlyvisible", "--name", "^quillo tip$"}).out);
}

TEST_F(GtkServices, TooltipShowsAtThePointMovesAndHidesWithoutTakingTheFocus) {
  focused_field field("quillo-e2e-tip-target");
  ASSERT_FALSE(field.window.empty());
  // Recorded once so each tip can be checked not to have moved the focus.
  const std::string focus = first_word(run_pumping({"xdotool", "getwindowfocus"}).out);
  ASSERT_FALSE(focus.empty());

  // The screen is 1024x768: the last tip would cross its corner and is moved inside.
  const struct {
    // The third point lies 4 pixels from the right and 3 from the bottom edge, closer than any
    // tip's size.
    point at;
    const char* text;
    bool at_edge;
  } steps[] = {{{200, 150}, "first tip", false},
               {{420, 300}, "a longer second tip", false},
               {{1020, 765}, "a tip in the corner", true}};
  for (const auto& step : steps) {
    svc_->show_tip(step.at, step.text);
    std::string tip;
    // Polls until the tip window appears, keeping its id for the geometry check.
    ASSERT_TRUE(pump_until([&] { return !(tip = visible_tip()).empty(); })) << step.text;
    rect r;
    EXPECT_TRUE(pump_until([&] {
      r = geometry_of(tip);
      // An ordinary tip has its top-left corner at the point; the corner tip must lie wholly on
      // screen with its right and bottom edges flush at 1024 and 768.
      if (!step.at_edge) return r.x == step.at.x && r.y == step.at.y;
      return r.w > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w == 1024 && r.y + r.h == 768;
    })) << step.text << " at " << r.x << "," << r.y << " size " << r.w << "x" << r.h;
    EXPECT_EQ(first_word(run_pumping({"xdotool", "getwindowfocus"}).out), focus) << step.text;
  }
  svc_->hide_tip();
  EXPECT_TRUE(pump_until([&] { return visible_tip().empty(); }));
}

TEST_F(GtkServices, PointerIsReadInScreenCoordinates) {
  // The pointer is moved with xdotool and read back through the services at two points.
  for (point p : {point{123, 45}, point{700, 500}}) {
    run_pumping({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)});
    EXPECT_EQ(svc_->pointer(), p);
  }
}

std::string tray_icon_file() {
  const std::string path = session->dir() + "/icon.png";
  // A 16x16 RGBA pixbuf in one colour, saved as PNG into the session folder so show() gets a real
  // file path.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pb, 0x3366ccff);
  gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return path;
}

const std::vector<menu_item> menu_a{{1, "Open", true, false}, {0, "", true, false},
                                    {2, "Enabled", true, true}, {3, "Quit", false, false}};
const std::vector<menu_item> menu_b{{4, "Only item", true, false}};

TEST_F(GtkServices, TrayWithoutAWatcherFallsBackToAStatusIcon) {
  // Nothing is shown yet, so no tray kind is in use.
  EXPECT_EQ(svc_->tray_in_use(), tray_kind::none);
  const std::string icon = tray_icon_file();
  svc_->tray_icon().show(icon, "Quillo", menu_a);
  EXPECT_EQ(svc_->tray_in_use(), tray_kind::status_icon);
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  // An icon name instead of a file, then a hide and a new show, exercise replacing and showing
  // again without a watcher.
  svc_->tray_icon().show("dialog-information", "Quillo again", menu_b);  // an icon name
  svc_->tray_icon().hide();
  svc_->tray_icon().show(icon, "Quillo", menu_a);
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(svc_->tray_in_use(), tray_kind::status_icon);
}

// Plays the desktop's tray host: owns the watcher name and records who registers.
class fake_watcher {
 public:
  // Declares the watcher interface, opens a connection of its own to the session bus, exports the
  // object and asks for the name. owned_ turns true only in the name-acquired callback, so callers
  // must pump until it does.
  fake_watcher() {
    static const char xml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    conn_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Method calls and property reads are served; there is no property setter.
    static const GDBusInterfaceVTable vtable{&on_call, &on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher",
                                                info_->interfaces[0], &vtable, this, nullptr,
                                                nullptr);
    name_ = g_bus_own_name_on_connection(
        conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<fake_watcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
  }
  // Undone in reverse order: the name, the object, the connection, then the node info the object
  // registration refers to.
  ~fake_watcher() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(conn_, object_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_dbus_node_info_unref(info_);
  }
  bool owned_ = false;
  std::vector<std::string> items;  // "sender object-path" of each registration
  GDBusConnection* connection() const { return conn_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self) {
    // Only item registrations are kept, each with the caller's unique bus name and its argument.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* item = nullptr;
      g_variant_get(params, "(&s)", &item);
      static_cast<fake_watcher*>(self)->items.push_back(std::string(sender) + " " + item);
    }
    // Every method gets an empty reply, so no caller is left waiting.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer) {
    // Reporting a registered host lets an item believe a tray will show it.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // Any other property, including RegisteredStatusNotifierItems, reads as an empty string array
    // whatever has registered.
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusNodeInfo* info_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
};

// A D-Bus call whose answer may come from this very process, so the loop keeps running.
GVariant* call_pumping(GDBusConnection* c, const std::string& dest, const std::string& path,
                       const char* iface, const char* method, GVariant* params) {
  struct answer {
    GVariant* reply = nullptr;
    bool done = false;
  } a;
  // An asynchronous call with a 5000 ms timeout; the result lands in a, and an error is dropped so
  // reply stays null.
  g_dbus_connection_call(
      c, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* a = static_cast<answer*>(p);
        a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        a->done = true;
      },
      &a);
  // Pumping lets this process answer a call that is addressed to itself.
  pump_until([&] { return a.done; });
  // The caller owns the reply and must unref it; null means the call failed.
  return a.reply;
}

// The defaults stand for a property the item does not export: enabled, and no toggle state.
struct exported_item {
  std::int32_t id = 0;
  std::string label;
  std::string type;
  bool enabled = true;
  int toggle_state = -1;
};

// The top level of the menu the indicator exports (com.canonical.dbusmenu GetLayout).
std::vector<exported_item> exported_menu(GDBusConnection* c, const std::string& dest,
                                         const std::string& menu_path) {
  std::vector<exported_item> out;
  // Parent 0 is the root and depth -1 asks for all levels, with no property filter.
  GVariant* reply = call_pumping(c, dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // A failed call gives an empty menu, which the polling caller just tries again.
  if (!reply) return out;
  guint revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  // Child 2 of the root layout is its array of children, each boxed in a variant; only this top
  // level is read.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    exported_item item;
    GVariant* props = nullptr;
    // The null pointer skips each child's own children.
    g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, nullptr);
    const gchar* str = nullptr;
    if (g_variant_lookup(props, "label", "&s", &str)) item.label = str;
    if (g_variant_lookup(props, "type", "&s", &str)) item.type = str;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
    gint32 toggle = -1;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle)) item.toggle_state = toggle;
    out.push_back(item);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

TEST_F(GtkServices, TrayRegistersAnIndicatorWhoseMenuReportsTheChosenItem) {
  fake_watcher watcher;
  // The watcher must own its name before show(), or the indicator would find no watcher to
  // register with.
  ASSERT_TRUE(pump_until([&] { return watcher.owned_; }));
  std::vector<int> chosen;
  svc_->tray_icon().on_menu([&](int id) { chosen.push_back(id); });
  svc_->tray_icon().show(tray_icon_file(), "Quillo", menu_a);
  EXPECT_EQ(svc_->tray_in_use(), tray_kind::indicator);
  ASSERT_TRUE(pump_until([&] { return !watcher.items.empty(); }))
      << "the indicator never registered with the watcher";

  // Walk from the registered item to its menu the way a tray host does.
  const std::string& reg = watcher.items.front();
  // The registration reads "sender path", split at the first space into the bus name and the
  // item's object path.
  const std::string sender = reg.substr(0, reg.find(' '));
  const std::string item_path = reg.substr(reg.find(' ') + 1);
  // A tray host reads the item's Menu property; the answer is a variant holding the menu's object
  // path.
  GVariant* menu_prop =
      call_pumping(watcher.connection(), sender, item_path, "org.freedesktop.DBus.Properties",
                   "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_TRUE(menu_prop);
  GVariant* boxed = nullptr;
  g_variant_get(menu_prop, "(v)", &boxed);
  const std::string menu_path = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(menu_prop);

  std::vector<exported_item> menu;
  // Polled until all four items, the separator included, are exported.
  ASSERT_TRUE(pump_until([&] {
    menu = exported_menu(watcher.connection(), sender, menu_path);
    return menu.size() == menu_a.size();
  })) << menu.size() << " items exported";
  EXPECT_EQ(menu[0].label, "Open");
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].label, "Enabled");
  // The mapping shown here: the fourth field of menu_a sets toggle-state 1, and a false third
  // field leaves Quit disabled.
  EXPECT_EQ(menu[2].toggle_state, 1);
  EXPECT_EQ(menu[3].label, "Quit");
  EXPECT_FALSE(menu[3].enabled);
  EXPECT_TRUE(chosen.empty()) << "building the menu chose an item";

  // Clicks the first item by its exported id; the callback must receive the application's own id,
  // 1.
  GVariant* done = call_pumping(
      watcher.connection(), sender, menu_path, "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", menu[0].id, "clicked", g_variant_new_int32(0), 0u));
  if (done) g_variant_unref(done);
  EXPECT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<int>{1});

  // The new menu appears at the same object path, replacing the old items.
  svc_->tray_icon().show(tray_icon_file(), "Quillo", menu_b);  // a new menu replaces the old
  EXPECT_TRUE(pump_until([&] {
    menu = exported_menu(watcher.connection(), sender, menu_path);
    return menu.size() == 1 && menu[0].label == "Only item";
  }));
  svc_->tray_icon().hide();
  pump_until([] { return false; }, std::chrono::milliseconds(50));
}

struct open_case {
  const char* name;
  // An '@' stands for the scratch folder and is replaced by in_scratch.
  std::string target;       // what open() gets
  std::string handed_over;  // what the handler receives; empty: open() fails
};

std::string in_scratch(std::string s) {
  // Only the first '@' is replaced.
  if (auto at = s.find('@'); at != std::string::npos) s.replace(at, 1, shell_dir());
  return s;
}

void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

std::string shell_dir() { return session->dir() + "/shell"; }
std::string marker() { return shell_dir() + "/marker"; }

// The handler's line, "working folder|argument|...|", once it has run.
std::string handler_output() {
  std::string out;
  pump_until([&] { return !(out = read_file(marker())).empty(); });
  std::filesystem::remove(marker());
  return out;
}

class ShellOpen : public GtkServices, public ::testing::WithParamInterface<open_case> {};

TEST_P(ShellOpen, HandsTheTargetToTheDefaultHandler) {
  const open_case& c = GetParam();
  std::string err;
  const bool ok = svc_->launcher().open(in_scratch(c.target), &err);
  if (c.handed_over.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(err.empty());
    return;
  }
  ASSERT_TRUE(ok) << err;
  const std::string out = handler_output();
  // The first field, the working folder, is skipped; the handler ends each argument with '|'. For
  // file_uri the handler gets "@/a file.txt", a plain path with %20 decoded to a space.
  EXPECT_EQ(out.substr(out.find('|') + 1), in_scratch(c.handed_over) + "|");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ShellOpen,
    ::testing::Values(
        open_case{"path_with_space", "@/a file.txt", "@/a file.txt"},
        open_case{"file_uri", "file://@/a%20file.txt", "@/a file.txt"},
        open_case{"url_scheme", "quillo-e2e://open?x=1&y=two", "quillo-e2e://open?x=1&y=two"},
        open_case{"missing_file", "@/missing.txt", ""},
        open_case{"scheme_without_handler", "nohandler-e2e://x", ""},
        open_case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtkServices, ShellRunStartsTheProgramWithItsArgumentsInItsFolder) {
  std::string err;
  const std::string wd = shell_dir() + "/work dir";
  // The arguments include one with a space and one that is empty; output "wd|one|two words||"
  // shows both kept as they are, and wd as the working folder.
  ASSERT_TRUE(svc_->launcher().run(shell_dir() + "/handler.sh", {"one", "two words", ""}, wd,
                                   show_mode::maximized, false, &err))
      << err;
  EXPECT_EQ(handler_output(), wd + "|one|two words||");

  // A program that does not exist and a working folder that does not exist must each fail with a
  // message.
  EXPECT_FALSE(svc_->launcher().run(shell_dir() + "/no-such-program", {}, "", show_mode::normal,
                                    false, &err));
  EXPECT_FALSE(err.empty());
  err.clear();
  EXPECT_FALSE(svc_->launcher().run(shell_dir() + "/handler.sh", {}, shell_dir() + "/no-dir",
                                    show_mode::normal, false, &err));
  EXPECT_FALSE(err.empty());

  if (char* pkexec = g_find_program_in_path("pkexec")) {
    g_free(pkexec);
    GTEST_SKIP() << "pkexec is installed; elevation needs a polkit agent this test lacks";
  }
  err.clear();
  // Elevation goes through pkexec, so here the error must name it.
  EXPECT_FALSE(svc_->launcher().run(shell_dir() + "/handler.sh", {}, "", show_mode::normal,
                                    true, &err))
      << "without pkexec an elevated start must fail, not run unelevated";
  EXPECT_NE(err.find("pkexec"), std::string::npos) << err;
}

TEST_F(GtkServices, CaretFollowsTheFocusedTextFieldOfAnotherApplication) {
  auto field = std::make_unique<focused_field>("quillo-e2e-caret-target");
  ASSERT_FALSE(field->window.empty());
  // The field window's geometry, which bounds where the caret may be reported.
  const rect win = geometry_of(field->window);
  // Typing with xdotool into the focused field gives it text and a caret for AT-SPI to report.
  run_pumping({"xdotool", "type", "--delay", "30", "abc"});
  std::optional<rect> first;
  if (!pump_until([&] { return (first = svc_->caret()).has_value(); })) {
    GTEST_SKIP() << "AT-SPI reported no caret for the GTK field within 10 s";
  }
  // The caret must lie inside the field's window and have a positive height.
  EXPECT_GE(first->x, win.x);
  EXPECT_LE(first->x, win.x + win.w);
  EXPECT_GE(first->y, win.y);
  EXPECT_LE(first->y + first->h, win.y + win.h);
  EXPECT_GT(first->h, 0);

  // More typing must move the caret right on the same line.
  run_pumping({"xdotool", "type", "--delay", "30", "wwww"});
  std::optional<rect> later;
  EXPECT_TRUE(pump_until([&] {
    later = svc_->caret();
    return later && later->x > first->x;
  })) << "the caret did not move right while typing";
  if (later) {
    EXPECT_EQ(later->y, first->y);
  }

  // Destroying focused_field ends the helper process.
  field.reset();  // the application is gone: the caret is unknown again
  EXPECT_TRUE(pump_until([&] { return !svc_->caret().has_value(); }));
}


// Run by the test below in a process of its own whose environment has no session bus.
int no_bus_child(const std::string& file) {
  // Run through main's --no-bus-child; each failing step exits with its own code, read back by the
  // test below.
  std::string err;
  auto svc = gtk_services::create({}, &err);
  if (!svc) return 10;
  if (svc->caret()) return 11;
  svc->tray_icon().show("dialog-information", "Quillo", menu_b);
  if (svc->tray_in_use() != tray_kind::status_icon) return 12;
  if (!svc->launcher().open(file, &err)) return 13;
  // A fixed pump gives the launch time to proceed before the child exits.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  return 0;
}

// Run by the test below with no DISPLAY in its environment: GTK opens the display named in
// the options. 0 when it did, 20 when create() refused with a message.
int display_child(const std::string& display) {
  // 21 when create() refused without a message, 22 when a different display was opened.
  gtk_services_options o;
  o.display = display;
  std::string err;
  auto svc = gtk_services::create(o, &err);
  if (!svc) return err.empty() ? 21 : 20;
  return gdk_display_get_name(gdk_display_get_default()) == display ? 0 : 22;
}

// Processes of dbus-launch (X11 autolaunch) on our display.
std::vector<pid_t> autolaunched_buses() {
  // Scans numeric folders of /proc for dbus-launch processes whose environment holds our DISPLAY.
  std::vector<pid_t> found;
  const std::string display = "DISPLAY=" + session->display();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = read_file(e.path().string() + "/cmdline");
    if (cmd.rfind("dbus-launch", 0) != 0 && cmd.find("/dbus-launch") == std::string::npos) {
      continue;
    }
    const std::string env = read_file(e.path().string() + "/environ");
    // Environment entries end in NUL, so with our display ":1" an entry DISPLAY=:10 does not
    // match.
    if (env.find(display + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(GtkServices, TheDisplayNamedInTheOptionsIsOpenedWithoutDisplaySet) {
  std::vector<std::string> env;
  // The environment is copied without DISPLAY so the child can only learn the display from the
  // options.
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  const std::string ours = session->display();
  const struct {
    std::string display;
    int status;
  } cases[] = {{ours, 0}, {":99999", 20}};
  for (const auto& c : cases) {
    const command_result r = run_pumping({read_symlink("/proc/self/exe"), "--display-child",
                                          c.display},
                                         std::chrono::seconds(20), env);
    EXPECT_EQ(r.status, c.status) << c.display;
  }
}

TEST_F(GtkServices, WithoutASessionBusNothingStartsOne) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Without these two variables the child has no session bus address and the accessibility
    // bridge is not turned off.
    if (v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 && v.rfind("NO_AT_BRIDGE=", 0) != 0) {
      env.push_back(v);
    }
  }
  const command_result r = run_pumping(
      {read_symlink("/proc/self/exe"), "--no-bus-child", shell_dir() + "/a file.txt"},
      std::chrono::seconds(20), env);
  EXPECT_EQ(r.status, 0) << "10: no services, 11: a caret, 12: not a status icon, 13: open failed";
  // The child keeps this process's current folder, so the handler runs there with the file path as
  // its argument.
  EXPECT_EQ(handler_output(), std::filesystem::current_path().string() + "|" + shell_dir() +
                                  "/a file.txt|");
  const auto strays = autolaunched_buses();
  // Strays are killed first so they do not outlive the test, and then counted as a failure.
  for (pid_t p : strays) kill(p, SIGTERM);
  EXPECT_TRUE(strays.empty()) << "a bus was autolaunched";
}

}  // namespace
}  // namespace quillo::test

int main(int argc, char** argv) {
  // The child modes are checked before gtest starts, so a child runs no tests and starts no X
  // server; it uses the display and environment its parent passed.
  if (argc == 3 && std::string_view(argv[1]) == "--no-bus-child") {
    return quillo::test::no_bus_child(argv[2]);
  }
  if (argc == 3 && std::string_view(argv[1]) == "--display-child") {
    return quillo::test::display_child(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Listing tests needs no X server, so the list is given without one.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // A desktop of its own: GIO's handlers, the tray watcher and the caret come from the
  // home and the session bus made here.
  quillo::test::x_server session(
      {.width = 1024, .height = 768, .private_home = true, .session_bus = true});
  if (!session.ok()) {
    std::fprintf(stderr, "gtk_e2e_tests: %s\n", session.error().c_str());
    return 1;
  }
  // The session object lives on main's stack until RUN_ALL_TESTS returns, which outlasts every
  // test using the pointer.
  quillo::test::session = &session;
  quillo::test::prepare_shell_fixture();
  return RUN_ALL_TESTS();
}
