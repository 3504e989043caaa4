/*
 * Throws errors with the stack recorded first, and turns whatever is being handled into words for
 * the user or the log. Numeric errors look up their texts when constructed, while the sentence
 * around the message is made only when the exception is described. LogCurrentException flushes the
 * recorded stacks with that description, so a throw that goes round the recording routines is
 * logged without the stack of its origin.
 */
#include "Utilities/Exceptions64.h"

#include <boost/format.hpp>

#include "Platform/AssertionHandler.h"
#include "Platform/Exception.h"
#include "Platform/ManagerErrors.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/Localize.h"
#include "Utilities/Logging.h"
#include "Utilities/UserAction.h"

// whatText is put together here so that what(), which must not throw, only hands out a pointer.
// Changing message or explanation afterwards does not change it.
Error::Error(const std::string& message_, const std::string& explanation_,
             const boost::optional<std::string>& help_)
    : message(message_), explanation(explanation_),
      whatText((boost::format("%1% (%2%)") % message_ % explanation_).str()), help(help_) {}

Error::~Error() = default;

const char* Error::what() const noexcept {
    return whatText.c_str();
}

namespace {

// The texts of a numeric error, from the "ErrorMessages" table with their fallbacks.
Error NumericErrorTexts(const std::string& domainName, int number) {
    ErrorDescription texts =
        LookUpErrorMessages((boost::format("%1% error #%2%") % domainName % number).str());
    // Error needs an explanation, so a missing one is made from the domain and number: "Mac OS"
    // and -34 give "Mac OS error -34." before translation.
    if (!texts.explanation)
        texts.explanation =
            (boost::format(Localize("%1% error %2%.",
                                    "Error window: default explanation for unknown numeric messages; "
                                    "%1% = subsystem; %2% = error number (example: Mac OS error #-34)")) %
             domainName % number)
                .str();
    return Error(texts.message, *texts.explanation, texts.help);
}

// A reason that is a sentence of its own (a server's reply, "Create directory operation failed.")
// keeps its full stop, and the sentence gets no second one.
std::string BecauseSentence(std::string reason) {
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    // The action is read now, not when the error was thrown, so an error has to be described while
    // its action is still current. With the reason "the disk is full." the sentence still ends in
    // a single full stop.
    return (LocalizedFormat(
                Unlocalized("%1% because %2%.",
                            "Error window: error message formatting; %1% = error; %2% = explanation "
                            "(example: The document XYZZY could not be saved because the disk is full"),
                GetCurrentUserAction().Text()) %
            reason)
        .str();
}

} // namespace

NumericError::NumericError(const std::string& domainName_, int number_)
    : Error(NumericErrorTexts(domainName_, number_)), domainName(domainName_), number(number_) {}

NumericError::~NumericError() = default;

NumericError MakeNumericError(const DomainError& error) {
    return NumericError(DomainName(error.GetDomain()), error.GetCode());
}

OSError::OSError(int number_) : NumericError(kMacOSDomainName, number_) {}
OSError::~OSError() = default;

POSIXError::POSIXError(int number_) : NumericError(kPOSIXDomainName, number_) {}
POSIXError::~POSIXError() = default;

void RecordCurrentBacktrace() {
    Logging::Shared().GetBacktraceLog().AddCurrentBacktrace();
}

// The copy thrown has the declared type, so a subclass passed in arrives as a plain
// std::logic_error.
void ThrowLogicError(const std::logic_error& error) {
    RecordCurrentBacktrace();
    throw error;
}

void ThrowDomainError(const DomainError& error) {
    RecordCurrentBacktrace();
    throw error;
}

void ThrowRuntimeError(const std::runtime_error& error) {
    RecordCurrentBacktrace();
    throw error;
}

void RethrowCurrentException() {
    RecordCurrentBacktrace();
    throw;
}

ErrorDescription DescribeCurrentException() {
    try {
        // Rethrown only to sort it by type; the caller's exception is still the one being handled
        // afterwards. Error has to be caught before std::exception, its base, or its own
        // explanation and help would be lost.
        throw;
    } catch (const DomainError& error) {
        NumericError numeric(DomainName(error.GetDomain()), error.GetCode());
        return ErrorDescription(BecauseSentence(numeric.message), numeric.explanation, numeric.help);
    } catch (const Error& error) {
        return ErrorDescription(BecauseSentence(error.message), error.explanation, error.help);
    } catch (const std::exception& error) {
        const std::string what = error.what();
        // what() serves as the table key. Without an entry, "disk gone" gets the message "an error
        // has occurred" and "disk gone" as its explanation.
        ErrorDescription texts = LookUpErrorMessages(what);
        return ErrorDescription(BecauseSentence(texts.message), texts.explanation ? *texts.explanation : what,
                                texts.help);
    } catch (const Platform::Exception& exception) {
        return ErrorDescription(exception.Name(), exception.Reason(), boost::none);
    } catch (...) {
        return ErrorDescription(
            Localize("An unknown error has occurred.", "Error window: unknown error text"), boost::none);
    }
}

void LogCurrentException() {
    try {
        ErrorDescription description = DescribeCurrentException();
        BacktraceLog& log = Logging::Shared().GetBacktraceLog();
        if (description.explanation)
            log.FlushWithMessage(description.message, *description.explanation, false);
        else
            log.FlushWithMessage(description.message, false);
    } catch (...) {
        // Logging never replaces or adds to the exception being handled.
    }
}

// Boost's own checks (a null shared pointer dereferenced, an empty optional read) report through
// the program's assertion routine.
namespace {
const bool sAssertionRoutineInstalled = (Platform::SetAssertionRoutine(&Assert), true);
}

void Assert(const char* condition, const char* function, const char* file, long line) {
    (void)sAssertionRoutineInstalled;
    // The error is thrown and caught at once so that LogCurrentException has an exception to
    // describe; it is logged even if a caller later swallows it.
    try {
        std::string text;
        if (function)
            text = (boost::format(Localize("Assertion (%1%) failed in \"%2%\", function \"%3%\", line %4%",
                                           "Assertion error message; %1% = condition, %2% = filename, %3% = "
                                           "function name, %4% = line number")) %
                    condition % file % function % line)
                       .str();
        else
            text = (boost::format(Localize("Assertion (%1%) failed in \"%2%\"",
                                           "Assertion error message; %1% = condition, %2% = filename")) %
                    condition % file)
                       .str();
        ThrowLogicError(std::logic_error(text));
    } catch (...) {
        LogCurrentException();
        RethrowCurrentException();
    }
}

// A name rather than null keeps the line number, which Assert drops along with a null function.
void AssertWithoutFunction(const char* condition, const char* file, long line) {
    Assert(condition, "unknown", file, line);
}

void ThrowIfMemOrResError(const void* pointerOrHandle) {
    if (pointerOrHandle)
        return;
    // ThrowOSError does not return, so the first nonzero status decides. Both calls report a last
    // error, so this check belongs directly after the allocation or resource call.
    if (short status = Platform::MemError())
        ThrowOSError(OSError(status));
    if (short status = Platform::ResError())
        ThrowOSError(OSError(status));
    ThrowOSError(OSError(-108));
}
