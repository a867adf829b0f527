/*
 * Implements the simulated hotkeys, tray, shell, caret tip and system services that tests drive in
 * place of a desktop. Each service records what the program asked of it and offers test-side calls
 * that raise the events a desktop would send. Those events reach the program's callbacks through
 * sim_post with the service's poster. Hotkey registrations live in a shared state guarded by a
 * mutex, so a registration handle can outlive its service. System services that share a
 * sim_instance_hub decide among themselves which one is primary for single-instance claims and
 * hand-overs.
 */
#include "platform/sim/sim_services.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace quillo {

// Held through a shared_ptr so that registration handles can refer to it weakly. lock guards every
// other field.
struct sim_hotkeys::state {
  struct held {
    int id = 0;
    key_chord chord;
  };
  std::mutex lock;
  // Serials only grow, so erasing by serial removes just that handle's entry, even after the same
  // chord has been registered again.
  std::map<std::uint64_t, held> registrations;  // by serial
  std::uint64_t next_serial = 1;
  std::vector<key_chord> other_programs;
  std::function<void(int)> on_hotkey;

  // Callers hold lock. A chord counts as taken when another program holds it or when any live
  // registration of this program has it.
  bool taken(key_chord chord) const {
    if (std::find(other_programs.begin(), other_programs.end(), chord) != other_programs.end())
      return true;
    return std::any_of(registrations.begin(), registrations.end(),
                       [chord](const auto& r) { return r.second.chord == chord; });
  }
};

namespace {

class sim_hotkey_registration final : public registration {
 public:
  explicit sim_hotkey_registration(std::function<void()> release) : release_(std::move(release)) {}
  // Destroying the handle is what unregisters the hotkey.
  ~sim_hotkey_registration() override { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace

sim_hotkeys::sim_hotkeys(sim_poster post)
    : state_(std::make_shared<state>()), post_(std::move(post)) {}

sim_hotkeys::~sim_hotkeys() = default;

std::unique_ptr<registration> sim_hotkeys::add(int id, key_chord chord) {
  std::lock_guard guard(state_->lock);
  // Because a taken chord is refused, at most one registration holds any chord.
  if (state_->taken(chord)) return nullptr;
  const std::uint64_t serial = state_->next_serial++;
  state_->registrations[serial] = {id, chord};
  // The handle may outlive the service; then there is nothing left to unregister from.
  return std::make_unique<sim_hotkey_registration>([weak = std::weak_ptr(state_), serial] {
    if (const std::shared_ptr<state> s = weak.lock()) {
      std::lock_guard g(s->lock);
      s->registrations.erase(serial);
    }
  });
}

void sim_hotkeys::on_hotkey(std::function<void(int id)> fn) {
  std::lock_guard guard(state_->lock);
  state_->on_hotkey = std::move(fn);
}

void sim_hotkeys::take_by_other_program(key_chord chord) {
  std::lock_guard guard(state_->lock);
  state_->other_programs.push_back(chord);
}

void sim_hotkeys::release_by_other_program(key_chord chord) {
  std::lock_guard guard(state_->lock);
  std::erase(state_->other_programs, chord);
}

// The callback and id are copied under the lock and posted after the lock is released, so a
// handler that adds or drops hotkeys does not block on lock. The method returns true even when no
// on_hotkey callback is set, in which case nothing fires.
bool sim_hotkeys::press_hotkey(key_chord chord) {
  std::function<void(int)> fn;
  int id = 0;
  {
    std::lock_guard guard(state_->lock);
    const auto it = std::find_if(state_->registrations.begin(), state_->registrations.end(),
                                 [chord](const auto& r) { return r.second.chord == chord; });
    if (it == state_->registrations.end()) return false;
    id = it->second.id;
    fn = state_->on_hotkey;
  }
  if (fn) sim_post(post_, [fn = std::move(fn), id] { fn(id); });
  return true;
}

bool sim_hotkeys::is_registered(key_chord chord) const {
  std::lock_guard guard(state_->lock);
  return std::any_of(state_->registrations.begin(), state_->registrations.end(),
                     [chord](const auto& r) { return r.second.chord == chord; });
}

std::size_t sim_hotkeys::registered_count() const {
  std::lock_guard guard(state_->lock);
  return state_->registrations.size();
}

sim_tray::sim_tray(sim_poster post) : post_(std::move(post)) {}

// Builds the log line first. Items with an empty label are separators and are written as -, while
// the others show their id and label, plus (checked) or (disabled). The stored icon, tooltip and
// items are then replaced wholesale.
void sim_tray::show(std::string icon_path, std::string tooltip, std::vector<menu_item> items) {
  std::string line = "show " + icon_path + " '" + tooltip + "' [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const menu_item& m = items[i];
    if (i > 0) line += " | ";
    if (m.label.empty()) {
      line += "-";
      continue;
    }
    line += std::to_string(m.id) + " " + m.label;
    if (m.checked) line += " (checked)";
    if (!m.enabled) line += " (disabled)";
  }
  line += "]";
  log_.push_back(std::move(line));
  visible_ = true;
  icon_ = std::move(icon_path);
  tooltip_ = std::move(tooltip);
  items_ = std::move(items);
}

void sim_tray::hide() {
  log_.push_back("hide");
  visible_ = false;
}

void sim_tray::on_menu(std::function<void(int id)> fn) { on_menu_ = std::move(fn); }

void sim_tray::on_click(std::function<void(mouse_button)> fn) { on_click_ = std::move(fn); }

bool sim_tray::click_menu_item(int id) {
  if (!visible_) return false;
  // Separators are skipped while searching, so if an id is shared by a separator and a real item,
  // the real item is found.
  const auto it = std::find_if(items_.begin(), items_.end(),
                               [id](const menu_item& m) { return m.id == id && !m.label.empty(); });
  if (it == items_.end() || !it->enabled) return false;
  // The handler is copied into the posted task, so replacing on_menu later does not change a click
  // that has already been posted.
  if (on_menu_) sim_post(post_, [fn = on_menu_, id] { fn(id); });
  return true;
}

bool sim_tray::click_icon(mouse_button b) {
  if (!visible_) return false;
  if (on_click_) sim_post(post_, [fn = on_click_, b] { fn(b); });
  return true;
}

bool sim_shell::open(const std::string& path_or_url, std::string* err) {
  // The request is recorded before the failure check, which is why failed requests also appear in
  // requests().
  requests_.push_back({shell_request::kind::open, path_or_url, {}, {}, show_mode::normal, false});
  return finish(err);
}

bool sim_shell::run(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir, show_mode mode, bool elevated,
                    std::string* err) {
  requests_.push_back({shell_request::kind::run, program, args, working_dir, mode, elevated});
  return finish(err);
}

// err may be null; the failure text is written only when there is somewhere to put it.
bool sim_shell::finish(std::string* err) const {
  if (!failure_) return true;
  if (err) *err = *failure_;
  return false;
}

std::string sim_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // The unsigned copy keeps bytes from 0x80 upward from going negative, so they fail the control
    // test and pass through unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          static constexpr char k_hex[] = "0123456789abcdef";
          out += "\\x";
          // The high nibble comes first: byte 0x1B is written as \x1b.
          out += k_hex[u >> 4];
          out += k_hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::vector<std::string> sim_shell::log() const {
  std::vector<std::string> lines;
  for (const shell_request& r : requests_) {
    if (r.what == shell_request::kind::open) {
      lines.push_back("open " + sim_quoted(r.target));
      continue;
    }
    std::string line = "run " + sim_quoted(r.target) + " [";
    // Arguments are joined with commas, and the first gets no leading separator.
    for (std::size_t i = 0; i < r.args.size(); ++i) line += (i ? ", " : "") + sim_quoted(r.args[i]);
    line += "]";
    // The working directory, show mode and elevation appear only when they differ from the
    // defaults, so a plain run shows just the program and its arguments.
    if (!r.working_dir.empty()) line += " in " + sim_quoted(r.working_dir);
    if (r.mode == show_mode::minimized) line += " minimized";
    if (r.mode == show_mode::maximized) line += " maximized";
    if (r.elevated) line += " elevated";
    lines.push_back(std::move(line));
  }
  return lines;
}

// The current tip is replaced and also appended to the history, so showing the same tip twice
// records two entries.
void sim_caret_tip::show_tip(point where, std::string_view text) {
  tip_ = shown_tip{where, std::string(text)};
  history_.push_back(*tip_);
}

bool sim_instance_hub::has_primary() const {
  std::lock_guard guard(lock_);
  return primary_ != nullptr;
}

// Without a shared hub, each object gets its own hub, so it is alone and its claim always returns
// first.
sim_system_services::sim_system_services(sim_poster post, std::shared_ptr<sim_instance_hub> hub)
    : post_(std::move(post)), hub_(hub ? std::move(hub) : std::make_shared<sim_instance_hub>()) {}

sim_system_services::~sim_system_services() {
  // A primary that ends lets the next start become primary, as the released lock does.
  std::lock_guard guard(hub_->lock_);
  // The slot is cleared only when this object holds it, which leaves any other primary untouched.
  if (hub_->primary_ == this) hub_->primary_ = nullptr;
}

// The counter fills the last group as 12 upper-case hex digits, masked to 48 bits so that it fits;
// the 40-byte buffer holds the 36 characters and the terminator.
std::string sim_system_services::new_guid() {
  ++guid_counter_;
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-0000-0000-%012llX",
                static_cast<unsigned long long>(guid_counter_ & 0xFFFFFFFFFFFFull));
  return buf;
}

void sim_system_services::play_sound(std::span<const std::byte> wav) {
  // The bytes are copied into a vector, so sounds() keeps them after the caller's span is gone.
  sounds_.emplace_back(wav.begin(), wav.end());
}

// on_resume_ is posted as a copy, and nothing happens when it is unset.
void sim_system_services::resume() {
  if (on_resume_) sim_post(post_, on_resume_);
}

// When the current primary claims again, it gets first again and its hand-over callback is
// replaced. Any other object gets later while a primary exists. err is never written.
system_services::instance_claim sim_system_services::claim_single_instance(
    std::function<void(std::string)> on_handover, std::string*) {
  std::lock_guard guard(hub_->lock_);
  if (hub_->primary_ && hub_->primary_ != this) return instance_claim::later;
  hub_->primary_ = this;
  on_handover_ = std::move(on_handover);
  return instance_claim::first;
}

// Fails when no primary exists, and also when this object is itself the primary. The primary's
// callback and poster are copied under the hub lock, so the text runs on the primary's own poster.
bool sim_system_services::hand_over(const std::string& text, std::string* err) {
  std::function<void(std::string)> fn;
  sim_poster post;
  {
    std::lock_guard guard(hub_->lock_);
    const sim_system_services* primary = hub_->primary_;
    if (!primary || primary == this) {
      if (err) *err = "No first instance is running.";
      return false;
    }
    fn = primary->on_handover_;
    post = primary->post_;
  }
  // Outside the hub's lock: the receiver may claim or hand over in turn.
  if (fn) sim_post(post, [fn = std::move(fn), text] { fn(text); });
  // Returns true even when the primary has no hand-over callback, in which case the text is
  // dropped.
  return true;
}

}  // namespace quillo
