// What the upload encoder's tests share: references to the test's files and the transcript's lines.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "Utilities/Transcript.h"

// What the transcript received while write ran.
inline std::string TranscriptOf(const std::function<void()>& write) {
    const std::string before = GetTranscriptWindow().Text();
    write();
    return GetTranscriptWindow().Text().substr(before.size());
}

// What the transcript receives while write runs. The window keeps its last 2000 characters once
// it holds 100000: it is made to do so first, so that what write adds is all there.
inline std::string SmallTranscriptOf(const std::function<void()>& write) {
    const std::string filler(4000, '.');
    for (size_t length = GetTranscriptWindow().Text().size();;) {
        tprintf("%s\n", filler.c_str());
        const size_t now = GetTranscriptWindow().Text().size();
        if (now < length)
            break;
        length = now;
    }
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
