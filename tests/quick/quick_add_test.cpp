// Quick-add without a window: the folder new abbreviations go to, the clipboard's text made a
// replacement, and one press on the simulated desktop from the hotkey to the restored
// clipboard (the user's hands, a text field that copies its selection, a clipboard with
// several formats, the virtual clock).
#include "quick/quick_add.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

// Builds a fresh root with one direct subfolder per name, kept in the given order so that
// subfolders[i] is names[i]. Repeated names are allowed, which the "first of two" row relies on.
folder_ptr root_with(const std::vector<std::string>& names) {
  folder_ptr root = abbr_create_absolute_parent_folder();
  for (const std::string& n : names)
    abbr_add_subfolder_to_folder(root.get(), abbr_new_subfolder_of(root.get(), n));
  return root;
}

// Each row gives the root's direct subfolders and the index the lookup must return. A found value
// of -1 means the lookup gives null and get-or-create appends a new folder. Matching ignores case
// but needs the whole name. So "Added via Hotkey 2" does not match, and of two spellings the
// earlier subfolder wins.
TEST(QuickAddFolder, IsFoundDirectlyUnderTheRootWithoutCaseOrMadeThere) {
  struct row {
    const char* what;
    std::vector<std::string> top;
    int found;  // index among the root's subfolders; -1: none, one is made at the end
  };
  const row rows[] = {
      {"exact name", {"Work", "Added via Hotkey"}, 1},
      {"other case", {"ADDED VIA HOTKEY", "Work"}, 0},
      {"first of two", {"added via hotkey", "Added via Hotkey"}, 0},
      {"none", {"Work"}, -1},
      {"a longer name is another folder", {"Added via Hotkey 2"}, -1},
      {"empty library", {}, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    folder_ptr root = root_with(r.top);
    // A null expected value means the lookup must fail for this row.
    folder* expected = r.found >= 0 ? root->subfolders[r.found].get() : nullptr;
    EXPECT_EQ(find_quickadd_folder_path(*root), expected);
    bool created = false;
    folder* f = quickadd_folder_get_or_create(*root, &created);
    ASSERT_NE(f, nullptr);
    // created is set exactly when no matching folder existed before the call.
    EXPECT_EQ(created, r.found < 0);
    if (expected) {
      EXPECT_EQ(f, expected);
      // Reusing a found folder adds nothing, so the subfolder count stays as built.
      EXPECT_EQ(root->subfolders.size(), r.top.size());
    } else {
      // A made folder is appended after the existing ones, spelled "Added via Hotkey", parented to
      // the root and empty; a second call finds it rather than making another.
      ASSERT_EQ(root->subfolders.size(), r.top.size() + 1);
      EXPECT_EQ(f, root->subfolders.back().get());
      EXPECT_EQ(f->name, "Added via Hotkey");
      EXPECT_EQ(f->parent, root.get());
      EXPECT_TRUE(f->abbrevs.empty());
      // Asked again, the one just made is found.
      EXPECT_EQ(quickadd_folder_get_or_create(*root, &created), f);
      EXPECT_FALSE(created);
    }
  }
}

// Only direct children of the root count. A matching folder nested under Work is ignored, and a
// new one is made at the top level.
TEST(QuickAddFolder, OneInsideAnotherFolderDoesNotCount) {
  folder_ptr root = root_with({"Work"});
  folder* work = root->subfolders[0].get();
  abbr_add_subfolder_to_folder(work, abbr_new_subfolder_of(work, "Added via Hotkey"));
  EXPECT_EQ(find_quickadd_folder_path(*root), nullptr);
  bool created = false;
  folder* f = quickadd_folder_get_or_create(*root, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(f->parent, root.get());
}

// Only a CR LF pair becomes LF. A lone CR, or a CR at the end, stays. In "\r\r\n" only the last
// two bytes pair up, giving "\r\n". NUL bytes are dropped, an invalid UTF-8 byte becomes the
// replacement character, and valid multibyte text passes unchanged.
TEST(QuickAddText, LineEndsBecomeLineFeedsAndTheTextIsValid) {
  const std::pair<std::string, std::string> rows[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"\r\n\r\n", "\n\n"},
      {"lone\rreturn", "lone\rreturn"},  // only pairs are line ends
      {"ends in\r", "ends in\r"},
      {"\r\r\n", "\r\n"},
      {"unix\nstays", "unix\nstays"},
      {std::string("nul\0inside", 10), "nulinside"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"Grüße €", "Grüße €"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(quickadd_text_from_clipboard(in), out) << in;
}

// The hotkey string holds space-separated decimal key codes. The result lists modifiers in a fixed
// order whatever their order in the string, then the main key. One Win code yields both the left
// and the right Win key. An empty or non-numeric string gives no keys.
TEST(QuickAddKeys, AreTheHotkeysModifiersThenItsKey) {
  const std::pair<std::string_view, std::vector<vk_code>> rows[] = {
      {"18 16 83", {VK_MENU, VK_SHIFT, 'S'}},
      {"16 18 83", {VK_MENU, VK_SHIFT, 'S'}},
      {"17 91 32", {VK_CONTROL, VK_LWIN, VK_RWIN, VK_SPACE}},
      {"17", {VK_CONTROL}},
      {"", {}},
      {"ctrl+s", {}},
  };
  for (const auto& [hotkey, keys] : rows) EXPECT_EQ(quickadd_hotkey_keys(hotkey), keys) << hotkey;
}

clip_format format(std::string name, std::string_view bytes) {
  clip_format f;
  f.name = std::move(name);
  f.data = clip_bytes(bytes);
  return f;
}

// The user's clipboard of the tests: text and an image.
clip_snapshot text_and_image(std::string_view text) {
  // A second, non-text format makes the restore checks cover more than the text entry.
  return {format("UTF8_STRING", text), format("image/png", std::string("\x89PNG\0\x01", 6))};
}

// The fixture's simulated platform posts GUI callbacks onto the simulated loop, so they run only
// as that loop's virtual clock advances. field is the id of a window holding a selectable text
// field.
class QuickAddPress : public ::testing::Test {
 protected:
  void SetUp() override {
    plat.set_gui_poster(plat.sim_loop().poster());
    field = plat.sim_screen().add_window("Gedit", "notes");
  }

  // Each opening records its virtual time and the clipboard as it was then, and returns new_uid.
  // Each replacement records the uid and text it was given. Tests compare these records with when
  // and what quick_add delivered.
  quick_add_window window() {
    quick_add_window w;
    w.open_new_abbrev = [this]() -> std::optional<std::uint32_t> {
      opened_at.push_back(plat.sim_loop().elapsed_ms());
      clipboard_when_opened = plat.sim_clip().formats();
      return new_uid;
    };
    w.set_replacement = [this](std::uint32_t uid, const std::string& text) {
      texts.emplace_back(uid, text);
    };
    return w;
  }

  // Left Alt, left Shift, then S go down; release_hotkey lifts them in reverse order.
  void hold_hotkey() {
    for (vk_code vk : {vk_code{VK_LMENU}, vk_code{VK_LSHIFT}, vk_code{'S'}})
      plat.sim_keyboard_input().key_down(vk);
  }
  void release_hotkey() {
    for (vk_code vk : {vk_code{'S'}, vk_code{VK_LSHIFT}, vk_code{VK_LMENU}})
      plat.sim_keyboard_input().key_up(vk);
  }
  // The field's text with the selection from..to (characters).
  void field_holds(std::u32string_view text, std::size_t from, std::size_t to) {
    plat.sim_screen().with_field(field, [&](sim_text_field& f) {
      f.set_text(text);
      f.select(from, to);
    });
  }
  // Advances in 10 ms steps while the press is busy, capped at 1000 steps (10 s of virtual time)
  // so a press that never ends cannot hang the test.
  void run_until_idle(quick_add& q) {
    for (int i = 0; i < 1000 && q.busy(); ++i) plat.sim_loop().advance(10ms);
  }

  sim_platform plat;
  std::uint64_t field = 0;
  // 7 is the uid the window hands out; tests set nullopt to make the window refuse the new
  // abbreviation.
  std::optional<std::uint32_t> new_uid = 7;
  std::vector<std::uint32_t> opened_at;
  clip_snapshot clipboard_when_opened;
  std::vector<std::pair<std::uint32_t, std::string>> texts;
};

TEST_F(QuickAddPress, CopiesTheSelectionOnlyOnceEveryKeyIsUpAndPutsTheClipboardBack) {
  const clip_snapshot before = text_and_image("copied earlier");
  plat.sim_clip().copy_from_other_program(before);
  hold_hotkey();
  field_holds(U"hello world", 6, 11);
  quick_add q(plat, window());
  // The press starts with all three keys still held, so it must wait before sending its copy.
  ASSERT_TRUE(q.from_selection("18 16 83"));

  // A second held: nothing copied, nothing opened.
  plat.sim_loop().advance(1000ms);
  EXPECT_TRUE(opened_at.empty());
  // Lifting S and Shift is not enough: Alt still counts as held.
  plat.sim_keyboard_input().key_up('S');
  plat.sim_keyboard_input().key_up(VK_LSHIFT);
  plat.sim_loop().advance(500ms);
  EXPECT_TRUE(opened_at.empty()) << "Ctrl+C with Alt still held reaches the field as Ctrl+Alt+C";
  // Time of the last key going up, from which the copy delay is measured.
  const std::uint32_t released = plat.sim_loop().elapsed_ms();
  plat.sim_keyboard_input().key_up(VK_LMENU);
  run_until_idle(q);

  ASSERT_EQ(opened_at.size(), 1u);
  // The copy went out at the next look (10 ms), then the application had its 200 ms.
  EXPECT_GE(opened_at[0], released + 200);
  EXPECT_LE(opened_at[0], released + 230);
  // The window opened with the copy on the clipboard; the text came after.
  ASSERT_FALSE(clipboard_when_opened.empty());
  EXPECT_EQ(clip_string(clipboard_when_opened[0].data), "world");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], (std::pair<std::uint32_t, std::string>{7, "world"}));
  // Afterwards the clipboard holds exactly the earlier formats, the field is unchanged, and no
  // synthetic Ctrl is left down.
  EXPECT_EQ(plat.sim_clip().formats(), before);
  EXPECT_EQ(plat.sim_screen().text(field), "hello world");
  EXPECT_FALSE(plat.sim_keys().is_down(VK_CONTROL));
}

// The text read after the copy is the selection or nothing, never the clipboard's old text;
// the clipboard ends as it was.
TEST_F(QuickAddPress, TakesTheSelectionAndNeverTheOldClipboardText) {
  struct row {
    const char* what;
    clip_snapshot before;
    std::u32string field;
    std::size_t from, to;
    std::optional<std::string> text;
  };
  const row rows[] = {
      {"a selection", text_and_image("old"), U"pick me", 0, 4, "pick"},
      {"nothing selected", text_and_image("old"), U"pick me", 2, 2, std::nullopt},
      {"the clipboard's own text selected", text_and_image("me"), U"pick me", 5, 7, "me"},
      {"an empty clipboard", {}, U"pick me", 5, 7, "me"},
      {"an empty clipboard, nothing selected", {}, U"pick me", 0, 0, std::nullopt},
      {"several lines", text_and_image("old"), U"one\ntwo", 0, 7, "one\ntwo"},
  };
  // Rows share one fixture, so the records are cleared and the clipboard and field are reset
  // before each new quick_add.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    texts.clear();
    opened_at.clear();
    plat.sim_clip().copy_from_other_program(r.before);
    field_holds(r.field, r.from, r.to);
    quick_add q(plat, window());
    ASSERT_TRUE(q.from_selection("18 16 83"));
    run_until_idle(q);
    EXPECT_EQ(opened_at.size(), 1u);
    if (r.text) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0].second, *r.text);
    } else {
      EXPECT_TRUE(texts.empty()) << texts[0].second;
    }
    EXPECT_EQ(plat.sim_clip().formats(), r.before);
    // An empty clipboard before the press must not end up owned by this program.
    EXPECT_FALSE(plat.sim_clip().owned_by_program() && r.before.empty())
        << "an empty clipboard stays empty, not an empty offer of ours";
  }
}

// The keys are never released, so after its timeout the press opens the window with no copy made.
// That happens no earlier than 5000 ms, and no text is set.
TEST_F(QuickAddPress, KeysHeldTooLongCopyNothingAndTheAbbreviationStartsEmpty) {
  const clip_snapshot before = text_and_image("old");
  plat.sim_clip().copy_from_other_program(before);
  hold_hotkey();
  field_holds(U"selected", 0, 8);
  quick_add q(plat, window());
  ASSERT_TRUE(q.from_selection("18 16 83"));
  run_until_idle(q);
  ASSERT_EQ(opened_at.size(), 1u);
  EXPECT_GE(opened_at[0], 5000u);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(plat.sim_clip().formats(), before);
  release_hotkey();
}

// The poster swallows every callback, as if the clipboard owner never replied. The press must
// still finish, open the window once and set no text.
TEST_F(QuickAddPress, AClipboardThatNeverAnswersEndsThePressWithoutTouchingIt) {
  const clip_snapshot before = text_and_image("old");
  plat.sim_clip().copy_from_other_program(before);
  // Answers go nowhere: as an owner that hangs.
  std::vector<std::function<void()>> lost;
  plat.set_gui_poster([&](std::function<void()> fn) { lost.push_back(std::move(fn)); });
  field_holds(U"pick me", 0, 4);
  quick_add q(plat, window());
  ASSERT_TRUE(q.from_selection("18 16 83"));
  run_until_idle(q);
  EXPECT_FALSE(q.busy());
  EXPECT_EQ(opened_at.size(), 1u);
  EXPECT_TRUE(texts.empty());
  // Since the clipboard could not be saved, the program never took it over, and the field's own
  // copy is left on it.
  EXPECT_FALSE(plat.sim_clip().owned_by_program());
  // The field's copy went through: the clipboard could not be saved, so it was not offered
  // anything of ours either.
  EXPECT_EQ(plat.sim_clip().fetch_text(), "pick");
  // Answers arriving late change nothing.
  for (auto& fn : lost) fn();
  EXPECT_TRUE(texts.empty());
}

TEST_F(QuickAddPress, FromTheClipboardTakesItsTextWithLineFeedsAndLeavesItAlone) {
  const clip_snapshot before = text_and_image("first\r\nsecond\r\n");
  plat.sim_clip().copy_from_other_program(before);
  field_holds(U"something selected", 0, 9);
  quick_add q(plat, window());
  ASSERT_TRUE(q.from_clipboard());
  run_until_idle(q);
  ASSERT_EQ(opened_at.size(), 1u);
  // No copy is needed, so the window opens at virtual time 0.
  EXPECT_EQ(opened_at[0], 0u);  // no wait: nothing to copy
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].second, "first\nsecond\n");
  EXPECT_EQ(plat.sim_clip().formats(), before);
  EXPECT_FALSE(plat.sim_clip().owned_by_program());

  // Nothing on the clipboard: the new abbreviation stays empty.
  texts.clear();
  // With the clipboard cleared, a second press still opens a new abbreviation but gives it no
  // text.
  plat.sim_clip().clear();
  ASSERT_TRUE(q.from_clipboard());
  run_until_idle(q);
  EXPECT_EQ(opened_at.size(), 2u);
  EXPECT_TRUE(texts.empty());
}

TEST_F(QuickAddPress, APressWhileOneRunsIsIgnored) {
  hold_hotkey();
  field_holds(U"pick me", 0, 4);
  quick_add q(plat, window());
  ASSERT_TRUE(q.from_selection("18 16 83"));
  plat.sim_loop().advance(100ms);
  // While a press is busy, both entry points refuse a new press by returning false, and the window
  // opens only once.
  EXPECT_FALSE(q.from_selection("18 16 83"));
  EXPECT_FALSE(q.from_clipboard());
  release_hotkey();
  run_until_idle(q);
  EXPECT_EQ(opened_at.size(), 1u);
  EXPECT_TRUE(q.from_clipboard());
  run_until_idle(q);
  EXPECT_EQ(opened_at.size(), 2u);
}

TEST_F(QuickAddPress, AWindowThatRefusesTheNewAbbreviationGetsNoTextAndTheClipboardIsBack) {
  const clip_snapshot before = text_and_image("old");
  plat.sim_clip().copy_from_other_program(before);
  field_holds(U"pick me", 0, 4);
  // A nullopt uid means the window refused, so no text is sent and the clipboard is still
  // restored.
  new_uid = std::nullopt;
  quick_add q(plat, window());
  ASSERT_TRUE(q.from_selection("18 16 83"));
  run_until_idle(q);
  EXPECT_EQ(opened_at.size(), 1u);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(plat.sim_clip().formats(), before);
}

TEST_F(QuickAddPress, EndingDuringThePressPutsTheClipboardBack) {
  const clip_snapshot before = text_and_image("old");
  plat.sim_clip().copy_from_other_program(before);
  hold_hotkey();
  field_holds(U"pick me", 0, 4);
  {
    // q is destroyed mid-press at the end of this scope; its destructor must restore the clipboard
    // and cancel its timers.
    quick_add q(plat, window());
    ASSERT_TRUE(q.from_selection("18 16 83"));
    plat.sim_loop().advance(50ms);
    // During the press the program owns the clipboard with an empty offer.
    EXPECT_TRUE(plat.sim_clip().owned_by_program());  // the empty offer stands in
  }
  EXPECT_EQ(plat.sim_clip().formats(), before);
  // No timer of the ended press fires.
  release_hotkey();
  // Releasing the keys and advancing a second after destruction must open nothing and leave the
  // clipboard as it was.
  plat.sim_loop().advance(1000ms);
  EXPECT_TRUE(opened_at.empty());
  EXPECT_EQ(plat.sim_clip().formats(), before);
}

}  // namespace
}  // namespace quillo
