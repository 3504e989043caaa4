// Cursors: cheap, copyable handles on one pointer image, either a classic theme cursor by number
// or a cursor made from an image file, and animated cursors, a series of cursors shown in turn by
// one process-wide repeating timer on the main run loop.
//
// What actually changes the pointer is the installed CursorBackend: the window layer installs its
// own at start-up; without one (tests, runs without windows) a HeadlessCursorBackend records what
// would have been shown.
//
// Main thread only; the animation's timer fires on the main run loop in its default mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"
#include "Utilities/UpwardCalls.h"

namespace Utilities {

// Classic theme cursor numbers; any number not listed shows the arrow.
typedef SInt32 ThemeCursor;
enum : ThemeCursor {
    kThemeArrowCursor = 0,
    kThemeCopyArrowCursor = 1,
    kThemeAliasArrowCursor = 2,
    kThemeContextualMenuArrowCursor = 3,
    kThemeIBeamCursor = 4,
    kThemeCrossCursor = 5,
    kThemeClosedHandCursor = 8,
    kThemeOpenHandCursor = 9,
    kThemePointingHandCursor = 10,
    kThemeResizeLeftCursor = 15,
    kThemeResizeRightCursor = 16,
    kThemeResizeLeftRightCursor = 17,
    kThemeNotAllowedCursor = 18,
    kThemeResizeUpCursor = 19,
    kThemeResizeDownCursor = 20,
    kThemeResizeUpDownCursor = 21,
    kThemePoofCursor = 22,
};

// A plane transform: x' = m11 x + m21 y + tX, y' = m12 x + m22 y + tY. TranslateBy and ScaleBy
// act before what the transform already does, so "translate by 24, then scale by -1" maps x to
// 24 - x.
struct AffineTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    void TranslateBy(double x, double y);
    void ScaleBy(double x, double y);
    void Map(double& x, double& y) const;
    bool operator==(const AffineTransform& other) const;
};

AffineTransform MakeIdentityTransform();

// A pointer image of the backend, made once and set as often as wanted.
class PlatformCursor {
public:
    virtual ~PlatformCursor();
    virtual void Set() = 0;
};

// What changes the pointer. Every call comes from the main thread.
class CursorBackend {
public:
    virtual ~CursorBackend();
    // Shows the theme cursor of that number (the arrow for a number it does not know).
    virtual void SetThemeCursor(ThemeCursor number) = 0;
    // A cursor of the image file drawn through the transform into an image of the file's size;
    // the hot spot is already mapped through the transform. Failures throw.
    virtual std::unique_ptr<PlatformCursor> MakeImageCursor(const FileRef& image,
                                                            const AffineTransform& transform, double hotSpotX,
                                                            double hotSpotY) = 0;
};

// Records every cursor shown, in order.
class HeadlessCursorBackend : public CursorBackend {
public:
    struct Shown {
        bool isImage;
        ThemeCursor theme;         // theme cursors only
        std::string path;          // image cursors only: the image file
        AffineTransform transform; // image cursors only
        double hotSpotX, hotSpotY; // image cursors only, as mapped
    };

    void SetThemeCursor(ThemeCursor number) override;
    std::unique_ptr<PlatformCursor> MakeImageCursor(const FileRef& image, const AffineTransform& transform,
                                                    double hotSpotX, double hotSpotY) override;

    const std::vector<Shown>& ShownCursors() const { return mShown; }
    void Clear() { mShown.clear(); }

private:
    std::vector<Shown> mShown;
};

// The backend installed with SetCursorBackend (UpwardCalls.h).
CursorBackend& GetCursorBackend();

class Cursor {
public:
    class Impl {
    public:
        virtual ~Impl();
        virtual void Set() const = 0;
    };

    // The arrow.
    Cursor();
    explicit Cursor(ThemeCursor number);
    // The contextual-menu arrow.
    static Cursor ContextualMenuCursor();
    // The image file drawn through the transform, with the hot spot (in the image's own
    // coordinates, mapped through the same transform). The file is read here; its failures throw.
    Cursor(Point hotSpot, const AffineTransform& transform, const FileRef& image);

    // Shows this cursor and ends any animation.
    void Set() const;
    // Shows this cursor and leaves a running animation alone (the animation's own frames).
    void Apply() const;

    // Whether both share one implementation.
    bool operator==(const Cursor& other) const { return mImpl == other.mImpl; }
    bool operator!=(const Cursor& other) const { return mImpl != other.mImpl; }

private:
    boost::shared_ptr<Impl> mImpl;
};

// A non-empty series of cursors and the position of the one shown next. An animation advances the
// object it was started with, which must outlive it: callers keep theirs in static storage (one
// destroyed while animated ends the animation first).
class AnimatedCursor {
public:
    // The first count cursors; the next is the first. An empty series fails an assertion.
    AnimatedCursor(const Cursor* cursors, UInt32 count);
    AnimatedCursor(const AnimatedCursor& other);
    AnimatedCursor& operator=(const AnimatedCursor& other);
    ~AnimatedCursor();

    // Starts the process-wide animation with this series, a frame every interval seconds. When it
    // already runs with the same cursors in the same order at exactly that interval, nothing
    // changes; otherwise the running one is stopped and this one starts, its next frame shown at
    // the timer's first firing.
    void Start(double interval);
    // Stops the process-wide animation, whichever series it shows.
    static void Stop();
    // The frame interval of the running animation; -1.0 while none runs.
    static double RunningInterval();

    // Whether both hold the same implementations in the same order.
    bool SameCursors(const AnimatedCursor& other) const { return mCursors == other.mCursors; }

private:
    friend struct AnimationState;
    // Shows the next cursor and moves on, wrapping from the last to the first.
    void ApplyNext();

    std::vector<Cursor> mCursors;
    size_t mNext = 0;
};

} // namespace Utilities
