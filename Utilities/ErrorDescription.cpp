/*
 * Translates between exceptions, error values and text. Two functions rethrow the exception being
 * handled to sort it by type, so they may be called only while one is active; a bare throw without
 * one ends the program. error_text goes the other way: it throws the error it was given so that
 * DescribeCurrentException can word it, then copies the result into the caller's buffer.
 */
#include "Utilities/ErrorDescription.h"

#include <new>

#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/utility.h"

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
        // Only the number is returned; the error's domain is dropped, whereas
        // DomainErrorFromCurrentException keeps it.
        return error.GetNumber();
    } catch (...) {
        return paramErr;
    }
}

DomainError DomainErrorFromCurrentException() {
    LogCurrentException();
    // Handlers are tried from top to bottom and the first match wins, so their order is part of
    // the mapping.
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
        // The domain is looked up by name; a name MakeDomainError does not know yields domain 2
        // with the same number.
        return MakeDomainError(error.domainName, error.GetNumber());
    } catch (...) {
        return DomainError::MacOS(paramErr);
    }
}

void error_text(DomainError error, const char* message, char* buffer, size_t size) {
    const bool haveMessage = message && *message;
    if (error.GetCode() == 0) {
        // Written without a look at size, so the buffer must hold at least one character.
        buffer[0] = '\0';
        try {
            // The temporary string from Localize lives until this whole call ends, so its c_str()
            // stays valid during the copy.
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
    // Without a message this error gets a fixed text and never reaches the description below.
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
        // An absent or empty explanation would leave empty brackets, so the message then stands
        // alone. With both, "Disk full." and "Empty the trash." give "Disk full. (Empty the
        // trash.)".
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
