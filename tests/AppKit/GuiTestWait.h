// Waiting in the GUI tests. Qt's QTRY_VERIFY and QTRY_COMPARE report a failure to QTest's own log,
// which a GoogleTest run never reads, so the test would go on as if nothing had failed. These
// serve the event loop in the same way (QTest::qWaitFor, up to a minute, as a busy machine
// may need) and then assert with GoogleTest, which returns from the function on failure as Qt's do.
// The forms with a time-out wait as long as they say. Every test source that waits with these
// includes this header after <QTest> (a configure-time check in tests/CMakeLists.txt says so).
#pragma once

#include <QTest>
#include <gtest/gtest.h>

#undef QTRY_VERIFY
#undef QTRY_COMPARE
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_COMPARE_WITH_TIMEOUT

#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                              \
    do {                                                                                                     \
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(expr); }, (timeout))) << #expr;                        \
    } while (false)

#define QTRY_COMPARE_WITH_TIMEOUT(expr, expected, timeout)                                                   \
    do {                                                                                                     \
        if (!QTest::qWaitFor([&] { return (expr) == (expected); }, (timeout))) {                             \
            ASSERT_EQ(expr, expected);                                                                       \
        }                                                                                                    \
    } while (false)

#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 60000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 60000)
