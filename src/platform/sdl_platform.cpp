// SdlPlatform: the framebuffer of FramebufferPlatform shown in an SDL2 window.
//
// The framebuffer stays in the mode's own format; every present converts it with our own loop
// (ConvertToXrgb) into a 32-bit streaming texture, which the renderer scales by a whole factor
// to the window. Input arrives as SDL events and is turned into the program's key codes: one
// byte for typed text (UTF-8 converted to CP437) and for Enter, Tab, Esc and Backspace, 0xFF and
// a PC scan code for the other keys. Waiting blocks in SDL_WaitEventTimeout, so an idle program
// costs no CPU.
#include "platform/sdl_platform.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/cp437.h"
#include "platform/framebuffer_platform.h"
#include "platform/key_codes.h"

namespace kelvaro {

namespace {

constexpr char kWindowTitle[] = "Kelvaro";
// A wait without a time limit still wakes up this often, so that a pending quit (SIGINT) is
// noticed even when the event wait was not interrupted by it. Two wake-ups a second cost
// nothing measurable.
constexpr int kLongestBlockMs = 500;

// The key code of a key-down that produces no text, or "" for keys the program does not use.
// SDL keys that give an extended key code, with the scan code they give.
struct SdlKey {
  SDL_Keycode sym;
  ScanCode scan;
};
constexpr SdlKey kSdlKeys[] = {
    {SDLK_F1, kScanF1},
    {SDLK_F2, kScanF2},
    {SDLK_F3, kScanF3},
    {SDLK_F5, kScanF5},
    {SDLK_F6, kScanF6},
    {SDLK_F7, kScanF7},
    {SDLK_F8, kScanF8},
    {SDLK_F9, kScanF9},
    {SDLK_F10, kScanF10},
    {SDLK_F11, kScanF11},
    {SDLK_F12, kScanF12},
    {SDLK_UP, kScanUp},
    {SDLK_DOWN, kScanDown},
    {SDLK_LEFT, kScanLeft},
    {SDLK_RIGHT, kScanRight},
    {SDLK_PAGEUP, kScanPageUp},
    {SDLK_PAGEDOWN, kScanPageDown},
    {SDLK_HOME, kScanHome},
    {SDLK_END, kScanEnd},
    {SDLK_INSERT, kScanInsert},
    {SDLK_DELETE, kScanDelete},
};
constexpr SdlKey kSdlKeypadKeys[] = {
    {SDLK_KP_8, kScanUp},          {SDLK_KP_2, kScanDown},   {SDLK_KP_4, kScanLeft},
    {SDLK_KP_6, kScanRight},       {SDLK_KP_9, kScanPageUp}, {SDLK_KP_3, kScanPageDown},
    {SDLK_KP_7, kScanHome},        {SDLK_KP_1, kScanEnd},    {SDLK_KP_0, kScanInsert},
    {SDLK_KP_PERIOD, kScanDelete},
};

KeyCode MapKey(const SDL_Keysym& keysym) {
  const bool alt = keysym.mod & KMOD_ALT;
  const bool ctrl = keysym.mod & KMOD_CTRL;
  if (keysym.sym == SDLK_F4) {
    if (alt) return keys::kClose;
    return ctrl ? keys::kCtrlF4 : keys::kF4;
  }
  for (const SdlKey& k : kSdlKeys) {
    if (k.sym == keysym.sym) return ExtendedKey(k.scan);
  }
  switch (keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return keys::kEnter;
    case SDLK_TAB:
      return keys::kTab;
    case SDLK_ESCAPE:
      return keys::kEscape;
    case SDLK_BACKSPACE:
      return keys::kBackspace;
    default:
      break;
  }
  // Ctrl with a letter: the letter's control code (Ctrl+Z is 0x1A).
  if (ctrl && !alt && keysym.sym >= SDLK_a && keysym.sym <= SDLK_z) {
    return KeyCode(1, static_cast<char>(keysym.sym - SDLK_a + 1));
  }
  // Without NumLock the keypad navigates (with it, the digits arrive as text).
  if (!(keysym.mod & KMOD_NUM)) {
    for (const SdlKey& k : kSdlKeypadKeys) {
      if (k.sym == keysym.sym) return ExtendedKey(k.scan);
    }
  }
  return {};
}

// How the mode's pixels map to the window: each enlarged `up` times, or the whole screen
// reduced `down` times.
struct WindowScale {
  int up = 1;
  int down = 1;
};

// Whole-factor enlargement: small modes are doubled so that 320 x 200 is usable, as long as the
// doubled window fits the display's usable area. A mode larger than that area is reduced by the
// smallest whole factor that fits, so the whole screen stays visible and every window pixel
// maps back to one screen pixel (the alternative, 1:1 with a note, leaves the bottom and right
// of the screen, where the status line is, off the display). KELVARO_SCALE (1..8) overrides
// the choice, which the screenshot test uses to compare the window with the headless
// framebuffer 1:1.
WindowScale ChooseScale(int width, int height, int display) {
  if (const char* forced = std::getenv("KELVARO_SCALE")) {
    int value = std::atoi(forced);
    if (value >= 1 && value <= 8) return {value, 1};
  }
  SDL_Rect usable;
  const bool known = SDL_GetDisplayUsableBounds(std::max(display, 0), &usable) == 0 &&
                     usable.w > 0 && usable.h > 0;
  if (known && (width > usable.w || height > usable.h)) {
    int down = 2;
    while (down < 16 && (width / down > usable.w || height / down > usable.h)) ++down;
    return {1, down};
  }
  int up = (width <= 400 || height <= 300) ? 2 : 1;
  if (up > 1 && known && (width * up > usable.w || height * up > usable.h)) up = 1;
  return {up, 1};
}

class SdlPlatform : public FramebufferPlatform {
 public:
  SdlPlatform() : start_(std::chrono::steady_clock::now()) {}
  ~SdlPlatform() override {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (initialised_) SDL_Quit();
  }

  bool Init(std::string* error) {
    // Nearest-neighbour enlargement keeps every screen pixel a sharp square.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // SDL turns SIGINT (Ctrl+C in the terminal) into SDL_QUIT, which becomes the close request.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
    // Without a display server SDL would quietly fall back to its offscreen driver and show
    // nothing; unless a driver was asked for by name (SDL_VIDEODRIVER), that is no display.
    const bool driverChosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!driverChosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      if (error) *error = "cannot open a window: no display (DISPLAY is not set)";
      return false;
    }
    if (!driverChosen) {
      // Only the display servers that are announced: no probing of the others, whose failures
      // print their own noise.
      std::string drivers = std::getenv("DISPLAY") ? "x11" : "";
      if (std::getenv("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
      SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(error);
    initialised_ = true;
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
      if (error) *error = "cannot open a window: no display";
      return false;
    }
    scale_ = ChooseScale(ScreenWidth(), ScreenHeight(), 0);
    window_ = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               WindowWidth(), WindowHeight(), SDL_WINDOW_HIDDEN);
    if (!window_) return Fail(error);
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) return Fail(error);
    if (!CreateTexture()) return Fail(error);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_StartTextInput();
    return true;
  }

  // --- Input ---------------------------------------------------------------------------------
  KeyCode ReadKey() override {
    PumpEvents(0);
    if (!keys_.empty()) {
      KeyCode key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Once closing, the request is delivered again on every read, so that a modal wait that
    // consumed it cannot keep the program from ending.
    return closeRequested_ ? keys::kClose : KeyCode{};
  }

  void WaitForKey(int timeoutMs) override {
    Refresh();
    const auto deadline = Now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    PumpEvents(0);
    while (keys_.empty() && !closeRequested_) {
      int wait = kLongestBlockMs;
      if (timeoutMs >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
        if (left.count() <= 0) break;
        wait = static_cast<int>(std::min<int64_t>(left.count(), kLongestBlockMs));
      }
      PumpEvents(wait);
      Refresh();
    }
  }

  bool IsKeyHeld(int scanCode) override {
    PumpEvents(0);
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    switch (scanCode) {
      case kScanAlt: {
        const bool wentDown = altWentDown_;
        altWentDown_ = false;
        return wentDown || state[SDL_SCANCODE_LALT] || state[SDL_SCANCODE_RALT];
      }
      case kScanLeftShift:
        return state[SDL_SCANCODE_LSHIFT];
      case kScanRightShift:
        return state[SDL_SCANCODE_RSHIFT];
      case 0x1D:
        return state[SDL_SCANCODE_LCTRL] || state[SDL_SCANCODE_RCTRL];
      default:
        return false;
    }
  }

  // Each button change is reported by a read of its own, so that a click whose press and
  // release arrive together is still seen as a press by one poll and a release by the next.
  bool ReadMouse(MouseState& state) override {
    PumpEvents(0);
    if (!pendingButtons_.empty()) {
      mouse_.buttons = pendingButtons_.front();
      pendingButtons_.pop_front();
    }
    state = mouse_;
    return true;
  }

  std::string TakeDroppedPath() override {
    PumpEvents(0);
    if (dropped_.empty()) return {};
    std::string path = std::move(dropped_.front());
    dropped_.pop_front();
    return path;
  }

  // Desktop full screen: the mode keeps its size and is scaled by a whole factor (reduced when
  // larger than the display), centred on black.
  bool ToggleFullscreen() override {
    if (!window_) return false;
    const bool wanted = !fullscreen_;
    if (SDL_SetWindowFullscreen(window_, wanted ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
      return fullscreen_;
    fullscreen_ = wanted;
    if (!fullscreen_) PlaceWindow();
    FitRenderer();
    Present();
    return fullscreen_;
  }

  // --- Time and process -----------------------------------------------------------------------
  double Timer() override { return std::chrono::duration<double>(Now() - start_).count(); }

  // Sleeps in the event wait: the window stays refreshed, and input that arrives ends the
  // sleep early so that the program answers it at once.
  void Sleep(int milliseconds) override {
    Refresh();
    const auto deadline = Now() + std::chrono::milliseconds(std::max(0, milliseconds));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
      if (left.count() <= 0) break;
      if (PumpEvents(static_cast<int>(std::min<int64_t>(left.count(), kLongestBlockMs)))) break;
      Refresh();
    }
    Refresh();
  }

  void ConsoleLine(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
  }

 protected:
  void ModeChanged() override {
    if (!window_) return;
    if (!fullscreen_) PlaceWindow();
    CreateTexture();
    SDL_ShowWindow(window_);
    Present();
  }

  void Present() override {
    if (!texture_) return;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      ConvertToXrgb(static_cast<uint32_t*>(pixels), pitch / 4);
      SDL_UnlockTexture(texture_);
    }
    if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN)) SDL_ShowWindow(window_);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    screenDirty_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point Now() { return Clock::now(); }

  bool Fail(std::string* error) {
    if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }

  int WindowWidth() const { return ScreenWidth() * scale_.up / scale_.down; }
  int WindowHeight() const { return ScreenHeight() * scale_.up / scale_.down; }

  // Sizes the window for the mode and centres it on the display it is on.
  void PlaceWindow() {
    const int display = SDL_GetWindowDisplayIndex(window_);
    scale_ = ChooseScale(ScreenWidth(), ScreenHeight(), display);
    SDL_SetWindowSize(window_, WindowWidth(), WindowHeight());
    const int centred = SDL_WINDOWPOS_CENTERED_DISPLAY(std::max(display, 0));
    SDL_SetWindowPosition(window_, centred, centred);
  }

  // The renderer draws the mode's pixels as its logical size, so SDL scales the picture and
  // maps pointer positions back to screen pixels. Whole factors while the mode fits the
  // output; a reduced screen is smoothed rather than thinned out.
  void FitRenderer() {
    int outputWidth = 0, outputHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight);
    const bool fits = outputWidth >= ScreenWidth() && outputHeight >= ScreenHeight();
    SDL_RenderSetLogicalSize(renderer_, ScreenWidth(), ScreenHeight());
    SDL_RenderSetIntegerScale(renderer_, fits ? SDL_TRUE : SDL_FALSE);
    if (texture_)
      SDL_SetTextureScaleMode(texture_, fits ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  }

  bool CreateTexture() {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 ScreenWidth(), ScreenHeight());
    FitRenderer();
    return texture_ != nullptr;
  }

  // Shows what modal screens drew since the last present; not while the program holds the
  // lock (the frame is half drawn).
  void Refresh() {
    if (lockDepth_ == 0 && (screenDirty_ || exposed_)) {
      exposed_ = false;
      Present();
    }
  }

  // Handles the events already queued; when there are none, waits up to timeoutMs for one.
  // Returns true when input (a key or a mouse change) arrived.
  bool PumpEvents(int timeoutMs) {
    bool input = false;
    SDL_Event e;
    bool have = SDL_PollEvent(&e);
    if (!have && timeoutMs > 0) have = SDL_WaitEventTimeout(&e, timeoutMs);
    while (have) {
      input |= HandleEvent(e);
      have = SDL_PollEvent(&e);
    }
    return input;
  }

  bool HandleEvent(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        closeRequested_ = true;
        return true;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          closeRequested_ = true;
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) FitRenderer();
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          exposed_ = true;
        }
        return false;
      case SDL_KEYDOWN: {
        if (e.key.keysym.sym == SDLK_LALT || e.key.keysym.sym == SDLK_RALT) {
          altWentDown_ = true;
          return true;
        }
        KeyCode key = MapKey(e.key.keysym);
        if (key.empty()) return false;
        if (key == keys::kClose) {
          closeRequested_ = true;
        } else {
          keys_.push_back(key);
        }
        return true;
      }
      case SDL_TEXTINPUT: {
        // Alt combinations belong to the menus (Alt alone opens the menu bar), not to text.
        // Ctrl combinations are keys of their own (MapKey), not text.
        if (SDL_GetModState() & (KMOD_ALT | KMOD_CTRL)) return false;
        std::string text = Utf8ToCp437(e.text.text);
        for (char ch : text) keys_.push_back(KeyCode(1, ch));
        return !text.empty();
      }
      case SDL_MOUSEMOTION:
        SetMousePosition(e.motion.x, e.motion.y);
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int bit = e.button.button == SDL_BUTTON_LEFT    ? 1
                  : e.button.button == SDL_BUTTON_RIGHT ? 2
                                                        : 0;
        if (bit == 0) return false;
        int buttons = pendingButtons_.empty() ? mouse_.buttons : pendingButtons_.back();
        buttons = e.type == SDL_MOUSEBUTTONDOWN ? buttons | bit : buttons & ~bit;
        pendingButtons_.push_back(buttons);
        SetMousePosition(e.button.x, e.button.y);
        return true;
      }
      case SDL_MOUSEWHEEL:
        mouse_.wheel += e.wheel.y;
        return true;
      case SDL_DROPFILE:
        if (e.drop.file) {
          dropped_.push_back(e.drop.file);
          SDL_free(e.drop.file);
        }
        return true;
      default:
        return false;
    }
  }

  // The renderer's logical size already turned window positions into screen pixels; a
  // position on the black border is held to the nearest edge.
  void SetMousePosition(int x, int y) {
    mouse_.x = std::clamp(x, 0, ScreenWidth() - 1);
    mouse_.y = std::clamp(y, 0, ScreenHeight() - 1);
  }

  bool initialised_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  WindowScale scale_;
  bool fullscreen_ = false;
  std::deque<std::string> dropped_;  // paths dropped on the window, not yet taken
  bool exposed_ = false;
  bool closeRequested_ = false;
  // Alt went down since the last Alt test (IsKeyHeld reports it once).
  bool altWentDown_ = false;
  std::deque<KeyCode> keys_;
  MouseState mouse_;
  // Button states after each press or release not yet reported by ReadMouse.
  std::deque<int> pendingButtons_;
  Clock::time_point start_;
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(std::string* error) {
  auto platform = std::make_unique<SdlPlatform>();
  if (!platform->Init(error)) return nullptr;
  return platform;
}

}  // namespace kelvaro
