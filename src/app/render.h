// The render step of the main loop and the view operations, on the program state.
#pragma once

#include "app/app.h"

namespace kelvaro {

// Post-load fit and centring, view clamps, the colour pipeline when requested, the BackBuffer
// redraw when requested.
void RenderView(App& app);
// Rebuilds workingImage from image through the colour stages that are switched on.
void RunPipeline(App& app);

// After a load: a file other than the one shown starts at scale 1 (offsets 0); then
// "[_] Auto resize" fits an image larger than the screen and "[_] auto Center" centres it.
void StartViewAfterLoad(App& app);

void FitToScreen(App& app);
void CenterView(App& app);
void ShowOriginalSize(App& app);
// Keyboard zoom (Home/End) and stretch (PgUp/PgDn): the factor is applied in double precision.
void ZoomView(App& app, double factor);
void StretchView(App& app, double factor);
// Keyboard scrolling: adds to the offsets and marks an offset-only redraw.
void ScrollView(App& app, int dx, int dy);
// Mouse navigation with no tool active: left drag pans, right drag zooms, both stretch.
void NavigateWithMouse(App& app);
// Resizes the image to width x height by area averaging; a side below 1, a refused size or a
// failed allocation changes nothing and returns false.
bool ResizeImage(App& app, int width, int height);

// Copies the BackBuffer to the screen: exactly screenHeight * pitch bytes.
void CopyBackBuffer(App& app);

}  // namespace kelvaro
