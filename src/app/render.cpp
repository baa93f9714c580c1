/*
 * Drives each frame's image work from the flags in app.requests. RenderView sets up the view after
 * a load, clamps it, reruns the colour pipeline when pipelineRequest asks, redraws the BackBuffer
 * when renderRequest is set, and then raises presentRequest. RunPipeline runs the stages in a
 * fixed order: a fresh working copy, colour adjustment, depth reduction and then the palette
 * stage. The App-level view operations pass renderRequest to the view kernels, so each kernel can
 * mark the redraw it needs. CopyBackBuffer is the last step and puts the finished BackBuffer on
 * the framebuffer.
 */
#include "app/render.h"

#include <algorithm>
#include <cstring>

#include "app/palette_view.h"
#include "app/retro_stages.h"
#include "app/startup.h"
#include "app/undo.h"
#include "pipeline/color_adjust.h"
#include "pipeline/resample.h"
#include "pipeline/resize.h"
#include "pipeline/view.h"
#include "platform/platform.h"

namespace kelvaro {

void RunPipeline(App& app) {
  ImageBuffers& b = app.buffers;
  // workingImage is refreshed from image only under kStageSwitches. Without that switch the later
  // stages work on whatever workingImage already holds, and RenderView shows image instead.
  if (app.HasOption(kStageSwitches)) {
    // The busy mark goes straight to the screen; the next present removes it.
    app.platform->PrintAt(1, 1, "B", UiColor(app, kUiStatus), UiColor(app, kUiBlack));
    CopyToWorkingImage(b);
  }
  if (app.HasOption(kAdjustColor)) {
    const ColorParams& c = app.params;
    AdjustColors(b.workingImage, b.imageWidth, b.imageHeight,
                 ColorAdjustment{c.contrast, c.brightness, c.redAdd, c.greenAdd, c.blueAdd});
  }
  if (app.HasOption(kAdjustDepth)) RunDepthStage(app);
  // The palette stage is always called. It returns at once when neither palette switch is on.
  RunPaletteStage(app);
  // Clearing the request here keeps the pipeline from running again on the next frame. Any
  // pipeline result needs a full redraw, not an offset-only scroll.
  app.requests.pipelineRequest = kPipelineNone;
  app.requests.renderRequest = kRenderAll;
}

void StartViewAfterLoad(App& app) {
  ViewState& v = app.view;
  const ImageBuffers& b = app.buffers;
  // freshView is a one-shot flag: it resets scale, aspect and offsets and is then cleared.
  if (app.requests.freshView) {
    v.scale = v.aspect = 1;
    v.offsetX = v.offsetY = 0;
    app.requests.renderRequest = kRenderAll;
    app.requests.freshView = 0;
  }
  // Either side being larger is enough. Example: on an 800x600 screen, a 1024x768 image is fitted
  // and a 640x480 one keeps its scale. Centring comes after, on the view the fit left.
  const bool larger =
      b.imageWidth > app.screen.screenWidth || b.imageHeight > app.screen.screenHeight;
  if (app.HasOption(kAutoResize) && larger) FitToScreen(app);
  if (app.HasOption(kAutoCenter)) CenterView(app);
}

void RenderView(App& app) {
  ViewState& v = app.view;
  Requests& rq = app.requests;
  const ImageBuffers& b = app.buffers;
  // This runs whenever the status reads kStatusFileLoaded, before the clamp and the redraw.
  if (app.statusMessage == kStatusFileLoaded) StartViewAfterLoad(app);
  ClampView(v, app.screen);
  if (rq.pipelineRequest == kPipelineRerun) RunPipeline(app);
  // A menu toggle needs only a present, not a redraw. When the menus were just hidden on an 8-bit
  // screen with at most 256 palette entries, the palette view is drawn as well.
  if (rq.pipelineRequest == kPipelineMenusToggled) {
    rq.presentRequest = 1;
    rq.pipelineRequest = kPipelineNone;
    if (rq.menusHidden && app.screen.screenDepth == 8 && app.HasOption(kUsePalette) &&
        app.params.paletteSize <= 256) {
      ShowPaletteView(app);
    }
  }
  if (rq.renderRequest != 0) {
    // The display size and the offset clamps are recomputed before any draw path, so all three
    // paths below see the same values.
    ComputeDisplaySize(v, b.imageWidth, b.imageHeight);
    ClampOffsetsBelow(v);
    const ImageBuffer& source = app.HasOption(kStageSwitches) ? b.workingImage : b.image;
    uint8_t* back = app.backBuffer.data();
    // At scale 1 a straight copy is always used, even for offset-only requests. A scaled view
    // scrolls each axis only when its offset differs from the one last drawn.
    if (IsUnscaled(v)) {
      ComputeVisibleArea(v, app.screen);
      CopyUnscaled(v, app.screen, back, source);
    } else if (rq.renderRequest == kRenderOffsetsOnly) {
      if (v.offsetX != v.drawnOffsetX)
        ScrollViewX(v, app.screen, back, source, b.imageWidth, b.imageHeight);
      if (v.offsetY != v.drawnOffsetY)
        ScrollViewY(v, app.screen, back, source, b.imageWidth, b.imageHeight);
    } else {
      ComputeVisibleArea(v, app.screen);
      ResampleView(v, app.screen, back, source, b.imageWidth, b.imageHeight);
    }
    // Borders are refilled after every path, so the area outside the drawn image takes the
    // background colour.
    FillBorders(v, app.screen, back, app.pen.backgroundColor);
    rq.renderRequest = kRenderNone;
    rq.presentRequest = 1;
  }
}

void FitToScreen(App& app) {
  FitToScreen(app.view, app.screen, app.buffers.imageWidth, app.buffers.imageHeight,
              app.requests.renderRequest);
}

void CenterView(App& app) {
  CenterView(app.view, app.screen, app.buffers.imageWidth, app.buffers.imageHeight,
             app.requests.renderRequest);
}

void ShowOriginalSize(App& app) { ShowOriginalSize(app.view, app.requests.renderRequest); }
void ZoomView(App& app, double factor) { ZoomView(app.view, factor, app.requests.renderRequest); }
void StretchView(App& app, double factor) {
  StretchView(app.view, factor, app.requests.renderRequest);
}
void ScrollView(App& app, int dx, int dy) {
  ScrollView(app.view, dx, dy, app.requests.renderRequest);
}

void NavigateWithMouse(App& app) {
  const InputState& in = app.input;
  const int dx = in.mouseX - in.anchorX, dy = in.mouseY - in.anchorY;
  // Only the low two bits of mouseButtons choose the action. dx and dy are measured from the
  // anchor, not from the previous mouse position.
  switch (in.mouseButtons & 3) {
    case 1:
      DragView(app.view, dx, dy, app.requests.renderRequest);
      break;
    case 2:
      MouseZoomView(app.view, dx, app.screen.screenWidth, app.requests.renderRequest);
      break;
    case 3:
      MouseStretchView(app.view, dx, app.screen.screenWidth, app.requests.renderRequest);
      break;
    default:
      break;
  }
}

bool ResizeImage(App& app, int width, int height) {
  // The image set aside for undo lends its pixels to the resize kernel. FinishImageStep runs
  // whether or not the resize worked, so the undo record is settled either way.
  ImageBefore before = ImageHandedBack(app);
  const bool resized = ResizeImage(app.buffers, width, height, &before.image.pixels);
  FinishImageStep(app, UndoOperation::kResize, before, resized);
  if (!resized) return false;
  // workingImage derives from image, so a successful resize reruns the pipeline.
  app.requests.pipelineRequest = kPipelineRerun;
  app.imageChanged = true;
  return true;
}

void CopyBackBuffer(App& app) {
  // Both factors are widened before multiplying, so a large screen cannot overflow int. The copy
  // is skipped when there is no framebuffer or the BackBuffer is smaller than one screen.
  const size_t bytes =
      static_cast<size_t>(app.screen.screenHeight) * static_cast<size_t>(app.screen.pitch);
  if (app.screen.framebuffer && app.backBuffer.size() >= bytes) {
    std::memcpy(app.screen.framebuffer, app.backBuffer.data(), bytes);
  }
}

}  // namespace kelvaro
