/*
 * Keeps a loaded animated GIF's bytes in App::animation and steps a GifDecoder over them.
 * KeepAnimation opens the decoder and consumes the first frame, so the first step composes the
 * second. ToggleAnimation starts the clock. StepAnimation, called by the poll, copies each due
 * frame into the image and asks for a pipeline rerun, rewinding after the last frame.
 * ForgetAnimation stops playing and frees the bytes.
 */
#include "app/animation.h"

#include <cstring>

#include "app/report.h"
#include "platform/platform.h"

namespace kelvaro {

// FrameDelaySeconds(7) gives 0.07; 0, 1 and any negative value give 0.1.
double FrameDelaySeconds(int hundredths) { return (hundredths <= 1 ? 10 : hundredths) / 100.0; }

void ForgetAnimation(App& app) {
  AnimationState& a = app.animation;
  a.available = a.playing = false;
  // Swapping with an empty vector releases the storage as well as the contents.
  std::vector<uint8_t>().swap(a.file);
}

void KeepAnimation(App& app, std::vector<uint8_t>&& file, bool animated) {
  ForgetAnimation(app);
  if (!animated) return;
  AnimationState& a = app.animation;
  a.file = std::move(file);
  bool ended = false;
  // The first frame is what the loader showed; stepping goes on from there.
  a.available =
      a.decoder.Open(a.file.data(), a.file.size(), app.buffers.pixelLimit) == GifError::kNone &&
      a.decoder.NextFrame(ended) == GifError::kNone && !ended;
  // Frees the bytes when no first frame could be composed.
  if (!a.available) std::vector<uint8_t>().swap(a.file);
}

void ToggleAnimation(App& app) {
  AnimationState& a = app.animation;
  if (!a.available) return;
  a.playing = !a.playing;
  // The frame now shown stays up for its own delay from the moment playing starts.
  if (a.playing) a.nextFrameTime = app.platform->Timer() + FrameDelaySeconds(a.decoder.delay());
}

bool StepAnimation(App& app) {
  AnimationState& a = app.animation;
  if (!a.playing) return false;
  const double now = app.platform->Timer();
  if (now < a.nextFrameTime) return false;
  ImageBuffers& b = app.buffers;
  GifDecoder& d = a.decoder;
  bool ended = false;
  GifError error = d.NextFrame(ended);
  if (error == GifError::kNone && ended) {
    // After the last frame, rewinds and composes the first one again.
    d.Rewind();
    error = d.NextFrame(ended);
  }
  // A damaged later frame, or an image edited to another size, ends the playing.
  if (error != GifError::kNone || ended || b.imageWidth != d.width() ||
      b.imageHeight != d.height()) {
    if (error != GifError::kNone) ReportFailure(app, app.currentFileName, GifErrorText(error));
    a.playing = false;
    return false;
  }
  for (int r = 0; r < d.height(); ++r) {
    // The canvas is packed width by height, so each row starts at r times width.
    std::memcpy(b.image.Row(r),
                d.canvas().data() + static_cast<size_t>(r) * static_cast<size_t>(d.width()),
                static_cast<size_t>(d.width()) * 4);
  }
  app.requests.pipelineRequest = kPipelineRerun;
  a.nextFrameTime = now + FrameDelaySeconds(d.delay());
  return true;
}

}  // namespace kelvaro
