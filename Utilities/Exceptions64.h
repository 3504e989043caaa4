// The program's exceptions and the routines it throws through. Every throw records the current
// call stack in the backtrace log first, so a logged exception carries the stack of its origin.
//
// Besides these classes the program throws std::logic_error (assertions), std::runtime_error,
// std::bad_alloc and DomainError values.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

#include <boost/current_function.hpp>
#include <boost/optional.hpp>

#include "Utilities/DomainError.h"
#include "Utilities/ErrorMessages.h"

// The base of the program's exceptions: a message that completes "<action> because <message>.",
// an explanation, and an optional help anchor. what() is "message (explanation)".
class Error : public std::exception {
public:
    Error(const std::string& message, const std::string& explanation,
          const boost::optional<std::string>& help);
    ~Error() override;

    const char* what() const noexcept override;

    std::string message;
    std::string explanation;
    std::string whatText;
    boost::optional<std::string> help;
};

// An error with a domain name and a number; its texts come from the "ErrorMessages" table under
// "<domain> error #<number> message", "... explanation" and "... help".
class NumericError : public Error {
public:
    NumericError(const std::string& domainName, int number);
    ~NumericError() override;

    int GetNumber() const { return number; }

    std::string domainName;
    int number;
};

// The numeric error of a domain error: the domain's name (DomainName) and the code, so that
// DomainErrorFromCurrentException gives the same value back.
NumericError MakeNumericError(const DomainError& error);

// A status of the Mac OS domain.
class OSError : public NumericError {
public:
    explicit OSError(int number);
    ~OSError() override;
};

// An errno value.
class POSIXError : public NumericError {
public:
    explicit POSIXError(int number);
    ~POSIXError() override;
};

// Adds the current call stack to the backtrace log.
void RecordCurrentBacktrace();

// The throwing routines: each records the stack, then throws a copy of what it is given. The
// numeric ones keep the type they are given, so a subclass (TextEncodingError) is caught as itself.
template <typename E> [[noreturn]] void ThrowOSError(const E& error) {
    static_assert(std::is_base_of<OSError, E>::value, "an OSError or a subclass of it");
    RecordCurrentBacktrace();
    throw error;
}
template <typename E> [[noreturn]] void ThrowNumericError(const E& error) {
    static_assert(std::is_base_of<NumericError, E>::value, "a NumericError or a subclass of it");
    RecordCurrentBacktrace();
    throw error;
}
[[noreturn]] void ThrowLogicError(const std::logic_error& error);
[[noreturn]] void ThrowDomainError(const DomainError& error);
[[noreturn]] void ThrowRuntimeError(const std::runtime_error& error);
// Inside a catch block only: throws the exception being handled again.
[[noreturn]] void RethrowCurrentException();

// Inside a catch block only. Tries DomainError, Error, the standard exception, the platform
// exception, then anything else; the first that matches describes.
ErrorDescription DescribeCurrentException();
// Inside a catch block: writes the exception being handled, with the stacks recorded since the
// last trace file, as one trace file; does not wait for the file. Never throws.
void LogCurrentException();

// The assertion routine: throws std::logic_error with
// "Assertion (<condition>) failed in "<file>", function "<function>", line <line>", logged at once.
// It never returns. A null function leaves the function and line out.
[[noreturn]] void Assert(const char* condition, const char* function, const char* file, long line);
// For header code that has no function signature at hand: the function reads "unknown".
[[noreturn]] void AssertWithoutFunction(const char* condition, const char* file, long line);

#define QUARN_ASSERT(condition)                                                                              \
    ((condition) ? static_cast<void>(0) : ::Assert(#condition, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))

// Throws when the pointer or handle is null: an OSError of the Memory Manager's last error, else of
// the Resource Manager's, else -108 (out of memory).
void ThrowIfMemOrResError(const void* pointerOrHandle);
