// The error alerts of the legacy engine and of the handlers: for a status with or without a
// message, for the exception being handled (modal, or as a sheet on a window), and the security
// warning that lets the user disconnect from a server whose connection is not protected as asked.
// The texts are those of ErrorDescription; the alerts are shown through Utilities/Alerts.
//
// Main thread only: the alerts run modally; a sheet returns at once.
#pragma once

#include "Utilities/Alerts.h"
#include "Utilities/DomainError.h"

// A modal alert for the Mac OS error {2, status}: with a message, that message alone; without
// one, the description of an OSError of the status; status 0 without a message shows nothing.
void error_alert(int status, const char* message);
// Inside a catch block only: logs the exception being handled and shows its description.
void exception_alert();
// Inside a catch block only: as exception_alert, as a sheet on the window when it can take one.
void exception_alert_for_window(Utilities::AlertWindowRef window);
// As error_alert with a message, and the error is also written to the backtrace log and beeps when
// the application is in the background.
void report_error_alert(int status, const char* message);
// True when the user chose to disconnect: pressed Disconnect, or Escape, or closed the alert; only
// Ignore goes on. Any failure while building or showing the alert is logged and counts as that
// choice.
bool security_alert(DomainError error, const char* message);
