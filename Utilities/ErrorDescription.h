// Errors for the user: the exception being handled as a status or a domain error, and an error's
// text. What the user is doing (UserAction.h) and an error described as one sentence,
// "<what the user is doing> because <what went wrong>." with an optional explanation and help
// (ErrorMessages.h; DescribeCurrentException in Exceptions64.h), come with it.
#pragma once

#include <cstddef>

#include "Utilities/DomainError.h"
#include "Utilities/ErrorMessages.h"
#include "Utilities/UserAction.h"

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
