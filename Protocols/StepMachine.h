// The step of one resumable operation (GFTP.h): an enum of the operation's steps in flow order,
// its first value (0) being "start". The step changes only through Set, which traces every change
// as "[OLD] -> [NEW] (FTPTransfer.cpp:572)" to the engine's trace stream and to the trace sink
// when one is installed.
//
// Each step enum comes with a names table: a specialisation of StepNames holding its machine's
// name and one name per value, in the enum's order:
//
//     enum class RetrieveStep { Start, Modtime, Size, ... };
//     template <> struct StepNames<RetrieveStep> {
//         static constexpr const char* machine = "retrieve";
//         static constexpr const char* names[] = {"Start", "Modtime", "Size", ...};
//     };
//
// Main thread only, as the engines are.
#pragma once

#include <cstddef>
#include <string>

// The names of a step enum's values (see above).
template <class Enum> struct StepNames;

namespace StepTrace {

// Where traced changes go besides the engine's trace stream; tests install one to read the path
// an operation took. Null: none (the default).
class Sink {
public:
    virtual ~Sink() = default;
    // machine: the names table's machine name; line: "[OLD] -> [NEW] (file:line)".
    virtual void StepChanged(const char* machine, const std::string& line) = 0;
};
void SetSink(Sink* sink);

// The text of one change, the file named without its folders.
std::string FormatChange(const char* from, const char* to, const char* file, int line);

// Writes one change to the trace stream and the sink.
void Changed(const char* machine, const char* from, const char* to, const char* file, int line);

// The source line that assignments of steps are traced at while it lives: a group of steps put
// back to their starts in one statement names the line that asked for it. Without one: "?".
class Site {
public:
    explicit Site(const char* file = __builtin_FILE(), int line = __builtin_LINE());
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    static const char* File();
    static int Line();

private:
    const char* mOuterFile;
    int mOuterLine;
};

// The name of a value of a names table, "?" outside it.
template <class Enum> const char* NameOf(Enum value) {
    constexpr size_t count = sizeof(StepNames<Enum>::names) / sizeof(StepNames<Enum>::names[0]);
    const size_t index = size_t(value);
    return index < count ? StepNames<Enum>::names[index] : "?";
}

} // namespace StepTrace

template <class Enum> class Step {
public:
    Step() = default;
    Step(const Step&) = default;
    // Assignment is a change too: traced as Set traces, at the StepTrace::Site in force.
    Step& operator=(const Step& other) {
        Set(other.mValue, StepTrace::Site::File(), StepTrace::Site::Line());
        return *this;
    }

    Enum Get() const { return mValue; }
    operator Enum() const { return mValue; }
    bool AtStart() const { return mValue == Enum(0); }

    // The only writer. A change to the same step is not traced.
    void Set(Enum next, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        if (next == mValue)
            return;
        StepTrace::Changed(StepNames<Enum>::machine, StepTrace::NameOf(mValue), StepTrace::NameOf(next), file,
                           line);
        mValue = next;
    }
    // Back to the start.
    void Reset(const char* file = __builtin_FILE(), int line = __builtin_LINE()) { Set(Enum(0), file, line); }

private:
    Enum mValue = Enum(0);
};
