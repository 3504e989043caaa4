// Askpass Relay: the program that ssh runs through SSH_ASKPASS with its question as the first
// argument. It hands the question to the main program that QUARN_PID names, waits for the answer
// and prints it, with no newline, as the only output; any failure is one line on standard error
// and status 255.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <syslog.h>

#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "askpass/RemoteMessageRecipientProxy.h"

int main(int argc, char** argv) {
    openlog("Askpass Relay", LOG_PID, LOG_USER);
    try {
        if (argc < 2)
            ThrowLogicError(std::logic_error("No SSH prompt argument received."));
        const std::string prompt(argv[1]);
        RemoteMessageRecipientProxy<SSHPromptHelperProxy> proxy;
        const SSHPromptMessage message(prompt);
        const std::string answer = proxy.Send(message);
        std::printf("%s", answer.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n",
                     Localize("An unknown error has occurred.", "Error window: unknown error text").c_str());
    }
    std::fflush(stderr);
    return -1;
}
