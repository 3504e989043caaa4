/*
 * Estimates the width a column needs by measuring the rows in view, timing that work, and letting
 * the time decide how many other rows are measured. All widths run through one WidthStatistics,
 * from which the answer is either the true maximum or a statistical upper estimate. The clock and
 * the random source are parameters; MonotonicSeconds and UniformRandom32 are the pair for live
 * use.
 */
#include "Utilities/ColumnSizeToFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Platform/MonotonicClock.h"

namespace Utilities {

namespace {

// Running sum, sum of squares and maximum of the widths measured.
struct WidthStatistics {
    double sum = 0;
    double squares = 0;
    double maximum = 0;
    long long count = 0;

    void Add(double width) {
        sum += width;
        squares += width * width;
        maximum = count == 0 ? width : std::max(maximum, width);
        ++count;
    }
};

} // namespace

double SizeToFitWidthOfColumn(const SizeToFitRows& rows, const std::function<double(int row)>& measure,
                              const std::function<double()>& now,
                              const std::function<std::uint32_t()>& random) {
    const int count = std::max(rows.count, 0);
    // Clamped in this order so that count - first cannot be negative: of 10 rows, firstVisible 8
    // with visibleCount 5 gives first 8 and visible 2.
    const int first = std::clamp(rows.firstVisible, 0, count);
    const int visible = std::clamp(rows.visibleCount, 0, count - first);

    WidthStatistics statistics;
    const double start = now();
    for (int row = first; row < first + visible; ++row)
        statistics.Add(measure(row));
    const double elapsed = now() - start;

    // Half a second more at the pace of the visible rows; a clock that did not move (or went
    // back) allows any number.
    const double pace = elapsed > 0 ? std::floor(0.5 / elapsed) : std::numeric_limits<double>::infinity();
    const double sampleSize = std::max(30.0, pace);
    const int outside = count - visible;
    std::vector<int> sample;
    // An infinite sample size always lands here, so the cast to long long in the other branch
    // never sees infinity.
    if (outside < sampleSize) {
        for (int row = 0; row < count; ++row)
            if (row < first || row >= first + visible)
                sample.push_back(row);
    } else {
        const auto draws = static_cast<long long>(sampleSize); // at most outside here
        sample.reserve(static_cast<size_t>(draws));
        for (long long draw = 0; draw < draws; ++draw) {
            int row = static_cast<int>(random() % static_cast<std::uint32_t>(outside));
            // Draws number the outside rows without a gap. With rows 10 to 14 in view, draw 9
            // stays row 9 and draw 10 becomes row 15.
            if (row >= first)
                row += visible;
            sample.push_back(row);
        }
        // std::unique drops only neighbouring duplicates, hence the sort.
        std::sort(sample.begin(), sample.end());
        sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    }
    for (int row : sample)
        statistics.Add(measure(row));

    const long long k = statistics.count;
    if (k >= count)
        return statistics.maximum;
    const double mean = statistics.sum / double(k);
    // One row has no spread; rounding may leave a variance a hair below zero.
    const double variance =
        k > 1 ? std::max(0.0,
                         (statistics.squares - statistics.sum * statistics.sum / double(k)) / double(k - 1))
              : 0.0;
    // Widths 10, 20 and 30 have mean 20 and variance (1400 - 3600 / 3) / 2 = 100, so the answer is
    // 20 + 23.3 = 43.3 rather than 30.
    return std::max(statistics.maximum, mean + 2.33 * std::sqrt(variance));
}

double MonotonicSeconds() {
    static const Platform::MonotonicTimebase timebase = Platform::MonotonicClockTimebase();
    return double(Platform::MonotonicClockReading()) * timebase.numerator / timebase.denominator / 1e9;
}

std::uint32_t UniformRandom32() {
    // One generator per thread needs no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint32_t>(generator());
}

} // namespace Utilities
