/*
 * Checks which cursor a window's state calls for: one animated runner for uploads, another for
 * downloads, or none, with the arrow and the contextual-menu arrow in their own cases. A backend
 * records the cursors shown, and the main run loop drives the runner's frames. UpdateBusyCursor
 * starts a runner whether or not the window owns the pointer, while RefreshBusyCursor acts only
 * for the owner, and TakeBusyCursor and ReleaseBusyCursor change the ownership. Animation and
 * backend are shared by the whole program, so the fixture stops the one and resets the other after
 * each test.
 */
#include "Application/TransferWindows/BusyCursor.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Platform/ApplicationBundle.h"
#include "Platform/Keyboard.h"
#include "Platform/RunLoop.h"
#include "Utilities/Cursor.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using Utilities::AnimatedCursor;
using Utilities::HeadlessCursorBackend;

namespace {

// The two fields of a window record that the busy cursor reads and writes.
struct Window {
    int16_t quarn_state = 0;
    bool cursor_owned = false;
};

enum class Shows { nothing, downloadRunner, uploadRunner };

class BusyCursorTest : public testing::Test {
protected:
    void SetUp() override {
        mBackend->Clear();
        Utilities::SetCursorBackend(mBackend);
    }
    // Also drops the key provider, or a Control key held in one test would still count as held in
    // the next.
    void TearDown() override {
        AnimatedCursor::Stop();
        Platform::SetKeyStateProvider(nullptr);
        Utilities::SetCursorBackend(nullptr);
    }

    // What the first frame after a start showed: which runner, told by its transform and hot spot.
    Shows FirstFrame() {
        // A negative interval means that no animation runs, so waiting for a frame would only use
        // up the 10 seconds.
        if (AnimatedCursor::RunningInterval() < 0)
            return Shows::nothing;
        EXPECT_TRUE(
            Platform::RunLoop::Main().RunUntil([&] { return !mBackend->ShownCursors().empty(); }, 10s));
        // If the wait above failed, at() throws and ends the test instead of reading an empty
        // list.
        const HeadlessCursorBackend::Shown& frame = mBackend->ShownCursors().at(0);
        EXPECT_TRUE(frame.isImage);
        EXPECT_NE(frame.path.find("/runner_cursor_24_"), std::string::npos) << frame.path;
        EXPECT_EQ(frame.hotSpotY, 8);
        // The download frame is shown as it is, with the hot spot at x = 1; mirrored in 24 pixels
        // that becomes 24 - 1 = 23, the mark of the upload runner.
        if (frame.transform == Utilities::MakeIdentityTransform() && frame.hotSpotX == 1)
            return Shows::downloadRunner;
        EXPECT_EQ(frame.hotSpotX, 23); // the mirror of a 24-pixel frame
        return Shows::uploadRunner;
    }

    void Reset() {
        AnimatedCursor::Stop();
        mBackend->Clear();
    }

    // One recorder for the whole program: the runners, once made, show their frames through the
    // backend that made them.
    static std::shared_ptr<HeadlessCursorBackend> Recorder() {
        static const auto recorder = std::make_shared<HeadlessCursorBackend>();
        return recorder;
    }
    std::shared_ptr<HeadlessCursorBackend> mBackend = Recorder();
};

TEST_F(BusyCursorTest, EachStateShowsItsRunnerOrNone) {
    struct Case {
        int16_t state;
        Shows shows;
    };
    const Case cases[] = {
        {0, Shows::nothing},          {1, Shows::nothing},          {106, Shows::nothing},
        {137, Shows::nothing},        {113, Shows::uploadRunner},   {115, Shows::uploadRunner},
        {129, Shows::uploadRunner},   {136, Shows::uploadRunner},   {171, Shows::uploadRunner},
        {179, Shows::uploadRunner},   {7, Shows::downloadRunner},   {112, Shows::downloadRunner},
        {128, Shows::downloadRunner}, {180, Shows::downloadRunner}, {300, Shows::downloadRunner},
        {-1, Shows::downloadRunner}, // NOT_CONNECTED_RECYCLING
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Reset();
        // Not the owner of the pointer, yet busy states are expected to start their runner, since
        // UpdateBusyCursor does not go by ownership.
        Window window{c.state, false};
        EXPECT_EQ(UpdateBusyCursor(&window), c.shows != Shows::nothing);
        EXPECT_EQ(FirstFrame(), c.shows);
        // Returning false leaves the cursor untouched; showing the arrow when a window turns idle
        // is up to RefreshBusyCursor.
        if (c.shows == Shows::nothing) {
            EXPECT_TRUE(mBackend->ShownCursors().empty());
        }
    }
}

TEST_F(BusyCursorTest, OnlyTheWindowThatOwnsThePointerChangesIt) {
    // Outside every window: no state change touches the cursor.
    Window outside{112, false};
    RefreshBusyCursor(&outside);
    outside.quarn_state = 106;
    RefreshBusyCursor(&outside);
    EXPECT_TRUE(mBackend->ShownCursors().empty());
    EXPECT_LT(AnimatedCursor::RunningInterval(), 0);

    // Entering an idle window: no runner, and the cursor stays as it was.
    Window window{106, false};
    TakeBusyCursor(&window);
    EXPECT_TRUE(window.cursor_owned);
    EXPECT_TRUE(mBackend->ShownCursors().empty());

    // Busy: the runner; idle again: the arrow, and the runner ends.
    window.quarn_state = 112;
    RefreshBusyCursor(&window);
    EXPECT_EQ(FirstFrame(), Shows::downloadRunner);
    window.quarn_state = 106;
    RefreshBusyCursor(&window);
    EXPECT_EQ(mBackend->ShownCursors().back().theme, Utilities::kThemeArrowCursor);
    EXPECT_LT(AnimatedCursor::RunningInterval(), 0);

    // Leaving a busy window shows the arrow.
    mBackend->Clear();
    window.quarn_state = 114;
    RefreshBusyCursor(&window);
    // Reads entry 0 of the record, which is why the record was cleared after the download runner.
    EXPECT_EQ(FirstFrame(), Shows::uploadRunner);
    ReleaseBusyCursor(&window);
    EXPECT_FALSE(window.cursor_owned);
    EXPECT_FALSE(mBackend->ShownCursors().back().isImage);
    EXPECT_EQ(mBackend->ShownCursors().back().theme, Utilities::kThemeArrowCursor);
    EXPECT_LT(AnimatedCursor::RunningInterval(), 0);
}

TEST_F(BusyCursorTest, ControlShowsTheContextualMenuArrowInABusyWindow) {
    for (int key : {59, 62}) {
        SCOPED_TRACE(key);
        Reset();
        Platform::SetKeyStateProvider([key](int code) { return code == key; });
        // State 112 alone would start the download runner, but a held Control key takes precedence
        // and no animation runs.
        Window window{112, false};
        TakeBusyCursor(&window);
        ASSERT_EQ(mBackend->ShownCursors().size(), 1u);
        EXPECT_EQ(mBackend->ShownCursors()[0].theme, Utilities::kThemeContextualMenuArrowCursor);
        EXPECT_LT(AnimatedCursor::RunningInterval(), 0);
    }
}

TEST_F(BusyCursorTest, TheFrameTimeFollowsRunnerSpeedAtEachStart) {
    Window window{112, true};
    EXPECT_TRUE(UpdateBusyCursor(&window));
    EXPECT_DOUBLE_EQ(AnimatedCursor::RunningInterval(), 0.05);
    // A speed of 40 gives 1 / 40 = 0.025 seconds a frame; the 0.05 before it matches a speed of
    // 20. The new value counts from the next start, hence the second call.
    ScopedPreference<unsigned int> faster(RunnerSpeed, 40);
    EXPECT_TRUE(UpdateBusyCursor(&window));
    EXPECT_DOUBLE_EQ(AnimatedCursor::RunningInterval(), 0.025);
}

// In a fresh process, so that no runner frame has been read yet.
TEST_F(BusyCursorTest, AMissingFrameFailsUntilTheBundleHoldsIt) {
    // Read before the child switches to its own test bundle, because the frames are copied from
    // here later.
    const std::string resources = Platform::Bundle::Main()->ResourcesPath();
    const auto body = [&]() -> std::string {
        Utilities::SetCursorBackend(mBackend);
        const std::string bundle = TestSupport::UseTestBundle({});
        Window window{112, true};
        try {
            UpdateBusyCursor(&window);
            return "a runner without frames";
        } catch (const OSError& e) {
            // Only error -43 is the expected failure; any other number is returned as text so that
            // the report names it.
            if (e.GetNumber() != -43)
                return "OSError " + std::to_string(e.GetNumber());
        }
        if (!mBackend->ShownCursors().empty() || AnimatedCursor::RunningInterval() >= 0)
            return "the cursor changed";
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "/runner_cursor_24_" + std::to_string(i) + ".png";
            std::filesystem::copy_file(resources + name, bundle + "/resources" + name);
        }
        // Same process, same window: the earlier failure must not be remembered, so the frames
        // have to be looked for again.
        if (!UpdateBusyCursor(&window) || AnimatedCursor::RunningInterval() < 0)
            return "no runner once the frames are there";
        return "";
    };
    EXPECT_IN_CHILD(body);
}

} // namespace
