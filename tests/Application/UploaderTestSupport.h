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

// The item at the path itself (a symbolic link is not followed).
inline FSRef RefOf(const std::string& path) {
    FSRef ref = kNullFSRef;
    EXPECT_EQ(noErr, FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                              kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr))
        << path;
    return ref;
}
