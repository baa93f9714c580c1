// The animation of an animated GIF in the window: F6 plays and stops it, the main loop's poll
// shows each frame when its delay has passed. The frames replace the image; an edit that changes
// the image's size stops the animation.
#pragma once

#include <cstdint>
#include <vector>

#include "app/app.h"

namespace kelvaro {

// After a GIF load: keeps the file for stepping when it holds more than one frame (the image
// shows the first). Stops and forgets any earlier animation.
void KeepAnimation(App& app, std::vector<uint8_t>&& file, bool animated);
// Every other load: no animation.
void ForgetAnimation(App& app);
// F6: plays or stops the animation of the current image; nothing when it has none.
void ToggleAnimation(App& app);
// The main loop's poll: while playing and the frame's delay has passed, composes the next frame
// (after the last, the first again) into the image and asks for a pipeline run. True when a
// frame was shown.
bool StepAnimation(App& app);

// A frame's delay in seconds: delays of 0 and 1 hundredths play as 10 hundredths, as browsers
// do (such files mean "as fast as you like", and a zero delay would spin).
double FrameDelaySeconds(int hundredths);

}  // namespace kelvaro
