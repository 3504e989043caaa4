#include "Utilities/Cursor.h"

#include <utility>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "Platform/MonotonicClock.h"
#include "Platform/TimerController.h"
#include "Utilities/Exceptions64.h"

namespace Utilities {

void AffineTransform::TranslateBy(double x, double y) {
    tX += m11 * x + m21 * y;
    tY += m12 * x + m22 * y;
}

void AffineTransform::ScaleBy(double x, double y) {
    m11 *= x;
    m12 *= x;
    m21 *= y;
    m22 *= y;
}

void AffineTransform::Map(double& x, double& y) const {
    const double mappedX = m11 * x + m21 * y + tX;
    const double mappedY = m12 * x + m22 * y + tY;
    x = mappedX;
    y = mappedY;
}

bool AffineTransform::operator==(const AffineTransform& other) const {
    return m11 == other.m11 && m12 == other.m12 && m21 == other.m21 && m22 == other.m22 && tX == other.tX &&
           tY == other.tY;
}

AffineTransform MakeIdentityTransform() {
    return AffineTransform();
}

PlatformCursor::~PlatformCursor() = default;
CursorBackend::~CursorBackend() = default;
Cursor::Impl::~Impl() = default;

namespace {

class HeadlessImageCursor : public PlatformCursor {
public:
    HeadlessImageCursor(std::vector<HeadlessCursorBackend::Shown>& log, HeadlessCursorBackend::Shown shown)
        : mLog(log), mShown(std::move(shown)) {}
    void Set() override { mLog.push_back(mShown); }

private:
    std::vector<HeadlessCursorBackend::Shown>& mLog;
    HeadlessCursorBackend::Shown mShown;
};

std::shared_ptr<CursorBackend>& InstalledBackend() {
    static std::shared_ptr<CursorBackend> backend = std::make_shared<HeadlessCursorBackend>();
    return backend;
}

} // namespace

void HeadlessCursorBackend::SetThemeCursor(ThemeCursor number) {
    mShown.push_back(Shown{false, number, std::string(), AffineTransform(), 0, 0});
}

std::unique_ptr<PlatformCursor> HeadlessCursorBackend::MakeImageCursor(const FileRef& image,
                                                                       const AffineTransform& transform,
                                                                       double hotSpotX, double hotSpotY) {
    // The log outlives the cursor: an image cursor's implementation holds the backend that made it.
    return std::make_unique<HeadlessImageCursor>(
        mShown, Shown{true, 0, image.GetPath(), transform, hotSpotX, hotSpotY});
}

void SetCursorBackend(std::shared_ptr<CursorBackend> backend) {
    InstalledBackend() = backend ? std::move(backend) : std::make_shared<HeadlessCursorBackend>();
}

CursorBackend& GetCursorBackend() {
    return *InstalledBackend();
}

namespace {

class ThemeImpl : public Cursor::Impl {
public:
    explicit ThemeImpl(ThemeCursor number) : mNumber(number) {}
    void Set() const override { GetCursorBackend().SetThemeCursor(mNumber); }

private:
    ThemeCursor mNumber;
};

// Holds the backend that made the platform cursor as long as the cursor, which may refer to it.
class NSCursorImpl : public Cursor::Impl {
public:
    NSCursorImpl(std::shared_ptr<CursorBackend> backend, std::unique_ptr<PlatformCursor> cursor)
        : mBackend(std::move(backend)), mCursor(std::move(cursor)) {}
    void Set() const override { mCursor->Set(); }

private:
    std::shared_ptr<CursorBackend> mBackend;
    std::unique_ptr<PlatformCursor> mCursor;
};

} // namespace

Cursor::Cursor() : Cursor(kThemeArrowCursor) {}

Cursor::Cursor(ThemeCursor number) : mImpl(boost::make_shared<ThemeImpl>(number)) {}

Cursor Cursor::ContextualMenuCursor() {
    return Cursor(kThemeContextualMenuArrowCursor);
}

Cursor::Cursor(Point hotSpot, const AffineTransform& transform, const FileRef& image) {
    double x = hotSpot.h, y = hotSpot.v;
    transform.Map(x, y);
    std::shared_ptr<CursorBackend> backend = InstalledBackend();
    std::unique_ptr<PlatformCursor> cursor = backend->MakeImageCursor(image, transform, x, y);
    QUARN_ASSERT(cursor != nullptr);
    mImpl = boost::make_shared<NSCursorImpl>(std::move(backend), std::move(cursor));
}

void Cursor::Set() const {
    mImpl->Set();
    AnimatedCursor::Stop();
}

void Cursor::Apply() const {
    mImpl->Set();
}

// The one animation of the process. Never destroyed, so animated cursors in static storage may
// still stop it while the process exits.
struct AnimationState {
    std::shared_ptr<Platform::TimerController> timer;
    boost::optional<AnimatedCursor> started; // a copy, to recognise a repeated start
    AnimatedCursor* animated = nullptr;      // what the timer advances
    double interval = -1.0;                  // -1 while nothing runs
    // The tick of the last frame change; none since the start, so the first firing shows a frame.
    boost::optional<UInt32> lastChange;

    static AnimationState& Get() {
        static AnimationState* const state = new AnimationState;
        return *state;
    }

    void Fire() {
        const UInt32 now = TickCount();
        // Ticks wrap at 32 bits: the difference is right across the wrap. A little early is close
        // enough, since the timer and the tick count do not run in step.
        if (lastChange && static_cast<UInt32>(now - *lastChange) / 60.0 < interval * 0.9)
            return;
        lastChange = now;
        animated->ApplyNext();
    }
};

AnimatedCursor::AnimatedCursor(const Cursor* cursors, UInt32 count) : mCursors(cursors, cursors + count) {
    QUARN_ASSERT(not mCursors.empty());
}

AnimatedCursor::AnimatedCursor(const AnimatedCursor& other) : mCursors(other.mCursors), mNext(other.mNext) {
    QUARN_ASSERT(not mCursors.empty());
}

AnimatedCursor& AnimatedCursor::operator=(const AnimatedCursor& other) {
    if (SameCursors(other))
        return *this;
    AnimatedCursor copy(other);
    std::swap(mCursors, copy.mCursors);
    std::swap(mNext, copy.mNext);
    return *this;
}

AnimatedCursor::~AnimatedCursor() {
    if (AnimationState::Get().animated == this)
        Stop();
}

void AnimatedCursor::Start(double interval) {
    AnimationState& state = AnimationState::Get();
    if (state.timer && state.started && state.started->SameCursors(*this) && state.interval == interval)
        return;
    Stop();
    state.animated = this;
    state.started = *this;
    state.interval = interval;
    state.lastChange = boost::none;
    state.timer = Platform::TimerController::InitWithInterval(interval, [] { AnimationState::Get().Fire(); });
}

void AnimatedCursor::Stop() {
    AnimationState& state = AnimationState::Get();
    if (state.timer) {
        // Taken out first: stopping may release the timer's callback, which is running now when a
        // frame's Set ends the animation.
        std::shared_ptr<Platform::TimerController> timer = std::move(state.timer);
        timer->Stop();
    }
    state.animated = nullptr;
    state.started = boost::none;
    state.interval = -1.0;
}

double AnimatedCursor::RunningInterval() {
    return AnimationState::Get().interval;
}

void AnimatedCursor::ApplyNext() {
    mCursors[mNext].Apply();
    mNext = (mNext + 1) % mCursors.size();
}

} // namespace Utilities
