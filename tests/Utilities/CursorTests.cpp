/*
 * Checks cursors and frame animations without a display: a headless backend records each cursor
 * shown, and the tests compare that record with what they expect. Single cursors are recorded as
 * soon as they are set. Animations advance on timers, so their tests run the main run loop until
 * enough cursors have been recorded. The backend and the running animation are shared by the whole
 * process, so the fixture installs a new backend before each test and clears both away afterwards.
 */
#include "Utilities/Cursor.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"
#include "Utilities/Exceptions64.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using Utilities::AffineTransform;
using Utilities::AnimatedCursor;
using Utilities::Cursor;
using Utilities::HeadlessCursorBackend;

namespace {

class CursorTest : public testing::Test {
protected:
    void SetUp() override { Utilities::SetCursorBackend(mBackend); }
    // The animation is stopped while the backend is still installed, so that no timer is left to
    // show a frame without it.
    void TearDown() override {
        AnimatedCursor::Stop();
        Utilities::SetCursorBackend(nullptr);
    }

    // The theme numbers shown so far, in order.
    std::vector<int> ShownThemes() const {
        std::vector<int> numbers;
        // An image cursor has no theme number to compare; -1 holds its place in the order.
        for (const auto& shown : mBackend->ShownCursors())
            numbers.push_back(shown.isImage ? -1 : shown.theme);
        return numbers;
    }

    // Gives false if ten seconds pass first. More than count cursors may have been shown by the
    // time it returns, so the animation tests compare only the leading ones.
    bool RunUntilShown(size_t count) {
        return Platform::RunLoop::Main().RunUntil([&] { return mBackend->ShownCursors().size() >= count; },
                                                  10s);
    }

    std::shared_ptr<HeadlessCursorBackend> mBackend = std::make_shared<HeadlessCursorBackend>();
};

// Frames told apart by their theme numbers.
AnimatedCursor NumberedFrames(int first, int count) {
    std::vector<Cursor> frames;
    for (int number = first; number < first + count; ++number)
        frames.emplace_back(number);
    return AnimatedCursor(frames.data(), static_cast<UInt32>(frames.size()));
}

TEST_F(CursorTest, ThemeCursorsShowTheirNumbers) {
    Cursor().Set();
    Cursor::ContextualMenuCursor().Set();
    Cursor(7).Apply();
    EXPECT_EQ(ShownThemes(), (std::vector<int>{0, 3, 7}));
    // Copies share their implementation; separately made cursors do not.
    const Cursor arrow;
    const Cursor copy = arrow;
    EXPECT_EQ(copy, arrow);
    EXPECT_NE(Cursor(), arrow);
}

TEST_F(CursorTest, AnImageCursorMapsItsHotSpotThroughTheTransform) {
    const std::string folder = TestSupport::MakeTemporaryFolder("cursor");
    TestSupport::WriteWholeFile(folder + "/frame.png", "image");
    const Utilities::FileRef image(folder + "/frame.png", false);

    // The scaling acts on a point before the translation does, so x becomes 24 - x: the hot spot's
    // 1 turns into 23, and y stays 8.
    AffineTransform mirror;
    mirror.TranslateBy(24, 0);
    mirror.ScaleBy(-1, 1);
    struct Case {
        AffineTransform transform;
        double x, y;
    };
    for (const Case& c : {Case{Utilities::MakeIdentityTransform(), 1, 8}, Case{mirror, 23, 8}}) {
        mBackend->Clear();
        // A Point names its vertical coordinate first: {8, 1} is x 1 and y 8.
        Cursor(Point{8, 1}, c.transform, image).Set();
        ASSERT_EQ(mBackend->ShownCursors().size(), 1u);
        const auto& shown = mBackend->ShownCursors()[0];
        EXPECT_TRUE(shown.isImage);
        EXPECT_EQ(shown.path, image.GetPath());
        EXPECT_TRUE(shown.transform == c.transform);
        EXPECT_EQ(shown.hotSpotX, c.x);
        EXPECT_EQ(shown.hotSpotY, c.y);
    }
    // The mirror maps the frame's left edge onto its right one.
    double x = 0, y = 5;
    mirror.Map(x, y);
    EXPECT_EQ(x, 24);
    EXPECT_EQ(y, 5);
}

TEST_F(CursorTest, AnAnimationShowsItsFramesInTurnAndWraps) {
    // A static outlives the test body; a local would be destroyed before TearDown stops the
    // animation that uses it.
    static AnimatedCursor runner = NumberedFrames(10, 3);
    runner.Start(0.01);
    ASSERT_TRUE(RunUntilShown(5));
    const std::vector<int> shown = ShownThemes();
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 5), (std::vector<int>{10, 11, 12, 10, 11}));
}

TEST_F(CursorTest, AStartAgainGoesOnFromTheNextFrame) {
    static AnimatedCursor runner = NumberedFrames(10, 4);
    runner.Start(0.01);
    ASSERT_TRUE(RunUntilShown(2));
    // The same frames at the same interval: the animation runs on where it was.
    runner.Start(0.01);
    // Two frames were shown before the second Start, so the third must be 12; starting over would
    // show 10 again.
    ASSERT_TRUE(RunUntilShown(3));
    // Another interval: a new timer, still from the cursor's own position.
    runner.Start(0.02);
    ASSERT_TRUE(RunUntilShown(4));
    const std::vector<int> shown = ShownThemes();
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 4), (std::vector<int>{10, 11, 12, 13}));
}

TEST_F(CursorTest, SettingAnyCursorEndsTheAnimation) {
    static AnimatedCursor runner = NumberedFrames(10, 2);
    runner.Start(0.01);
    ASSERT_TRUE(RunUntilShown(1));
    Cursor(4).Set();
    // The count is taken after Set and so includes cursor 4; what the record gains from here on
    // can only come from timers.
    const size_t atSet = mBackend->ShownCursors().size();
    // A second animation that runs on shows that the first one's timer is gone.
    static AnimatedCursor witness = NumberedFrames(20, 1);
    // With a single frame the witness shows nothing but 20, so a 10 or 11 among the next three
    // entries would give away the first timer.
    witness.Start(0.01);
    ASSERT_TRUE(RunUntilShown(atSet + 3));
    for (size_t i = atSet; i < atSet + 3; ++i)
        EXPECT_EQ(mBackend->ShownCursors()[i].theme, 20);
}

TEST_F(CursorTest, AnEmptySeriesFailsTheAssertion) {
    try {
        AnimatedCursor empty(nullptr, 0);
        // FAIL returns from the test instead of throwing, so it does not end up in the handler
        // below.
        FAIL() << "an empty series was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("not mCursors.empty()"), std::string::npos) << e.what();
    }
}

} // namespace
