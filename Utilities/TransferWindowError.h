// The exception that carries a command's failure to its window's error handler: the error, the
// server's last reply text (empty when none), whether the handler is to disconnect the window, and
// the record the command ran on (null when there is none).
#pragma once

#include <string>

#include "Utilities/DomainError.h"
#include "Utilities/Exceptions64.h"

struct TransferWindow;

class TransferWindowError : public Error {
public:
    TransferWindowError(const DomainError& error, const std::string& text, bool disconnect,
                        TransferWindow* window);
    ~TransferWindowError() override;

    DomainError error;
    std::string text;
    bool disconnect;
    TransferWindow* window;
};

// Records the current call stack, then throws a copy.
[[noreturn]] void ThrowTransferWindowError(const TransferWindowError& error);
