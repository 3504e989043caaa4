/*
 * Ends a connection attempt from outside its poll step; a call in a state that is not a connecting
 * one is logged through an assertion whose exception is caught here, so the window still gets its
 * error and its failed state.
 */
#include "Application/ConnectionErrors.h"

#include <cstdio>

#include <boost/current_function.hpp>

#include "Application/QuarnState.h"
#include "Application/SessionStates.h"
#include "Application/TransferWindow.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"

void do_poll_connect_error(TransferWindow* w, const DomainError& error) {
    switch (w->quarn_state) {
    case CONNECTING:
    case CONNECTING_CONTINUED:
    case GETTING_INFO:
    case CONNECTING_ASK_SECURE_PASS:
    case CONNECTING_ASK_PASS:
    case CONNECTING_ASK_PASS_FIRST:
    case CONNECTING_ASK_SSL_CERT_ERROR:
        break;
    default:
        // Reported and logged; the attempt still ends.
        try {
            Assert("connecting state", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        } catch (...) {
            LogCurrentException();
        }
        break;
    }
    if (w->gftp) {
        const char* text = w->gftp->ftp_reply_text();
        if (text && *text)
            std::fputs(text, stderr);
    }
    // Stored before the state changes, so that the error is in place for whatever acts on
    // CONNECTING_FAILED.
    w->last_error = error;
    set_quarn_state(w, CONNECTING_FAILED);
}
