#pragma once
// Messages to the keyboard hook thread. The numbers are the thread-message numbers the
// program has always used (WM_APP + 186 onwards); tests and logs name them.

namespace quillo {

enum hook_msg : unsigned {
  HOOK_MSG_INSTALL_KEYBOARD = 0x80BA,
  HOOK_MSG_UNINSTALL_KEYBOARD = 0x80BB,
  HOOK_MSG_INSTALL_MOUSE = 0x80BC,
  HOOK_MSG_UNINSTALL_MOUSE = 0x80BD,
  HOOK_MSG_RESTORE_MODIFIERS = 0x80BE,
  HOOK_MSG_PING = 0x80BF,
  HOOK_MSG_CLEAR_BUFFER = 0x80C0,
  HOOK_MSG_QUIT = 0x80C1,
  HOOK_MSG_REPLY = 0x80C2,
  HOOK_MSG_ADJUST_BUFFER = 0x80C3,
  HOOK_MSG_ADJUST_BUFFER_DROP_WAITING = 0x80C4,
  HOOK_MSG_RESTORE_CAPS = 0x80C5,
  HOOK_MSG_ENABLE_HOOK = 0x80C6,
  HOOK_MSG_DESTROY_TOOLTIP = 0x80CE,
  HOOK_MSG_EXPAND_ABBREV = 0x80D1,
};

}  // namespace quillo
