// What the upload encoder's tests share: references to the test's files and the transcript's lines.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "Utilities/FileRef.h"
#include "Utilities/Transcript.h"

// The window keeps its last 2000 characters once it holds 100000: it is made to do so now, so that
// what the next tens of thousands of characters add is all there, however much the tests before
// in the same process wrote.
inline void MakeRoomInTheTranscript() {
    const std::string filler(4000, '.');
    for (size_t length = GetTranscriptWindow().Text().size();;) {
        tprintf("%s\n", filler.c_str());
        const size_t now = GetTranscriptWindow().Text().size();
        if (now < length)
            break;
        length = now;
    }
}

// What the transcript received while write ran; the window is made to keep all of it first when
// it holds much already.
inline std::string TranscriptOf(const std::function<void()>& write) {
    if (GetTranscriptWindow().Text().size() > 10000)
        MakeRoomInTheTranscript();
    const std::string before = GetTranscriptWindow().Text();
    write();
    const std::string after = GetTranscriptWindow().Text();
    if (after.compare(0, before.size(), before) != 0) {
        ADD_FAILURE() << "the transcript window let go of its start while the test wrote";
        return after;
    }
    return after.substr(before.size());
}

// The same, with the window made to keep all of it first whatever it holds.
inline std::string SmallTranscriptOf(const std::function<void()>& write) {
    MakeRoomInTheTranscript();
    return TranscriptOf(write);
}

// The item at the path itself (a symbolic link is not followed).
inline FSRef RefOf(const std::string& path) {
    FSRef ref = kNullFSRef;
    EXPECT_EQ(noErr, FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                              kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr))
        << path;
    return ref;
}
