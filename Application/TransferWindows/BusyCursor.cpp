#include "Application/TransferWindows/BusyCursor.h"

#include <string>

#include <boost/optional.hpp>

#include "Platform/ApplicationBundle.h"
#include "Platform/Keyboard.h"
#include "Utilities/Cursor.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"

namespace {

// The Control keys of the keyboard map.
constexpr int kLeftControlKey = 59;
constexpr int kRightControlKey = 62;
constexpr int kRunnerFrames = 5;
constexpr int kRunnerWidth = 24;

bool ControlKeyDown() {
    return Platform::IsKeyDown(kLeftControlKey) || Platform::IsKeyDown(kRightControlKey);
}

const Utilities::FileRef& RunnerImage(int index) {
    static boost::optional<Utilities::FileRef> images[kRunnerFrames];
    boost::optional<Utilities::FileRef>& image = images[index];
    if (!image)
        image = Utilities::FileRef(Platform::Bundle::Main()->ResourcesPath() + "/runner_cursor_24_" +
                                       std::to_string(index + 1) + ".png",
                                   false);
    return *image;
}

// The upload runner is the download runner's mirror image.
Utilities::AnimatedCursor& Runner(bool upload) {
    static boost::optional<Utilities::AnimatedCursor> runners[2];
    boost::optional<Utilities::AnimatedCursor>& runner = runners[upload ? 1 : 0];
    if (!runner) {
        Utilities::AffineTransform transform = Utilities::MakeIdentityTransform();
        if (upload) {
            transform.TranslateBy(kRunnerWidth, 0);
            transform.ScaleBy(-1, 1);
        }
        const Point hotSpot = {8, 1};
        Utilities::Cursor frames[kRunnerFrames];
        for (int i = 0; i < kRunnerFrames; ++i)
            frames[i] = Utilities::Cursor(hotSpot, transform, RunnerImage(i));
        runner.emplace(frames, kRunnerFrames);
    }
    return *runner;
}

bool StartRunner(bool upload) {
    Runner(upload).Start(RunnerFrameTime());
    return true;
}

bool IsUploadState(uint16_t s) {
    return s == 113 || s == 114 || s == 115 || (s >= 129 && s <= 136);
}

} // namespace

double RunnerFrameTime() {
    return 1.0 / RunnerSpeed.Get();
}

bool UpdateBusyCursorForState(int16_t quarn_state) {
    if (ControlKeyDown()) {
        Utilities::Cursor::ContextualMenuCursor().Set();
        return true;
    }
    // NOT_CONNECTED_RECYCLING (-1) counts as 65535 here: a download runner.
    const uint16_t s = static_cast<uint16_t>(quarn_state);
    if (IsUploadState(s))
        return StartRunner(true);
    if (s == 106 || s == 137)
        return false;
    // The recursive-upload and upload-with-deletion states.
    if (s >= 171 && s <= 179)
        return StartRunner(true);
    if (s == 0 || s == 1)
        return false;
    return StartRunner(false);
}

void RestoreArrowCursor() {
    Utilities::Cursor().Set();
}
