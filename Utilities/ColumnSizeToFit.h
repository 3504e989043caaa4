// The width that fits a table column's cells, estimated from a sample so that a listing of a
// hundred thousand entries sizes its column as quickly as a short one.
#pragma once

#include <cstdint>
#include <functional>

namespace Utilities {

// The rows of the table, in view order, and which of them are in view.
struct SizeToFitRows {
    int count = 0;
    int firstVisible = 0;
    int visibleCount = 0;
};

// Measures every visible row, then a sample of the rest sized by how long the visible rows took:
// about half a second of further work at that pace, but at least 30 rows (every row outside the
// view when there are no more than that). The sample draws row r mod m from the m rows outside
// the view (a row at or past the first visible one is moved past the view); repeated draws
// collapse, so fewer rows than drawn may be measured. Each row is measured once, visible rows
// first. When every row was measured the width is the widest; otherwise it is the widest or the
// mean plus 2.33 standard deviations, whichever is larger, so that few unmeasured rows are cut.
//
// measure gives one row's width; now reads a clock in seconds (only differences count; a clock
// that did not move counts as a very short time); random gives uniform 32-bit numbers. A visible
// range reaching past the rows is cut at the last row. Answers 0 for a table with no rows.
double SizeToFitWidthOfColumn(const SizeToFitRows& rows, const std::function<double(int row)>& measure,
                              const std::function<double()>& now,
                              const std::function<std::uint32_t()>& random);

// The clock and the random numbers for live tables: the monotonic clock in seconds, and a
// generator seeded once per thread from the system's entropy.
double MonotonicSeconds();
std::uint32_t UniformRandom32();

} // namespace Utilities
