// Waiting in the GUI tests. Qt's QTRY_VERIFY and QTRY_COMPARE report a failure to QTest's own log,
// which a GoogleTest run never reads, so the test would go on as if nothing had failed. These
// serve the event loop in the same way (QTest::qWaitFor, up to a minute, as a busy machine
// may need) and then assert with GoogleTest, which returns from the function on failure as Qt's do.
#pragma once

#include <QTest>
#include <gtest/gtest.h>

#undef QTRY_VERIFY
#undef QTRY_COMPARE

#define QTRY_VERIFY(expr)                                                                                    \
    do {                                                                                                     \
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(expr); }, 60000)) << #expr;                            \
    } while (false)

#define QTRY_COMPARE(expr, expected)                                                                         \
    do {                                                                                                     \
        if (!QTest::qWaitFor([&] { return (expr) == (expected); }, 60000)) {                                 \
            ASSERT_EQ(expr, expected);                                                                       \
        }                                                                                                    \
    } while (false)
