/*
 * Shows errors to the user as modal alerts or sheets, and asks whether to go on over an
 * unprotected connection. Text comes either from error_text, which prefers the caller's message,
 * or from the description of the exception being handled. That second route needs an active
 * exception, so a bare status is first thrown and caught. The exception paths log before they show
 * anything.
 */
#include "Utilities/ErrorAlerts.h"

#include <boost/none.hpp>
#include <boost/optional.hpp>

#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/TransferWindowError.h"

namespace {

void ShowDescriptionModally(const ErrorDescription& description) {
    Utilities::RunModalAlert(description.message, description.explanation, description.help);
}

const char* const kHelpAnchorComment = "Security warning message alert: help book anchor";

} // namespace

void error_alert(int status, const char* message) {
    // Only a null message skips this branch. An empty one enters it, and error_text then supplies
    // the description of {2, status}, or the "No Error." text when the status is 0.
    if (message) {
        char text[256];
        error_text(DomainError::MacOS(status), message, text, sizeof text);
        Utilities::RunModalAlert(text, boost::none, boost::none);
        return;
    }
    if (status == 0)
        return;
    try {
        // Thrown only to be caught at once: exception_alert logs and describes the exception being
        // handled, so it must be called from inside the handler.
        ThrowOSError(OSError(status));
    } catch (...) {
        exception_alert();
    }
}

void exception_alert() {
    // Logging comes first, so the error is on record even if describing or showing it throws.
    LogCurrentException();
    ShowDescriptionModally(DescribeCurrentException());
}

void exception_alert_for_window(Utilities::AlertWindowRef window) {
    LogCurrentException();
    const ErrorDescription description = DescribeCurrentException();
    // A window that cannot take a sheet must not lose the error, so the same description is then
    // shown modally.
    if (Utilities::WindowCanShowSheet(window))
        Utilities::ShowErrorAlertSheet(window, description.message, description.explanation, description.help,
                                       nullptr);
    else
        ShowDescriptionModally(description);
}

void report_error_alert(int status, const char* message) {
    char text[256];
    // Built before the throw so that the logged exception and the alert carry the same text.
    // Unlike error_alert, status 0 without a message is not skipped here and shows the "No Error."
    // text.
    error_text(DomainError::MacOS(status), message, text, sizeof text);
    try {
        ThrowTransferWindowError(TransferWindowError(DomainError::MacOS(status), text, false, nullptr));
    } catch (...) {
        LogCurrentException();
    }
    // The beep must precede the alert, which holds this function until it is dismissed.
    Utilities::BeepInBackground();
    Utilities::RunModalAlert(text, boost::none, boost::none);
}

bool security_alert(DomainError error, const char* message) {
    try {
        std::string text;
        // Stays absent for the errors that have no help anchor, and the alert is then given none.
        boost::optional<std::string> help;
        if (error == kDataReceivedUnprotectedError) {
            text = Localize(
                "The data received from the server was not secure. This could mean that the server, or "
                "your connection to it, has been compromised.",
                "Security warning message (check protection level on incoming data)");
            help = Localize("Messages:DataReceivedNotSecure", kHelpAnchorComment);
        } else if (error == kDataCannotBeProtectedError) {
            text = Localize("The data to be sent to the server could not be transmitted securely.",
                            "Security warning message");
        } else if (error == kPasswordInClearError) {
            text = Localize(
                "If you do not disconnect, your password will be sent over the network in the clear.",
                "Security warning message (warn when sending password insecurely)");
            help = Localize("Messages:PasswordInTheClear", kHelpAnchorComment);
        } else if (error == kPasswordInClearToSecureServerError) {
            text = Localize(
                "If you do not disconnect, your password will be sent over the network in the clear to "
                "a server that supports security.",
                "Security warning message (warn when sending password insecurely to secure server)");
            help = Localize("Messages:PasswordInTheClearSecure", kHelpAnchorComment);
        } else if (error == kServerCannotEncryptError) {
            text = Localize(
                "The server does not support encryption of all traffic.  If you do not disconnect, your "
                "file transfers will be sent over the network in the clear.  Your password, however, "
                "will be protected by encryption.",
                "Security warning message (server does not support encryption)");
        } else {
            // Any other error shows the caller's message if it is not empty, otherwise the
            // description of the error.
            char buffer[512];
            error_text(error, message, buffer, sizeof buffer);
            text = buffer;
        }
        // The user's attention, as the engine draws it without a window: a beep in the background.
        Utilities::BeepInBackground();
        // Only a press of Ignore goes on unprotected: Escape and a closed alert disconnect.
        return Utilities::RunModalConfirmAlert(
            text, boost::none, Localize("Disconnect", "Security alert: Disconnect button"),
            Localize("Ignore", "Security alert: Ignore button"), help, Utilities::ConfirmCancel::First);
    } catch (...) {
        LogCurrentException();
        // A question that could not be asked is not consent. If Localize throws, for example, no
        // alert appears and the caller is told to disconnect.
        return true;
    }
}
