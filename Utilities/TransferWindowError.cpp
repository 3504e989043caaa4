#include "Utilities/TransferWindowError.h"

#include <boost/none.hpp>

// Its text is its message, so that describing it (in the backtrace log) reads that text.
TransferWindowError::TransferWindowError(const DomainError& inError, const std::string& inText,
                                         bool inDisconnect, TransferWindow* inWindow)
    : Error(inText, std::string(), boost::none), error(inError), text(inText), disconnect(inDisconnect),
      window(inWindow) {}

TransferWindowError::~TransferWindowError() = default;

void ThrowTransferWindowError(const TransferWindowError& error) {
    RecordCurrentBacktrace();
    throw error;
}
