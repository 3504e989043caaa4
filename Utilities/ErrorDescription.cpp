#include "Utilities/ErrorDescription.h"

#include <mutex>
#include <new>

#include "Platform/Exception.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/utility.h"

namespace {

// The current user action is changed on the main thread and read on any (a failed assertion on
// the standard-error thread describes itself too), so it sits behind a lock.
std::mutex& CurrentMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

UserAction& Current() {
    static UserAction* current = new UserAction(DefaultUserAction());
    return *current;
}

std::string BecauseSentence(const std::string& reason) {
    return (LocalizedFormat(
                Unlocalized("%1% because %2%.",
                            "Error window: error message formatting; %1% = error; %2% = explanation "
                            "(example: The document XYZZY could not be saved because the disk is full"),
                GetCurrentUserAction().Text()) %
            reason)
        .str();
}

} // namespace

UserAction DefaultUserAction() {
    return UserAction(
        Localize("The action could not be completed",
                 "Default failure description, used when no more specific description is available"));
}

UserAction GetCurrentUserAction() {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    return Current();
}

void CopyCurrentUserAction(UserAction& action) {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    action = Current();
}

bool IsCurrentUserAction(const UserAction& action) {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    return action.Text() == Current().Text();
}

UserActionScope::UserActionScope(const UserAction& action) : mSaved(GetCurrentUserAction()) {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    Current() = action;
}

UserActionScope::~UserActionScope() {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    Current() = mSaved;
}

ErrorDescription::ErrorDescription(const std::string& message_,
                                   const boost::optional<std::string>& explanation_,
                                   const boost::optional<std::string>& help_)
    : message(message_), explanation(explanation_), help(help_) {}

ErrorDescription::ErrorDescription(const std::string& message_, const std::string& explanation_,
                                   const boost::optional<std::string>& help_)
    : message(message_), explanation(explanation_), help(help_) {}

ErrorDescription::ErrorDescription(const std::string& message_, const boost::optional<std::string>& help_)
    : message(message_), help(help_) {}

ErrorDescription::ErrorDescription(const boost::optional<std::string>& help_) : help(help_) {}

ErrorDescription LookUpErrorMessages(const std::string& key) {
    auto message = TryLocalizeStringFromTable("ErrorMessages", key + " message");
    if (!message)
        message = Localize("an error has occurred",
                           "Error window: explanation for unknown errors (example: The "
                           "document XYZZY could not be saved because an error has occurred)");
    return ErrorDescription(*message, TryLocalizeStringFromTable("ErrorMessages", key + " explanation"),
                            TryLocalizeStringFromTable("ErrorMessages", key + " help"));
}

ErrorDescription DescribeCurrentException() {
    try {
        throw;
    } catch (const DomainError& error) {
        NumericError numeric(DomainName(error.GetDomain()), error.GetCode());
        return ErrorDescription(BecauseSentence(numeric.message), numeric.explanation, numeric.help);
    } catch (const Error& error) {
        return ErrorDescription(BecauseSentence(error.message), error.explanation, error.help);
    } catch (const std::exception& error) {
        const std::string what = error.what();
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

int32_t ErrorCodeFromCurrentException() {
    LogCurrentException();
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (const std::runtime_error&) {
        return paramErr;
    } catch (const std::logic_error&) {
        return kLogicErrorCode;
    } catch (const NumericError& error) {
        return error.GetNumber();
    } catch (...) {
        return paramErr;
    }
}

DomainError DomainErrorFromCurrentException() {
    LogCurrentException();
    try {
        throw;
    } catch (const DomainError& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return DomainError::MacOS(memFullErr);
    } catch (const std::runtime_error&) {
        return DomainError::MacOS(paramErr);
    } catch (const std::logic_error&) {
        return DomainError::MacOS(kLogicErrorCode);
    } catch (const POSIXError& error) {
        return DomainError(1, error.GetNumber());
    } catch (const NumericError& error) {
        return MakeDomainError(error.domainName, error.GetNumber());
    } catch (...) {
        return DomainError::MacOS(paramErr);
    }
}

void error_text(DomainError error, const char* message, char* buffer, size_t size) {
    const bool haveMessage = message && *message;
    if (error.GetCode() == 0) {
        buffer[0] = '\0';
        try {
            copy_cstring(buffer,
                         haveMessage ? message
                                     : Localize("No Error.", "Error message when there is no error").c_str(),
                         size);
        } catch (...) {
            LogCurrentException();
            buffer[0] = '\0';
        }
        return;
    }
    if (error == kGSSAPIFailedError) {
        copy_cstring(buffer, haveMessage ? message : "GSSAPI error.", size);
        return;
    }
    if (haveMessage) {
        copy_cstring(buffer, message, size);
        return;
    }
    try {
        throw error;
    } catch (...) {
        ErrorDescription description = DescribeCurrentException();
        if (description.explanation && !description.explanation->empty())
            copy_cstring(buffer,
                         (LocalizedFormat(
                              Unlocalized("%1% (%2%)",
                                          "AppleScript error message; %1% = message; %2% = explanation "
                                          "(example: 'The document XYZZY could not be saved because the disk "
                                          "is full. (Try emptying the trash to make more space available)')"),
                              description.message) %
                          *description.explanation)
                             .str()
                             .c_str(),
                         size);
        else
            copy_cstring(buffer, description.message.c_str(), size);
    }
}

void os_error_text(int status, const char* message, char* buffer, size_t size) {
    error_text(DomainError::MacOS(status), message, buffer, size);
}
