#include "AppKit/QtCursorBackend.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "Application/TransferWindows/BusyCursor.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/RunLoop.h"
#include "Utilities/Cursor.h"

using namespace std::chrono_literals;

namespace {

class QtCursorTest : public testing::Test {
protected:
    // The program's own bundle, which carries the runner frames, whatever an earlier test chose.
    void SetUp() override {
        const std::filesystem::path program = Platform::Bundle::ProcessExecutablePath();
        Platform::Bundle::SetMain(
            std::make_shared<Platform::Bundle>(program.parent_path().parent_path().string()));
    }
    void TearDown() override { RestoreArrowCursor(); }
};

TEST_F(QtCursorTest, ThemeCursorsBecomeTheOverrideCursorAndTheArrowTakesItAway) {
    struct Case {
        Utilities::ThemeCursor number;
        bool overrides;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {Utilities::kThemeIBeamCursor, true, Qt::IBeamCursor},
        {Utilities::kThemeNotAllowedCursor, true, Qt::ForbiddenCursor},
        {Utilities::kThemeResizeUpDownCursor, true, Qt::SizeVerCursor},
        {Utilities::kThemeContextualMenuArrowCursor, true, Qt::ArrowCursor},
        {7, false, Qt::ArrowCursor}, // not a theme cursor: the arrow
        {Utilities::kThemePointingHandCursor, true, Qt::PointingHandCursor},
        {Utilities::kThemeArrowCursor, false, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        Utilities::Cursor(c.number).Set();
        const QCursor* shown = QGuiApplication::overrideCursor();
        ASSERT_EQ(shown != nullptr, c.overrides);
        if (shown) {
            EXPECT_EQ(shown->shape(), c.shape);
        }
    }
    // One override at a time, however many cursors were shown.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The bundle's runner frames, mirrored for the upload runner.
std::vector<QImage> RunnerFrames(bool mirrored) {
    std::vector<QImage> frames;
    for (int i = 1; i <= 5; ++i) {
        const QImage frame(QString::fromStdString(Platform::Bundle::Main()->ResourcesPath() +
                                                  "/runner_cursor_24_" + std::to_string(i) + ".png"));
        EXPECT_EQ(frame.size(), QSize(24, 24));
        frames.push_back(
            frame.convertToFormat(QImage::Format_ARGB32_Premultiplied).mirrored(mirrored, false));
    }
    return frames;
}

int FrameIndex(const std::vector<QImage>& frames, const QCursor& cursor) {
    const QImage shown = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (size_t i = 0; i < frames.size(); ++i)
        if (shown == frames[i])
            return static_cast<int>(i);
    return -1;
}

TEST_F(QtCursorTest, TheRunnersShowTheirFramesOneAfterAnother) {
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::vector<QImage> frames = RunnerFrames(upload);
        ASSERT_TRUE(UpdateBusyCursorForState(upload ? 114 : 112));

        std::vector<int> shown;
        qint64 lastKey = 0;
        const bool ran = Platform::RunLoop::Main().RunUntil(
            [&] {
                const QCursor* cursor = QGuiApplication::overrideCursor();
                if (cursor && cursor->shape() == Qt::BitmapCursor && cursor->pixmap().cacheKey() != lastKey) {
                    lastKey = cursor->pixmap().cacheKey();
                    shown.push_back(FrameIndex(frames, *cursor));
                    EXPECT_EQ(cursor->hotSpot(), upload ? QPoint(23, 8) : QPoint(1, 8));
                }
                return shown.size() >= 7;
            },
            10s);
        ASSERT_TRUE(ran);
        for (size_t i = 0; i < shown.size(); ++i) {
            ASSERT_GE(shown[i], 0) << "frame " << i << " is none of the runner's";
            if (i > 0) {
                EXPECT_EQ(shown[i], (shown[i - 1] + 1) % 5) << "frame " << i;
            }
        }
        RestoreArrowCursor();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

} // namespace
