// The key codes the program reads: one byte, or 0xFF followed by the key's PC scan code. This is
// the one list of them; the SDL backend maps its keys onto it and scripts name keys through it.
#pragma once

#include <array>
#include <string_view>

#include "platform/platform.h"

namespace kelvaro {

// PC scan codes of the extended keys (the second byte of their key code).
enum ScanCode : unsigned char {
  kScanF1 = 0x3B,
  kScanF2 = 0x3C,
  kScanF3 = 0x3D,
  kScanF4 = 0x3E,
  kScanF5 = 0x3F,
  kScanF6 = 0x40,
  kScanF7 = 0x41,
  kScanF8 = 0x42,
  kScanF9 = 0x43,
  kScanF10 = 0x44,
  kScanF11 = 0x85,
  kScanF12 = 0x86,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPageUp = 0x49,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPageDown = 0x51,
  kScanInsert = 0x52,
  kScanDelete = 0x53,
  kScanCtrlF4 = 0x61,
  kScanClose = 0x6B,  // Alt+F4: the window's close button and the terminal's Ctrl+C give it too
};

inline KeyCode ExtendedKey(ScanCode scan) { return KeyCode{'\xFF', static_cast<char>(scan)}; }

namespace keys {

inline const KeyCode kF1 = ExtendedKey(kScanF1);
inline const KeyCode kF2 = ExtendedKey(kScanF2);
inline const KeyCode kF3 = ExtendedKey(kScanF3);
inline const KeyCode kF4 = ExtendedKey(kScanF4);
inline const KeyCode kF5 = ExtendedKey(kScanF5);
inline const KeyCode kF6 = ExtendedKey(kScanF6);
inline const KeyCode kF11 = ExtendedKey(kScanF11);
inline const KeyCode kF12 = ExtendedKey(kScanF12);
inline const KeyCode kUp = ExtendedKey(kScanUp);
inline const KeyCode kDown = ExtendedKey(kScanDown);
inline const KeyCode kLeft = ExtendedKey(kScanLeft);
inline const KeyCode kRight = ExtendedKey(kScanRight);
inline const KeyCode kPageUp = ExtendedKey(kScanPageUp);
inline const KeyCode kPageDown = ExtendedKey(kScanPageDown);
inline const KeyCode kHome = ExtendedKey(kScanHome);
inline const KeyCode kEnd = ExtendedKey(kScanEnd);
inline const KeyCode kInsert = ExtendedKey(kScanInsert);
inline const KeyCode kDelete = ExtendedKey(kScanDelete);
inline const KeyCode kClose = ExtendedKey(kScanClose);
inline const KeyCode kCtrlF4 = ExtendedKey(kScanCtrlF4);
inline const KeyCode kTab{"\x09"};
inline const KeyCode kEnter{"\x0D"};
inline const KeyCode kEscape{"\x1B"};
inline const KeyCode kBackspace{"\x08"};
// Ctrl with a letter gives the letter's control code, as a DOS keyboard does.
inline const KeyCode kCtrlY{"\x19"};
inline const KeyCode kCtrlZ{"\x1A"};

}  // namespace keys

// Names of the special keys for input scripts ("F1", "Up", "Enter", ...).
struct NamedKey {
  std::string_view name;
  ScanCode scan;  // 0 for the one-byte keys, whose code is `byte`
  char byte;
};
inline constexpr std::array<NamedKey, 28> kNamedKeys = {{
    {"F1", kScanF1, 0},           {"F2", kScanF2, 0},
    {"F3", kScanF3, 0},           {"F4", kScanF4, 0},
    {"F5", kScanF5, 0},           {"F6", kScanF6, 0},
    {"F7", kScanF7, 0},           {"F8", kScanF8, 0},
    {"F9", kScanF9, 0},           {"F10", kScanF10, 0},
    {"F11", kScanF11, 0},         {"F12", kScanF12, 0},
    {"Up", kScanUp, 0},           {"Down", kScanDown, 0},
    {"Left", kScanLeft, 0},       {"Right", kScanRight, 0},
    {"Home", kScanHome, 0},       {"End", kScanEnd, 0},
    {"PgUp", kScanPageUp, 0},     {"PgDn", kScanPageDown, 0},
    {"CtrlF4", kScanCtrlF4, 0},   {"Close", kScanClose, 0},
    {"Tab", ScanCode{0}, '\x09'}, {"Enter", ScanCode{0}, '\x0D'},
    {"Esc", ScanCode{0}, '\x1B'}, {"Backspace", ScanCode{0}, '\x08'},
    {"ctrl+y", ScanCode{0}, '\x19'}, {"ctrl+z", ScanCode{0}, '\x1A'},
}};

// The key code of a named key, or an empty code when the name is unknown.
inline KeyCode KeyByName(std::string_view name) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.scan != 0 ? ExtendedKey(k.scan) : KeyCode(1, k.byte);
  }
  return {};
}

}  // namespace kelvaro
