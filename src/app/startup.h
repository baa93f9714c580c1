// Start-up, the settings file and the screen modes.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Runs everything up to the first iteration of the main loop (not the loop itself).
void StartUp(App& app);

// Settings file: the template written to an empty file, and the value reader.
extern const char* const kSettingsTemplate[20];
class File;
int32_t ReadSettingsNumber(File& file);
// Reads "mode", "cdep" and "auto" from the settings file beside the program (creating it from the
// template when empty) into app.settings.modeNumber and app.screen.screenDepth.
void ReadSettingsFile(App& app, const std::string& path);

// Sets the pixel limit of the image buffers (app.buffers.pixelLimit) from the environment
// variable KELVARO_MAX_PIXELS (a number of pixels, optionally with K, M or G); unset or empty
// gives 2^28, a value above 2^28 is held there with a line on the error stream. A value that is
// not a pixel count is reported (naming the variable and the forms it takes) and returns false:
// start-up then ends the run with exit code 2. The limit is never below the screen's own pixel
// count.
bool SetPixelLimit(App& app);
// Sets app.codecThreads from KELVARO_THREADS (1..64; 0, unset or empty: the usable cores, at most
// 64). A value that is not a number is reported on the error stream and the default is used.
void SetCodecThreads(App& app);
// The settings file for a mode: the template with its "mode" and "cdep" lines set. False when
// it cannot be written (the old file then stays).
bool WriteSettingsFile(const std::string& path, int modeNumber, int depth, bool autoResize);
// The settings file keeps the "[_] Auto resize" check box as the user left it.
void KeepAutoResizeChoice(App& app);
// The settings number of a screen size: the numbered mode 13..21 of that size, or the custom
// width * 10000 + height.
int ModeNumberFor(int width, int height);

void SetUpScreen(App& app);
void SetPixelFormat(App& app);
void SetScreenColors(App& app);
// Sets the platform's 256 palette entries to the fixed palette of the depth-8 packing.
void SetDefaultPalette(Platform& platform);
void ChangeScreenMode(App& app);
void TestScreenMode(App& app);
void NewImage(App& app);

// An interface colour packed for the screen (uiColors hold palette indices in depth 8 and
// 0xRRGGBB colours otherwise).
uint32_t UiColor(const App& app, UiColorRole role);
// Integers as the program prints them: a leading blank when not negative.
std::string FormatNumber(long long value);

}  // namespace kelvaro
