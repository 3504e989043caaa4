// The protocol engine's errors that the error texts and the security warnings single out.
#pragma once

#include "Utilities/DomainError.h"

constexpr DomainError kPasswordInClearError{2, -30023}; // the password would cross the network in the clear
constexpr DomainError kServerCannotEncryptError{2,
                                                -30024}; // the password is protected, the transfers are not
constexpr DomainError kPasswordInClearToSecureServerError{2, -30025};
constexpr DomainError kGSSAPIFailedError{2, -30102};
constexpr DomainError kDataReceivedUnprotectedError{2, -30103}; // not protected at the requested level
constexpr DomainError kDataCannotBeProtectedError{2, -30104};
