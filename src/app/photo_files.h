// Photos around the JPEG load and save: the Exif orientation applied after a load, the Exif
// block and ICC profile a JPEG save carries over.
#pragma once

#include "app/app.h"
#include "jpeg/jpeg_encoder.h"

namespace kelvaro {

// After a load that succeeded: keeps the metadata of a JPEG (`fromJpeg`; any other file empties
// it) and, unless photo.applyOrientation is off, turns the image upright by its Exif
// orientation with the flip and quarter-turn kernels. A damaged Exif block, or buffers that
// cannot be had for the turn, leave the image as decoded with one line on the error output.
void TakeLoadedPhotoMetadata(App& app, bool fromJpeg);

// What a JPEG save adds to the encode: the 1..100 quality when set, and, unless
// photo.keepMetadata is off, the Exif block (orientation 1 when the load turned the image) and
// the ICC profile of the JPEG the image came from.
JpegEncodeExtras PhotoSaveExtras(const App& app);

}  // namespace kelvaro
