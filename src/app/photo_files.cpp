#include "app/photo_files.h"

#include "app/report.h"
#include "editing/geometry.h"

namespace kelvaro {

namespace {

// Turns the image as orientation o says (Exif: the stored picture is shown turned or mirrored
// this way): 5 = transpose = a quarter right, then mirrored; 7 = transverse = a quarter left,
// then mirrored. False when a quarter turn could not have its buffers.
bool TurnUpright(ImageBuffers& buffers, uint8_t orientation) {
  switch (orientation) {
    case kOrientationMirrorX:
      FlipX(buffers);
      return true;
    case kOrientationRotate180:
      FlipX(buffers);
      FlipY(buffers);
      return true;
    case kOrientationMirrorY:
      FlipY(buffers);
      return true;
    case kOrientationTranspose:
      if (!RotateRight(buffers)) return false;
      FlipX(buffers);
      return true;
    case kOrientationRotate90:
      return RotateRight(buffers);
    case kOrientationTransverse:
      if (!RotateLeft(buffers)) return false;
      FlipX(buffers);
      return true;
    case kOrientationRotate270:
      return RotateLeft(buffers);
    default:
      return true;
  }
}

}  // namespace

void TakeLoadedPhotoMetadata(App& app, bool fromJpeg) {
  PhotoState& photo = app.photo;
  photo.orientationApplied = false;
  if (!fromJpeg) {
    photo.metadata = JpegMetadata{};
    return;
  }
  photo.metadata = std::move(app.jpegDecoder.metadata);
  app.jpegDecoder.metadata = JpegMetadata{};
  const ExifOrientationTag& tag = photo.metadata.orientation;
  if (!tag.problem.empty()) {
    ReportFailure(app, app.enteredFileName, tag.problem + "; the Exif block is ignored");
    return;
  }
  if (!photo.applyOrientation || tag.value == kOrientationNone) return;
  if (!TurnUpright(app.buffers, tag.value)) {
    ReportFailure(app, app.enteredFileName,
                  "not enough memory to turn the image upright; it is shown as stored");
    return;
  }
  photo.orientationApplied = true;
}

JpegEncodeExtras PhotoSaveExtras(const App& app) {
  JpegEncodeExtras extras;
  extras.qualityPercent = app.params.jpegQualityScale;
  const PhotoState& photo = app.photo;
  if (photo.keepMetadata) {
    const uint8_t orientation =
        photo.orientationApplied ? uint8_t{kOrientationNormal} : photo.metadata.orientation.value;
    extras.segments = MakeJpegMetadataSegments(photo.metadata, true, true, orientation);
  }
  return extras;
}

}  // namespace kelvaro
