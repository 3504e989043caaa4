// What the user is doing, and errors described for the user as one sentence:
// "<what the user is doing> because <what went wrong>." with an optional explanation and help.
#pragma once

#include <cstddef>
#include <string>

#include <boost/optional.hpp>

#include "Utilities/DomainError.h"

class UserAction {
public:
    explicit UserAction(const std::string& text) : mText(text) {}
    const std::string& Text() const { return mText; }

private:
    std::string mText;
};

// "The action could not be completed".
UserAction DefaultUserAction();
// A copy of the current user action. Any thread; only the main thread changes it.
UserAction GetCurrentUserAction();

// Copies the current user action into action, reusing its storage (main thread).
void CopyCurrentUserAction(UserAction& action);
// Whether action is the current user action (main thread).
bool IsCurrentUserAction(const UserAction& action);

// Makes a user action current for a scope; scopes nest and end in reverse order on their thread.
class UserActionScope {
public:
    explicit UserActionScope(const UserAction& action);
    ~UserActionScope();
    UserActionScope(const UserActionScope&) = delete;
    UserActionScope& operator=(const UserActionScope&) = delete;

private:
    UserAction mSaved;
};

struct ErrorDescription {
    ErrorDescription(const std::string& message, const boost::optional<std::string>& explanation,
                     const boost::optional<std::string>& help);
    ErrorDescription(const std::string& message, const std::string& explanation,
                     const boost::optional<std::string>& help);
    ErrorDescription(const std::string& message, const boost::optional<std::string>& help);
    explicit ErrorDescription(const boost::optional<std::string>& help);

    std::string message;
    boost::optional<std::string> explanation;
    boost::optional<std::string> help;
};

// The texts of key in the "ErrorMessages" table: key + " message" (else "an error has occurred"),
// key + " explanation" and key + " help" (each absent when the table has none).
ErrorDescription LookUpErrorMessages(const std::string& key);

// Inside a catch block only. Tries DomainError, Error, the standard exception, the platform
// exception, then anything else; the first that matches describes.
ErrorDescription DescribeCurrentException();
// The code of a std::logic_error caught as an error: a programming error.
constexpr int32_t kLogicErrorCode = 32767;
// Inside a catch block only; both first write the exception to the backtrace log.
// Out of memory memFullErr, runtime error paramErr, logic error kLogicErrorCode, a numeric error its
// number, else paramErr.
int32_t ErrorCodeFromCurrentException();
DomainError DomainErrorFromCurrentException();

// The user text of an error (the message when one is given) into a C buffer of size bytes,
// always terminated.
void error_text(DomainError error, const char* message, char* buffer, size_t size);
void os_error_text(int status, const char* message, char* buffer, size_t size);
