// The key codes the program reads: one byte, or 0xFF followed by the key's PC scan code.
#pragma once

#include "platform/platform.h"

namespace kelvaro::keys {

inline const KeyCode kF1{"\xFF\x3B"};
inline const KeyCode kF2{"\xFF\x3C"};
inline const KeyCode kF3{"\xFF\x3D"};
inline const KeyCode kF4{"\xFF\x3E"};
inline const KeyCode kF5{"\xFF\x3F"};
inline const KeyCode kF11{"\xFF\x85"};
inline const KeyCode kF12{"\xFF\x86"};
inline const KeyCode kUp{"\xFF\x48"};
inline const KeyCode kDown{"\xFF\x50"};
inline const KeyCode kLeft{"\xFF\x4B"};
inline const KeyCode kRight{"\xFF\x4D"};
inline const KeyCode kPageUp{"\xFF\x49"};
inline const KeyCode kPageDown{"\xFF\x51"};
inline const KeyCode kHome{"\xFF\x47"};
inline const KeyCode kEnd{"\xFF\x4F"};
inline const KeyCode kInsert{"\xFF\x52"};
inline const KeyCode kDelete{"\xFF\x53"};
// Alt+F4, the window's close button, Ctrl+C in the terminal.
inline const KeyCode kClose{"\xFF\x6B"};
inline const KeyCode kCtrlF4{"\xFF\x61"};
inline const KeyCode kTab{"\x09"};
inline const KeyCode kEnter{"\x0D"};
inline const KeyCode kEscape{"\x1B"};
inline const KeyCode kBackspace{"\x08"};

}  // namespace kelvaro::keys
