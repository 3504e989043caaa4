/*
 * Tests how an exception travels through chained error handlers. Each test installs handlers that
 * append their name and the text of the exception they see to a shared list, raises an exception,
 * and compares the list with the expected order. Two settings matter: the active handler, which is
 * called first, and the current one, which a newly built handler takes as its fallback. Scope
 * objects change them and put them back, so the order in which handlers are built and scopes
 * opened decides each chain.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/RunLoop.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Logging.h"
#include "tests/Utilities/TraceFiles.h"
#include "tests/support/TestSupport.h"

namespace {

// Shared by the tests in this file and written by the handlers, so each test clears it before
// raising anything.
std::vector<std::string> gCalls;

// The bare throw raises the exception being handled again, just to learn its type and text. It may
// only run while one is being handled; otherwise the program terminates.
std::string CurrentText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

// Behaviour 0 returns and so ends the chain, 1 passes the same exception on, and 2 replaces it
// with a new one whose text is "from " and the name.
ErrorHandler Recording(const std::string& name, int behaviour) {
    return ErrorHandler([name, behaviour] {
        gCalls.push_back(name + ":" + CurrentText());
        if (behaviour == 1)
            throw;
        if (behaviour == 2)
            throw std::runtime_error("from " + name);
    });
}

void RaiseAndHandle(const char* text) {
    try {
        throw std::runtime_error(text);
    } catch (...) {
        HandleCurrentException();
    }
}

size_t TraceFiles() {
    return TestSupport::FolderEntries(TraceFolder()).size();
}

TEST(ErrorHandler, WithNothingInstalledTheExceptionEndsInTheLog) {
    gCalls.clear();
    StartWithNoTraceFiles();
    const size_t before = TraceFiles();
    EXPECT_NO_THROW(RaiseAndHandle("lost"));
    Logging::Shared().GetBacktraceLog().FlushWithMessage("sync", true);
    // One file is for the lost exception and one for the "sync" flush, which also waits for the
    // queue so that the count is not taken too early.
    EXPECT_EQ(TraceFiles(), before + 2);
}

TEST(ErrorHandler, ChainsFromTheActiveHandlerBackwards) {
    struct Case {
        int innerBehaviour;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"inner:boom"}},                     // returns: the chain stops
        {1, {"inner:boom", "outer:boom"}},       // rethrows: the same exception goes on
        {2, {"inner:boom", "outer:from inner"}}, // throws another: that one goes on
    };
    for (auto& c : cases) {
        gCalls.clear();
        ScopedErrorHandler outerScope(Recording("outer", 0));
        // Must be built while outerScope is in force, since the fallback is fixed at construction.
        // Only the second scope makes it active.
        ErrorHandler inner = Recording("inner", c.innerBehaviour); // falls back to "outer"
        ScopedErrorHandler innerScope(inner);
        RaiseAndHandle("boom");
        EXPECT_EQ(gCalls, c.calls);
    }
}

TEST(ErrorHandler, ScopedCurrentHandlerChangesChainingButNotTheActiveHandler) {
    gCalls.clear();
    ScopedErrorHandler active(Recording("active", 0));
    {
        // Changes only the fallback for handlers built from now on, so "one" still goes to
        // "active" alone.
        ScopedCurrentErrorHandler current(Recording("current", 0));
        RaiseAndHandle("one");
        EXPECT_EQ(gCalls, std::vector<std::string>{"active:one"});

        ErrorHandler chained = Recording("chained", 1); // falls back to "current"
        gCalls.clear();
        ScopedErrorHandler scope(chained);
        RaiseAndHandle("two");
        EXPECT_EQ(gCalls, (std::vector<std::string>{"chained:two", "current:two"}));
    }
    gCalls.clear();
    RaiseAndHandle("three");
    EXPECT_EQ(gCalls, std::vector<std::string>{"active:three"});
}

TEST(ErrorHandler, ScopesPutBothSlotsBack) {
    gCalls.clear();
    ScopedErrorHandler base(Recording("base", 0));
    {
        ScopedErrorHandler scope(Recording("scoped", 0));
        ScopedCurrentErrorHandler changed(Recording("changed", 0));
    }
    RaiseAndHandle("x");
    // Had the closed scopes left anything behind, this handler would chain to "changed" or
    // "scoped" instead.
    ErrorHandler made = Recording("made", 1); // chains to what is current: "base"
    ScopedErrorHandler scope(made);
    RaiseAndHandle("y");
    EXPECT_EQ(gCalls, (std::vector<std::string>{"base:x", "made:y", "base:y"}));
}

TEST(ErrorHandler, AnExceptionInARunLoopCallbackReachesTheActiveHandlerAndTheLoopGoesOn) {
    gCalls.clear();
    Platform::RunLoop loop;
    ScopedErrorHandler scope(Recording("window", 0));
    bool after = false;
    // Posted first, so the second callback can only set its flag if the loop survives this
    // exception.
    loop.Post([] { throw std::runtime_error("in a callback"); });
    loop.Post([&after] { after = true; });
    EXPECT_TRUE(loop.RunUntil([&after] { return after; }, std::chrono::seconds(10)));
    EXPECT_EQ(gCalls, std::vector<std::string>{"window:in a callback"});
}

} // namespace
