// A platform without a display: the framebuffer lives in memory, input comes from a script,
// time is a virtual clock and console lines are recorded. Batch mode runs on it with an empty
// script; whole-program tests push input and then inspect the screen, the text cells and the
// console.
//
// The script is one ordered queue of events:
//  - keys (PushKey, PushText: one key per character) are delivered one at a time by ReadKey;
//  - state changes (mouse moves, buttons and wheel steps, keys held down and released) are
//    applied as soon as they reach the head of the queue, by any input call (ReadKey,
//    ReadMouse, IsKeyHeld, WaitForKey); a key blocks the state changes queued behind it until
//    it has been read;
//  - PushWait(ms) holds everything behind it until the virtual clock has moved on by ms from
//    the moment the wait reached the head. The clock moves only through Sleep and through
//    WaitForKey waiting. To let the program see two mouse states in two polls (press, then
//    release), put a wait between them; the idle main loop sleeps 40 ms per poll, so
//    PushWait(40) is enough.
// When the script is used up, ReadKey delivers the close request 0xFF 0x6B, again on every
// call, so every run ends.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/framebuffer_platform.h"

namespace kelvaro {

class HeadlessPlatform : public FramebufferPlatform {
 public:
  HeadlessPlatform() = default;

  // --- Script ------------------------------------------------------------------------------
  void PushKey(const KeyCode& key);
  // One key per byte of `text` (CP437 bytes: the codes typed text produces).
  void PushText(const std::string& text);
  void PushMouseMove(int x, int y);
  // Bit 0 left, bit 1 right.
  void PushMouseButtons(int buttons);
  void PushMouseWheel(int steps);
  void PushKeyDown(int scanCode);
  void PushKeyUp(int scanCode);
  void PushWait(int milliseconds);
  // A file or folder dropped on the window (delivered by TakeDroppedPath once it reaches the
  // head of the script).
  void PushDrop(const std::string& path);
  // Moves to (x, y), presses the button(s), waits one poll, releases, waits one poll.
  void PushClick(int x, int y, int buttons = 1);
  // Events not yet consumed.
  size_t PendingEvents() const { return script_.size(); }

  // --- Settings ------------------------------------------------------------------------------
  // With no mouse, ReadMouse reports false and leaves the state untouched.
  void SetMousePresent(bool present) { mousePresent_ = present; }
  // Also write each console line to standard output, ending in CR LF, and each error line to
  // standard error, ending in LF. With toErrorOutput the console lines go to standard error as
  // well (while standard output carries an image).
  void SetEchoConsole(bool echo, bool toErrorOutput = false) {
    echoConsole_ = echo;
    consoleToErrorOutput_ = toErrorOutput;
  }

  // --- Records ------------------------------------------------------------------------------
  const std::vector<std::string>& ConsoleLines() const { return consoleLines_; }
  const std::vector<std::string>& ErrorLines() const { return errorLines_; }
  // Virtual milliseconds since the start.
  int64_t ClockMilliseconds() const { return clockMs_; }
  // Whether ToggleFullscreen left the (imagined) window full screen.
  bool Fullscreen() const { return fullscreen_; }

  // --- Platform ------------------------------------------------------------------------------
  KeyCode ReadKey() override;
  void WaitForKey(int timeoutMs) override;
  bool IsKeyHeld(int scanCode) override;
  bool ReadMouse(MouseState& state) override;
  std::string TakeDroppedPath() override;
  bool ToggleFullscreen() override;
  double Timer() override;
  void Sleep(int milliseconds) override;
  void ConsoleLine(const std::string& text) override;
  void ErrorLine(const std::string& text) override;

 private:
  enum class EventKind { Key, MouseMove, MouseButtons, MouseWheel, KeyDown, KeyUp, Wait, Drop };
  struct Event {
    EventKind kind;
    KeyCode key;
    int a = 0;
    int b = 0;
  };

  // Applies the state changes and finished waits at the head of the script; stops at a key,
  // at a wait that has not yet run out, or at the end.
  void AdvanceScript();
  // The time at which the wait at the head runs out (starts it when needed).
  int64_t HeadWaitDeadline();

  std::deque<Event> script_;
  bool headWaitStarted_ = false;
  int64_t headWaitDeadline_ = 0;
  int64_t clockMs_ = 0;
  MouseState mouse_;
  bool mousePresent_ = true;
  bool held_[256] = {};
  // Alt went down since the last Alt test (a tap between two tests still counts once).
  bool altWentDown_ = false;
  bool echoConsole_ = false;
  bool consoleToErrorOutput_ = false;
  bool fullscreen_ = false;
  std::deque<std::string> dropped_;
  std::vector<std::string> consoleLines_;
  std::vector<std::string> errorLines_;
};

}  // namespace kelvaro
