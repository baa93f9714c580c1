/*
 * Serves scripted input to the program on a virtual clock and records its console output. Every
 * input call first runs AdvanceScript, which applies the mouse, held-key and drop events at the
 * head of the queue and stops at a key or at a wait that has not run out. A wait gets its deadline
 * only when it reaches the head. Only Sleep and WaitForKey move the clock, so a script stalled at
 * a wait moves on only through them.
 */
#include "platform/headless_platform.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/key_codes.h"

namespace kelvaro {

namespace {

// One idle poll of the main loop.
constexpr int kPollMilliseconds = 40;

}  // namespace

void HeadlessPlatform::PushKey(const KeyCode& key) {
  // An empty code is not queued, because ReadKey would hand it out as if no key were waiting.
  if (!key.empty()) script_.push_back({EventKind::Key, key});
}

void HeadlessPlatform::PushText(const std::string& text) {
  for (char ch : text) script_.push_back({EventKind::Key, KeyCode(1, ch)});
}

void HeadlessPlatform::PushMouseMove(int x, int y) {
  script_.push_back({EventKind::MouseMove, {}, x, y});
}

void HeadlessPlatform::PushMouseButtons(int buttons) {
  script_.push_back({EventKind::MouseButtons, {}, buttons});
}

void HeadlessPlatform::PushMouseWheel(int steps) {
  script_.push_back({EventKind::MouseWheel, {}, steps});
}

void HeadlessPlatform::PushDrop(const std::string& path) {
  script_.push_back({EventKind::Drop, path});
}

void HeadlessPlatform::PushKeyDown(int scanCode) {
  script_.push_back({EventKind::KeyDown, {}, scanCode});
}

void HeadlessPlatform::PushKeyUp(int scanCode) {
  script_.push_back({EventKind::KeyUp, {}, scanCode});
}

void HeadlessPlatform::PushWait(int milliseconds) {
  // A negative wait becomes zero, which passes as soon as it reaches the head.
  script_.push_back({EventKind::Wait, {}, std::max(0, milliseconds)});
}

void HeadlessPlatform::PushClick(int x, int y, int buttons) {
  PushMouseMove(x, y);
  PushMouseButtons(buttons);
  // The waits let two polls see the press and then the release as separate states.
  PushWait(kPollMilliseconds);
  PushMouseButtons(0);
  PushWait(kPollMilliseconds);
}

int64_t HeadlessPlatform::HeadWaitDeadline() {
  if (!headWaitStarted_) {
    headWaitStarted_ = true;
    // Example: with the clock at 100 when a 40 ms wait reaches the head, it runs out at 140,
    // whenever it was pushed.
    headWaitDeadline_ = clockMs_ + script_.front().a;
  }
  return headWaitDeadline_;
}

void HeadlessPlatform::AdvanceScript() {
  while (!script_.empty()) {
    Event& e = script_.front();
    switch (e.kind) {
      case EventKind::Key:
        return;
      case EventKind::Wait:
        if (clockMs_ < HeadWaitDeadline()) return;
        // Cleared so that the next wait to reach the head starts its own deadline.
        headWaitStarted_ = false;
        break;
      case EventKind::MouseMove:
        mouse_.x = e.a;
        mouse_.y = e.b;
        break;
      case EventKind::MouseButtons:
        mouse_.buttons = e.a;
        break;
      case EventKind::MouseWheel:
        mouse_.wheel += e.a;
        break;
      case EventKind::Drop:
        dropped_.push_back(e.key);
        break;
      case EventKind::KeyDown:
      case EventKind::KeyUp:
        // Scan codes outside 0..255 are not tracked as held.
        if (e.a >= 0 && e.a < 256) held_[e.a] = e.kind == EventKind::KeyDown;
        if (e.a == kScanAlt && e.kind == EventKind::KeyDown) altWentDown_ = true;
        break;
    }
    script_.pop_front();
  }
}

KeyCode HeadlessPlatform::ReadKey() {
  AdvanceScript();
  if (script_.empty()) return keys::kClose;
  // Here the head is a wait that has not yet run out, so no key is ready.
  if (script_.front().kind != EventKind::Key) return {};
  KeyCode key = std::move(script_.front().key);
  script_.pop_front();
  return key;
}

void HeadlessPlatform::WaitForKey(int timeoutMs) {
  const int64_t deadline =
      timeoutMs < 0 ? std::numeric_limits<int64_t>::max() : clockMs_ + timeoutMs;
  for (;;) {
    AdvanceScript();
    // A key, or the end of the script (the close request), is ready.
    if (script_.empty() || script_.front().kind == EventKind::Key) return;
    // The clock jumps straight to the wait's end, or stops at the timeout. Example: clock 0, a 100
    // ms wait at the head and a 40 ms timeout leave the clock at 40.
    int64_t until = HeadWaitDeadline();
    if (until >= deadline) {
      clockMs_ = deadline;
      return;
    }
    clockMs_ = until;
  }
}

bool HeadlessPlatform::IsKeyHeld(int scanCode) {
  AdvanceScript();
  // A tap of Alt is reported once, even if the key was already released.
  if (scanCode == kScanAlt && altWentDown_) {
    altWentDown_ = false;
    return true;
  }
  return scanCode >= 0 && scanCode < 256 && held_[scanCode];
}

bool HeadlessPlatform::ReadMouse(MouseState& state) {
  AdvanceScript();
  if (!mousePresent_) return false;
  // A scripted position outside the screen is held to the nearest edge.
  state.x = std::clamp(mouse_.x, 0, ScreenWidth() - 1);
  state.y = std::clamp(mouse_.y, 0, ScreenHeight() - 1);
  state.wheel = mouse_.wheel;
  state.buttons = mouse_.buttons;
  return true;
}

std::string HeadlessPlatform::TakeDroppedPath() {
  AdvanceScript();
  if (dropped_.empty()) return {};
  std::string path = std::move(dropped_.front());
  dropped_.pop_front();
  return path;
}

bool HeadlessPlatform::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  return fullscreen_;
}

double HeadlessPlatform::Timer() { return static_cast<double>(clockMs_) / 1000.0; }

void HeadlessPlatform::Sleep(int milliseconds) {
  if (milliseconds > 0) clockMs_ += milliseconds;
}

void HeadlessPlatform::ConsoleLine(const std::string& text) {
  consoleLines_.push_back(text);
  if (echoConsole_) {
    std::FILE* stream = consoleToErrorOutput_ ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputs("\r\n", stream);
    std::fflush(stream);
  }
}

void HeadlessPlatform::ErrorLine(const std::string& text) {
  errorLines_.push_back(text);
  if (echoConsole_) {
    // Flushing standard output first keeps this error after the console lines already written.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace kelvaro
