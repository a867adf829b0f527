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

#include "platform/gtk/gtk_services.h"
#include "tests/gtk_e2e/session.h"

namespace quillo::test {
namespace {

desktop_session* session = nullptr;

std::string string_of(const std::vector<std::byte>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Binary data with NUL bytes, large enough that X transfers it in increments.
std::string image_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xff);
  }
  s.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
  return s;
}

std::set<std::string> lines_of(const std::string& s) {
  std::set<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

command_result xclip_out(const std::string& target) {
  return run_pumping({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

class GtkServices : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }

  void make(const gtk_services_options& options) {
    svc_.reset();
    std::string err;
    svc_ = gtk_services::create(options, &err);
    ASSERT_TRUE(svc_) << err;
  }

  clip_snapshot take_snapshot() {
    std::optional<clip_snapshot> got;
    svc_->clip().snapshot([&](clip_snapshot s) { got = std::move(s); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); })) << "snapshot never answered";
    return got.value_or(clip_snapshot{});
  }

  // A second client owns the clipboard with these targets (name -> bytes).
  std::unique_ptr<child_process> other_owner(const std::map<std::string, std::string>& targets) {
    std::vector<std::string> argv{QUILLO_GTK_HELPER, "own"};
    int i = 0;
    for (const auto& [name, bytes] : targets) {
      const std::string path = session->dir() + "/target" + std::to_string(i++);
      write_file(path, bytes);
      argv.push_back(name);
      argv.push_back(path);
    }
    auto owner = std::make_unique<child_process>(argv);
    EXPECT_TRUE(owner->wait_ready()) << "the helper did not take the clipboard";
    return owner;
  }

  std::unique_ptr<gtk_services> svc_;
};

using Clipboard = GtkServices;

TEST_F(Clipboard, SnapshotOfAnotherOwnerIsRestoredWithEveryTargetByteForByte) {
  const std::map<std::string, std::string> offered{
      {"UTF8_STRING", "Grüße ✓ 𝄞 copied text\n"},
      {"text/html", "<meta charset=\"utf-8\"><b>Grüße</b>"},
      {"image/png", image_bytes(600 * 1024)},
  };
  auto owner = other_owner(offered);

  const clip_snapshot snap = take_snapshot();
  std::map<std::string, std::string> got;
  for (const auto& f : snap) got[f.name] = string_of(f.data);
  // Exactly the data targets: TARGETS, TIMESTAMP and MULTIPLE of the owner are left out.
  EXPECT_EQ(got, offered);

  // Our paste takes the clipboard from the owner, then the snapshot comes back.
  svc_->clip().set_text("replacement", nullptr);
  EXPECT_TRUE(pump_until([&] { return !owner->running(); })) << "the owner kept the selection";
  svc_->clip().restore(snap);

  const auto targets = lines_of(xclip_out("TARGETS").out);
  for (const auto& [name, bytes] : offered) {
    EXPECT_TRUE(targets.contains(name)) << name;
    const command_result r = xclip_out(name);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_TRUE(r.out == bytes) << name << ": " << r.out.size() << " bytes read back, "
                                << bytes.size() << " offered";
  }
  for (const auto& t : targets) {
    EXPECT_TRUE(offered.contains(t) || t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE")
        << "offered a target the snapshot did not have: " << t;
  }
  // Taking a snapshot of our own restored offer gives the same snapshot again.
  EXPECT_EQ(take_snapshot(), snap);
}

TEST_F(Clipboard, TargetsOverTheSizeCapAreLeftOutOfTheSnapshot) {
  gtk_services_options o;
  o.clipboard_target_cap = 4096;
  make(o);
  auto owner = other_owner({{"UTF8_STRING", "small"}, {"image/png", image_bytes(5000)}});
  const clip_snapshot snap = take_snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].name, "UTF8_STRING");
  EXPECT_EQ(string_of(snap[0].data), "small");
}

TEST_F(Clipboard, RestoringAnEmptySnapshotEmptiesTheClipboard) {
  svc_->clip().set_text("ours", nullptr);
  svc_->clip().restore({});
  EXPECT_NE(xclip_out("UTF8_STRING").status, 0);
  EXPECT_TRUE(take_snapshot().empty());
}

struct paste_case {
  const char* target;
  std::string offered;
  std::string pasted;  // the bytes a client asking for target receives
};

void PrintTo(const paste_case& c, std::ostream* os) { *os << c.target; }

class ClipboardPaste : public GtkServices, public ::testing::WithParamInterface<paste_case> {};

TEST_P(ClipboardPaste, ServingTheTextIsReportedOnceAndOnlyForData) {
  const paste_case& c = GetParam();
  int fetched = 0;
  svc_->clip().set_text(c.offered, [&] { ++fetched; });

  const auto targets = lines_of(xclip_out("TARGETS").out);
  EXPECT_TRUE(targets.contains(c.target));
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(fetched, 0) << "asking which targets there are is not a paste";

  const command_result r = xclip_out(c.target);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.pasted);
  EXPECT_TRUE(pump_until([&] { return fetched > 0; }));

  EXPECT_EQ(xclip_out(c.target).out, c.pasted);  // a second paste still gets the text
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(fetched, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ClipboardPaste,
    ::testing::Values(paste_case{"UTF8_STRING", "Grüße ✓ 𝄞", "Grüße ✓ 𝄞"},
                      paste_case{"text/plain;charset=utf-8", "two\nlines ✓", "two\nlines ✓"},
                      paste_case{"STRING", "Grüße", "Gr\xfc\xdf"
                                                    "e"}),
    [](const auto& info) {
      std::string n = info.param.target;
      for (auto& ch : n) {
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
    std::optional<std::optional<std::string>> got;
    svc_->clip().text([&](std::optional<std::string> t) { got = std::move(t); });
    ASSERT_TRUE(pump_until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.text);
  }
}

TEST_F(GtkServices, EventLoopRunsTimersInOrderSkipsCancelledAndTakesPostsFromAnyThread) {
  event_loop& loop = svc_->loop();
  std::vector<int> order;
  loop.after(std::chrono::milliseconds(30), [&] { order.push_back(3); });
  const auto cancelled = loop.after(std::chrono::milliseconds(10), [&] { order.push_back(99); });
  loop.after(std::chrono::milliseconds(10), [&] { order.push_back(2); });
  loop.cancel(cancelled);
  std::thread::id ran_on;
  std::thread([&] { loop.post([&] { ran_on = std::this_thread::get_id(); order.push_back(1); }); })
      .join();
  ASSERT_TRUE(pump_until([&] { return order.size() >= 3; }));
  pump_until([] { return false; }, std::chrono::milliseconds(40));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Work still queued when the services go away does not run on a dead object.
  bool ran = false;
  svc_->loop().post([&] { ran = true; });
  svc_->loop().after(std::chrono::milliseconds(0), [&] { ran = true; });
  svc_.reset();
  pump_until([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillo::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  quillo::test::desktop_session session;
  if (!session.ok()) {
    std::fprintf(stderr, "gtk_e2e_tests: %s\n", session.error().c_str());
    return 1;
  }
  quillo::test::session = &session;
  return RUN_ALL_TESTS();
}
