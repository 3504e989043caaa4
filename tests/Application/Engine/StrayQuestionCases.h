// The three ends of a destructive mirror whose walk met folders that one side lists as empty while
// the other holds items: the user answers the run's one question with Delete, or with Don't
// Delete, or the run asks nothing (a mirror document that runs when opened) and leaves a notice.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Platform/MacTypes.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"

struct StrayQuestionCase {
    const char* name;
    const char* folder;                  // a name for the case's folders, plain for the shell
    boost::optional<std::string> answer; // Delete with a text, Don't Delete without
    UInt64 flags;                        // or'ed into the command's
    bool deleted;                        // the strays go
    const char* said;                    // in the transcript
};

inline const std::vector<StrayQuestionCase>& StrayQuestionCases() {
    static const std::vector<StrayQuestionCase> cases = {
        {"Delete", "delete", std::string("Delete"), 0, true,
         "The user chose to delete the strays of those folders"},
        {"Don't Delete", "keep", boost::none, 0, false, "are kept: the user chose not to delete them"},
        {"without questions", "unasked", boost::none, kNoQuestionsFlag, false,
         "are kept: the mirror runs without questions"},
    };
    return cases;
}

// The run's one call about those strays: the question, or the notice of a run without questions,
// with their texts; its explanation names the folders (named, as it lists them) and never unnamed.
inline void ExpectOneStrayCall(const HeadlessSessionInterface& windows, const StrayQuestionCase& c,
                               const std::string& named, const std::string& unnamed) {
    std::vector<HeadlessSessionInterface::Call> asked;
    for (const HeadlessSessionInterface::Call& call : windows.calls)
        if (call.kind == "stray question" || call.kind == "confirm")
            asked.push_back(call);
    ASSERT_EQ(asked.size(), 1u);
    const HeadlessSessionInterface::Call& call = asked[0];
    if (c.flags & kNoQuestionsFlag) {
        EXPECT_EQ(call.kind, "confirm");
        EXPECT_EQ(call.text, "Some stray items were not deleted.");
        EXPECT_EQ(call.buttons, "OK/");
    } else {
        EXPECT_EQ(call.kind, "stray question");
        EXPECT_EQ(call.text, "Delete the items missing from these empty folders?");
        EXPECT_EQ(call.buttons, "Delete/Don't Delete");
    }
    EXPECT_NE(call.explanation.find(named), std::string::npos) << call.explanation;
    EXPECT_EQ(call.explanation.find(unnamed), std::string::npos) << call.explanation;
}
