/*
 * Checks which rows SizeToFitWidthOfColumn measures, in what order, and the width it makes of
 * them. The function takes its measuring, its clock and its random numbers as callbacks, so the
 * tests can script the time that the visible rows seem to take and the rows drawn after them. Size
 * runs it once and records the calls for a table of exact cases. A second test uses a real
 * generator and checks only what must hold for whatever rows are drawn.
 */
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "Utilities/ColumnSizeToFit.h"

namespace {

using Utilities::SizeToFitRows;
using Utilities::SizeToFitWidthOfColumn;

// The range is half open: Rows(0, 5) is 0 to 4, and Rows(0, 0) is empty.
std::vector<int> Rows(int from, int to) {
    std::vector<int> rows;
    for (int row = from; row < to; ++row)
        rows.push_back(row);
    return rows;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> joined;
    for (const std::vector<int>& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// A clock that reads start, then start + elapsed from then on (exact in binary for the cases).
std::function<double()> ClockWithElapsed(double elapsed) {
    // The count sits behind a shared pointer so that copies of the std::function go on from the
    // same reading instead of each starting anew.
    auto readings = std::make_shared<int>(0);
    return [readings, elapsed] { return (*readings)++ == 0 ? 1000.0 : 1000.0 + elapsed; };
}

// Widths run from 50 to 110 and repeat every seven rows: row 4 gives 90, row 6 gives 110, and row
// 100 gives 70, as 100 % 7 is 2.
double Steps(int row) {
    return 50 + (row % 7) * 10;
}

struct Sizing {
    std::vector<int> measured;
    int randomCalls = 0;
    double width = 0;
};

Sizing Size(const SizeToFitRows& rows, double elapsed, const std::vector<std::uint32_t>& draws,
            const std::function<double(int)>& width) {
    Sizing sizing;
    sizing.width = SizeToFitWidthOfColumn(
        rows,
        [&](int row) {
            sizing.measured.push_back(row);
            return width(row);
        },
        ClockWithElapsed(elapsed),
        [&] {
            // Draws past the end of the script repeat its last number, so {7} gives 7 for ever,
            // and the eight scripted numbers are followed by 5s up to the 32nd draw. An empty
            // script gives 0.
            const size_t at = size_t(sizing.randomCalls++);
            return draws.empty() ? 0u : draws[std::min(at, draws.size() - 1)];
        });
    return sizing;
}

TEST(ColumnSizeToFit, MeasuresTheVisibleRowsThenTheSample) {
    constexpr double kFast = 1.0 / 64; // a sample of 32 draws
    constexpr double kSlow = 1.0;      // the smallest sample, 30 draws
    // Over 990 rows outside rows 100..109: 0 and 99 lie before the view, 100, 989 and
    // 4294967295 mod 990 = 795 are moved past it, 997 wraps to 7; 99 again and the 5s collapse.
    const std::vector<std::uint32_t> scripted = {0, 99, 100, 989, 997, 4294967295u, 99, 5};
    // The view's ten rows come first, then the sample in ascending order. Draws from 100 up skip
    // the view by adding 10: 100 becomes 110, 795 becomes 805 and 989 becomes 999.
    const std::vector<int> scriptedRows = Join({Rows(100, 110), {0, 5, 7, 99, 110, 805, 999}});
    // The rows are given as their total, the first visible one and the number visible.
    const struct {
        const char* name;
        SizeToFitRows rows;
        double elapsed;
        std::vector<std::uint32_t> draws;
        std::function<double(int)> measure;
        std::vector<int> measured;
        int randomCalls;
        // For the first sampled case the 17 widths add up to 1310, a mean of 77.0588. Their
        // standard deviation, dividing by 16, is 21.1438; 2.33 times that is 49.2650, and the sum
        // is 126.3238, above the widest measured row's 110. In the next case the estimate is only
        // about 643, so the row of 1000 wins.
        double width;
    } cases[] = {
        {"no rows", {0, 0, 0}, kSlow, {}, Steps, {}, 0, 0},
        {"every row in view: the widest, not the estimate", {5, 0, 5}, kSlow, {}, Steps, Rows(0, 5), 0, 90},
        {"fewer rows outside the view than the sample",
         {30, 10, 5},
         kSlow,
         {},
         Steps,
         Join({Rows(10, 15), Rows(0, 10), Rows(15, 30)}),
         0,
         110},
        {"a clock that did not move: every row",
         {200, 50, 10},
         0,
         {7},
         Steps,
         Join({Rows(50, 60), Rows(0, 50), Rows(60, 200)}),
         0,
         110},
        {"a sample: the mean plus 2.33 standard deviations",
         {1000, 100, 10},
         kFast,
         scripted,
         Steps,
         scriptedRows,
         32,
         126.323797},
        {"a sample: the widest when wider than the estimate",
         {1000, 100, 10},
         kFast,
         scripted,
         [](int row) { return row == 105 ? 1000.0 : 50.0; },
         scriptedRows,
         32,
         1000},
        {"a slow view: 30 draws, all the same row, one row without spread",
         {100, 0, 0},
         kSlow,
         {7},
         Steps,
         {7},
         30,
         50},
        {"a visible range past the rows is cut",
         {10, 8, 5},
         kSlow,
         {},
         Steps,
         Join({Rows(8, 10), Rows(0, 8)}),
         0,
         110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sizing sizing = Size(c.rows, c.elapsed, c.draws, c.measure);
        EXPECT_EQ(c.measured, sizing.measured);
        EXPECT_EQ(c.randomCalls, sizing.randomCalls);
        // The expected estimate is rounded to six decimals, hence the tolerance.
        EXPECT_NEAR(c.width, sizing.width, 1e-5);
    }
}

// With real random numbers: every row at most once, the view first, the sample outside it and no
// bigger than the draws.
TEST(ColumnSizeToFit, ARandomSampleMeasuresEachRowOnceOutsideTheView) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 generator(seed);
        std::vector<int> measured;
        int draws = 0;
        SizeToFitWidthOfColumn(
            {100000, 500, 40},
            [&](int row) {
                measured.push_back(row);
                return 10.0;
            },
            ClockWithElapsed(1.0 / 128),
            [&] {
                ++draws;
                return std::uint32_t(generator());
            });
        // Half the time of the 1/64 case gives twice its 32 draws.
        EXPECT_EQ(64, draws);
        // These have to be assertions that stop the test: the iterators below step 40 rows in.
        // Fewer than 64 sampled rows are fine, since repeated draws collapse into one.
        ASSERT_GT(measured.size(), 40u);
        ASSERT_LE(measured.size(), 40u + 64u);
        EXPECT_EQ(Rows(500, 540), std::vector<int>(measured.begin(), measured.begin() + 40));
        const std::set<int> distinct(measured.begin(), measured.end());
        EXPECT_EQ(measured.size(), distinct.size());
        for (auto row = measured.begin() + 40; row != measured.end(); ++row) {
            EXPECT_TRUE(*row >= 0 && *row < 100000) << *row;
            EXPECT_FALSE(*row >= 500 && *row < 540) << *row;
        }
    }
}

} // namespace
