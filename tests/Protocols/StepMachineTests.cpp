/*
 * Drives a small three-step machine and compares the lines its trace hands to a sink with the
 * exact text expected. The sink is shared state: each test installs its own recorder before the
 * first change and takes it away before comparing the recorded lines.
 */
#include "Protocols/StepMachine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class ToyStep { Start, Send, Reply };

} // namespace

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// that encloses its template.
template <> struct StepNames<ToyStep> {
    static constexpr const char* machine = "toy";
    // In the order of the enumerators: ToyStep::Reply is 2, and names[2] is "Reply".
    static constexpr const char* names[] = {"Start", "Send", "Reply"};
};

namespace {

struct Recorder : StepTrace::Sink {
    std::vector<std::string> lines;
    void StepChanged(const char* machine, const std::string& line) override {
        lines.push_back(std::string(machine) + " " + line);
    }
};

TEST(StepMachine, TracesEachChangeWithItsSourceLineAndSkipsNonChanges) {
    Recorder recorder;
    StepTrace::SetSink(&recorder);
    Step<ToyStep> step;
    EXPECT_TRUE(step.AtStart());
    step.Set(ToyStep::Send, "/some/folder/File.cpp", 12);
    step.Set(ToyStep::Send, "/some/folder/File.cpp", 13);
    step.Set(ToyStep::Reply, "File.cpp", 14);
    step.Reset("Other.cpp", 15);
    // The recorder is a local, so the sink must not keep pointing at it after the test.
    StepTrace::SetSink(nullptr);
    step.Set(ToyStep::Send); // no sink: not recorded

    const std::vector<std::string> expected = {
        "toy [Start] -> [Send] (File.cpp:12)",
        "toy [Send] -> [Reply] (File.cpp:14)",
        "toy [Reply] -> [Start] (Other.cpp:15)",
    };
    EXPECT_EQ(recorder.lines, expected);
    EXPECT_EQ(step.Get(), ToyStep::Send);
}

TEST(StepMachine, DefaultSourceIsTheCaller) {
    Recorder recorder;
    StepTrace::SetSink(&recorder);
    Step<ToyStep> step;
    // The Set call must stay directly below this line, or the + 1 no longer names its line.
    const int line = __LINE__ + 1;
    step.Set(ToyStep::Reply);
    StepTrace::SetSink(nullptr);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0],
              "toy [Start] -> [Reply] (StepMachineTests.cpp:" + std::to_string(line) + ")");
    // 7 lies past the three names, so the answer is the placeholder.
    EXPECT_STREQ(StepTrace::NameOf(ToyStep(7)), "?");
}

// An assignment is a change too: traced at the site in force, untraced where nothing changes.
TEST(StepMachine, AssignmentIsTracedAtTheSiteInForce) {
    Recorder recorder;
    StepTrace::SetSink(&recorder);
    Step<ToyStep> step, other;
    step.Set(ToyStep::Reply, "File.cpp", 1);
    {
        const StepTrace::Site site("/folder/Reset.cpp", 20);
        step = Step<ToyStep>();
        // other is already at Start, so this adds no line.
        other = Step<ToyStep>();
    }
    step.Set(ToyStep::Send, "File.cpp", 2);
    // The site's block has ended, so this change is traced as "?:0".
    step = Step<ToyStep>();
    StepTrace::SetSink(nullptr);

    const std::vector<std::string> expected = {
        "toy [Start] -> [Reply] (File.cpp:1)",
        "toy [Reply] -> [Start] (Reset.cpp:20)",
        "toy [Start] -> [Send] (File.cpp:2)",
        "toy [Send] -> [Start] (?:0)",
    };
    EXPECT_EQ(recorder.lines, expected);
    EXPECT_TRUE(step.AtStart());
}

} // namespace
