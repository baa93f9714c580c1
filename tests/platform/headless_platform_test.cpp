// The scripted input, virtual clock and console record of HeadlessPlatform.
#include "platform/headless_platform.h"

#include <gtest/gtest.h>

#include "platform/key_codes.h"

namespace kelvaro {
namespace {

// With nothing scripted, the close request is always ready: WaitForKey(-1) returns without moving
// the clock, and ReadKey gives the same close request on each of the three reads instead of
// running dry.
TEST(HeadlessPlatformTest, AnEmptyScriptDeliversTheCloseRequestForever) {
  HeadlessPlatform p;
  p.WaitForKey(-1);  // returns at once: the close request is ready
  EXPECT_EQ(p.ClockMilliseconds(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.ReadKey(), KeyCode("\xFF\x6B"));
}

// PushText queues one event per character, so "x1" makes two events and the queue holds four in
// all. Enter reads back as a carriage return, and keys::kClose follows once the script is used up.
TEST(HeadlessPlatformTest, KeysArriveInOrderThenTheCloseRequest) {
  HeadlessPlatform p;
  p.PushKey(keys::kF2);
  p.PushText("x1");
  p.PushKey(keys::kEnter);
  EXPECT_EQ(p.PendingEvents(), 4u);
  EXPECT_EQ(p.ReadKey(), keys::kF2);
  EXPECT_EQ(p.ReadKey(), "x");
  EXPECT_EQ(p.ReadKey(), "1");
  EXPECT_EQ(p.ReadKey(), "\x0D");
  EXPECT_EQ(p.ReadKey(), keys::kClose);
}

// Trace: PushWait(100) holds F5 until the virtual clock reaches 100 ms. The reads at 0 and 60 ms
// give "", WaitForKey(30) moves 60 to 90, WaitForKey(-1) jumps to 100, and the next timed wait
// returns at once because F5 is ready.
TEST(HeadlessPlatformTest, WaitsHoldTheScriptUntilTheClockPasses) {
  HeadlessPlatform p;
  p.PushWait(100);
  p.PushKey(keys::kF5);
  EXPECT_EQ(p.ReadKey(), "");  // the wait started at 0 ms
  p.Sleep(60);
  EXPECT_EQ(p.ReadKey(), "");
  // Timer reports seconds, so 60 ms reads as 0.06.
  EXPECT_DOUBLE_EQ(p.Timer(), 0.06);
  // A wait for a key with a time limit stops at the limit...
  p.WaitForKey(30);
  EXPECT_EQ(p.ClockMilliseconds(), 90);
  EXPECT_EQ(p.ReadKey(), "");
  // ...and without one jumps to the moment the key comes, without consuming it.
  p.WaitForKey(-1);
  EXPECT_EQ(p.ClockMilliseconds(), 100);
  p.WaitForKey(10000);
  EXPECT_EQ(p.ClockMilliseconds(), 100);
  EXPECT_EQ(p.ReadKey(), keys::kF5);
  // With the script used up a timed wait returns at once.
  p.WaitForKey(10000);
  EXPECT_EQ(p.ClockMilliseconds(), 100);
}

// The 20000 ms wait outlasts the 10000 ms limit, so the clock stops at the limit and F1 is still
// held back.
TEST(HeadlessPlatformTest, TimedWaitRunsOutWithoutAKey) {
  HeadlessPlatform p;
  p.PushWait(20000);
  p.PushKey(keys::kF1);
  p.WaitForKey(10000);
  EXPECT_EQ(p.ClockMilliseconds(), 10000);
  EXPECT_DOUBLE_EQ(p.Timer(), 10.0);
  EXPECT_EQ(p.ReadKey(), "");
}

// Trace: the click reports button 1 pressed at (100,50). Each later state (release, then wheel -2)
// shows only after the clock moves 40 ms. Polling again at the same time repeats the last state.
TEST(HeadlessPlatformTest, MouseStatesAreSeenOnePollApart) {
  HeadlessPlatform p;
  p.SetMode(18, 32);
  p.PushClick(100, 50);
  p.PushMouseWheel(-2);
  MouseState m;
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.x, 100);
  EXPECT_EQ(m.y, 50);
  EXPECT_EQ(m.buttons, 1);
  // Click and wheel events are not keys, so ReadKey finds nothing.
  EXPECT_EQ(p.ReadKey(), "");
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.buttons, 1);  // the clock has not moved: still pressed
  p.Sleep(40);
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.buttons, 0);
  EXPECT_EQ(m.wheel, 0);
  p.Sleep(40);
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.wheel, -2);
  EXPECT_EQ(p.PendingEvents(), 0u);
}

// A mouse move queued behind a key stays hidden until that key is read. Both polls before ReadKey
// see x 5, and the one after sees (7,8).
TEST(HeadlessPlatformTest, AKeyHoldsBackTheStateChangesBehindIt) {
  HeadlessPlatform p;
  p.PushMouseMove(5, 6);
  p.PushKey("a");
  p.PushMouseMove(7, 8);
  MouseState m;
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.x, 5);
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.x, 5);
  EXPECT_EQ(p.ReadKey(), "a");
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.x, 7);
  EXPECT_EQ(m.y, 8);
}

// Positions clamp to the 320 x 200 screen of mode 13, so -10 becomes 0 and 999 becomes 199.
TEST(HeadlessPlatformTest, MousePositionsAreClampedToTheScreen) {
  HeadlessPlatform p;
  p.SetMode(13, 8);
  p.PushMouseMove(-10, 999);
  MouseState m;
  ASSERT_TRUE(p.ReadMouse(m));
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 199);
}

// With no mouse, ReadMouse returns false and leaves every field of the given state unchanged. The
// move is dropped, so the Tab behind it is the next event.
TEST(HeadlessPlatformTest, AbsentMouseLeavesTheStateAlone) {
  HeadlessPlatform p;
  p.SetMousePresent(false);
  p.PushMouseMove(10, 10);
  MouseState m{1, 2, 3, 2};
  EXPECT_FALSE(p.ReadMouse(m));
  EXPECT_EQ(m.x, 1);
  EXPECT_EQ(m.y, 2);
  EXPECT_EQ(m.wheel, 3);
  EXPECT_EQ(m.buttons, 2);
  // Keys still work; the mouse event was simply dropped on the way.
  p.PushKey(keys::kTab);
  EXPECT_EQ(p.ReadKey(), keys::kTab);
}

// Down and up events set IsKeyHeld per scan code. The 40 ms wait keeps Alt held until Sleep(40)
// lets the release and the right-shift press through. Codes outside the table, such as -1 and
// 1000, report false.
TEST(HeadlessPlatformTest, HeldKeysFollowTheScript) {
  HeadlessPlatform p;
  p.PushKeyDown(kScanAlt);
  p.PushWait(40);
  p.PushKeyUp(kScanAlt);
  p.PushKeyDown(kScanRightShift);
  EXPECT_TRUE(p.IsKeyHeld(kScanAlt));
  EXPECT_FALSE(p.IsKeyHeld(kScanLeftShift));
  p.Sleep(40);
  EXPECT_FALSE(p.IsKeyHeld(kScanAlt));
  EXPECT_TRUE(p.IsKeyHeld(kScanRightShift));
  EXPECT_FALSE(p.IsKeyHeld(-1));
  EXPECT_FALSE(p.IsKeyHeld(1000));
}

// ConsoleLine always records the line. Only with SetEchoConsole(true) does it also write the line
// to standard output, ending it with "\r\n".
TEST(HeadlessPlatformTest, ConsoleLinesAreRecordedAndEchoedWithCrLf) {
  HeadlessPlatform quiet;
  testing::internal::CaptureStdout();
  quiet.ConsoleLine("opening file: a b.bmp");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(quiet.ConsoleLines().size(), 1u);
  EXPECT_EQ(quiet.ConsoleLines()[0], "opening file: a b.bmp");

  HeadlessPlatform batch;
  batch.SetEchoConsole(true);
  testing::internal::CaptureStdout();
  batch.ConsoleLine("set jpeg quality to  5");
  batch.ConsoleLine("Error: unrecognized file ");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "set jpeg quality to  5\r\nError: unrecognized file \r\n");
  EXPECT_EQ(batch.ConsoleLines().size(), 2u);
}

// ErrorLine keeps a record apart from ConsoleLines. With echo on it writes to standard error with
// a plain "\n" and writes nothing to standard output.
TEST(HeadlessPlatformTest, ErrorLinesAreRecordedAndEchoedToStandardError) {
  HeadlessPlatform quiet;
  testing::internal::CaptureStderr();
  quiet.ErrorLine("kelvaro: a.bmp: No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quiet.ErrorLines(),
            std::vector<std::string>{"kelvaro: a.bmp: No such file or directory"});
  EXPECT_TRUE(quiet.ConsoleLines().empty());

  HeadlessPlatform batch;
  batch.SetEchoConsole(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  batch.ErrorLine("kelvaro: out.bmp: No space left on device");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvaro: out.bmp: No space left on device\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The negative sleep adds nothing, so 40 + 1000 ms gives 1.04 s.
TEST(HeadlessPlatformTest, SleepMovesTheVirtualClockOnly) {
  HeadlessPlatform p;
  EXPECT_EQ(p.Timer(), 0.0);
  p.Sleep(40);
  p.Sleep(-5);
  p.Sleep(1000);
  EXPECT_DOUBLE_EQ(p.Timer(), 1.04);
}

}  // namespace
}  // namespace kelvaro
