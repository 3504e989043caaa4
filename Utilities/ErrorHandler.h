// Error handlers. Run-loop callbacks never let an exception escape: they catch everything and call
// HandleCurrentException, which runs the active handler. A handler that lets an exception leave
// passes it to the handler it falls back to; what no handler takes ends in the backtrace log.
//
// Two process-wide slots: the active handler (run by HandleCurrentException) and the current one
// (to which new handlers chain). Main thread only; scopes end in reverse order of their start.
//
// The pattern of every callback:
//     ScopedErrorHandler scope(handler);
//     try { ... } catch (...) { HandleCurrentException(); }
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

class ErrorHandler {
public:
    // The default handler: rethrows the exception, with nothing to fall back to.
    ErrorHandler();
    // A handler that falls back to a copy of the current handler as it is now.
    explicit ErrorHandler(const boost::function<void()>& handler);

    // Runs the handler inside a catch block; what leaves it goes to the previous handler, and what
    // leaves the last one propagates.
    void Invoke() const;

private:
    boost::function<void()> mHandler;
    boost::shared_ptr<ErrorHandler> mPrevious;
};

ErrorHandler GetCurrentErrorHandler();

// Sets both slots for a scope (the active first, then the current) and puts both back after.
class ScopedErrorHandler {
public:
    explicit ScopedErrorHandler(const ErrorHandler& handler);
    ~ScopedErrorHandler();
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    ErrorHandler mSavedActive;
    ErrorHandler mSavedCurrent;
};

// Sets the current slot alone for a scope; the active handler stays.
class ScopedCurrentErrorHandler {
public:
    explicit ScopedCurrentErrorHandler(const ErrorHandler& handler);
    ~ScopedCurrentErrorHandler();
    ScopedCurrentErrorHandler(const ScopedCurrentErrorHandler&) = delete;
    ScopedCurrentErrorHandler& operator=(const ScopedCurrentErrorHandler&) = delete;

private:
    ErrorHandler mSaved;
};

// Inside a catch block: runs the active handler; never throws.
void HandleCurrentException();
