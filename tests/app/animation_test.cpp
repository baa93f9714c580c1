// The animation of an animated GIF in the window: F6 plays and stops it, frames follow their
// delays on the platform clock, and other images have none.
#include "app/animation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/image_files.h"
#include "platform/key_codes.h"
#include "support/app_fixture.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using test::AppRun;

std::string AnimatedGif() {
  return std::string(KELVARO_SOURCE_DIR) + "/tests/data/gif/animated.gif";
}

std::vector<uint8_t> ImageRgb(const App& app) {
  std::vector<uint8_t> rgb;
  const ImageBuffers& b = app.buffers;
  for (int r = 0; r < b.imageHeight; ++r)
    for (int c = 0; c < b.imageWidth; ++c)
      for (int shift : {16, 8, 0}) rgb.push_back(static_cast<uint8_t>(b.image.Row(r)[c] >> shift));
  return rgb;
}

TEST(Animation, F6PlaysTheFramesWithTheirDelaysAndStops) {
  // The frames last 100, 250 and 400 ms. F6 at time t0 starts the clock of frame 1; frame 2
  // shows from t0 + 100 ms, frame 3 from t0 + 350 ms, frame 1 again from t0 + 750 ms (to 850).
  const std::vector<test::PillowFrame> frames = test::DecodeFramesWithPillow(AnimatedGif());
  ASSERT_EQ(frames.size(), 3u);
  struct Case {
    int waitMs;
    size_t frame;
  } cases[] = {{60, 0}, {160, 1}, {500, 2}, {800, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitMs);
    AppRun run;
    run.platform.PushKey(keys::kF6);
    run.platform.PushWait(c.waitMs);
    run.Start({AnimatedGif()});
    ASSERT_TRUE(run.app->animation.available);
    run.Run();
    EXPECT_EQ(ImageRgb(*run.app), frames[c.frame].image.rgb);
    EXPECT_TRUE(run.app->animation.playing);
  }

  // F6 again stops: the frame shown stays.
  AppRun run;
  run.platform.PushKey(keys::kF6);
  run.platform.PushWait(160);
  run.platform.PushKey(keys::kF6);
  run.platform.PushWait(1000);
  run.Start({AnimatedGif()});
  run.Run();
  EXPECT_FALSE(run.app->animation.playing);
  EXPECT_EQ(ImageRgb(*run.app), frames[1].image.rgb);
}

TEST(Animation, OnlyAnimatedGifsHaveOneAndAnotherLoadEndsIt) {
  AppRun run;
  run.platform.PushKey(keys::kF6);
  run.platform.PushWait(200);
  const std::string still = std::string(KELVARO_SOURCE_DIR) + "/tests/data/gif/still.gif";
  run.Start({still});
  run.Run();
  EXPECT_FALSE(run.app->animation.available);
  EXPECT_FALSE(run.app->animation.playing);

  App& app = *run.app;
  app.enteredFileName = AnimatedGif();
  LoadImageFile(app);
  ASSERT_TRUE(app.animation.available);
  ToggleAnimation(app);
  EXPECT_TRUE(app.animation.playing);
  app.enteredFileName = still;
  LoadImageFile(app);
  EXPECT_FALSE(app.animation.available);
  EXPECT_FALSE(app.animation.playing);
}

TEST(Animation, DelaysOf0And1PlayAsATenth) {
  EXPECT_DOUBLE_EQ(FrameDelaySeconds(0), 0.1);
  EXPECT_DOUBLE_EQ(FrameDelaySeconds(1), 0.1);
  EXPECT_DOUBLE_EQ(FrameDelaySeconds(2), 0.02);
  EXPECT_DOUBLE_EQ(FrameDelaySeconds(250), 2.5);
}

}  // namespace
}  // namespace kelvaro
