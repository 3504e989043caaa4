#include "Application/Engine/ConnectionSetUp.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>

#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Protocols/ChallengePrompt.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Keychain.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

namespace {

template <size_t N> void CopyField(char (&field)[N], const std::string& text) {
    copy_cstring(field, text.c_str(), N);
}

// Trailing characters that are neither letters, digits nor punctuation come off the host name,
// from its end; its first character stays.
void TrimHostName(char* host) {
    size_t length = std::strlen(host);
    while (length > 1) {
        const unsigned char last = static_cast<unsigned char>(host[length - 1]);
        if (last < 128 && (std::isalnum(last) || std::ispunct(last)))
            break;
        host[--length] = 0;
    }
}

bool UsesTicketLogin(SecurityOptions::AuthenticationType type) {
    return type == SecurityOptions::auth_KerberosV4 || type == SecurityOptions::auth_GSSAPI;
}

class WindowChallengePrompt : public ChallengePrompt {
public:
    void Ask(long refcon, const std::string& challenge) override {
        TransferWindow* w = TransferWindowFromSerial(UInt32(refcon));
        if (!w)
            return;
        reset_prompt(w);
        get_user_attention(w);
        const PromptContinuations continuations = prompt_continuations(w);
        ask_challenge_response(w, challenge.c_str(), "", continuations.ok, continuations.cancel);
    }
    boost::optional<PromptReply> Answer(long refcon) override {
        TransferWindow* w = TransferWindowFromSerial(UInt32(refcon));
        if (!w || !w->ui_param.response.present)
            return boost::none;
        PromptReply reply{w->ui_param.error, w->ui_param.error ? "" : w->ui_param.response.text};
        std::memset(w->ui_param.response.text, 0, sizeof w->ui_param.response.text);
        return reply;
    }
};

} // namespace

void InstallChallengePrompt() {
    SetChallengePrompt(std::make_shared<WindowChallengePrompt>());
}

MissingPassword stored_login_password(const RemoteItemSpec& location, std::string* password) {
    OSStatus failure = noErr;
    const boost::optional<Utilities::KeychainItemRef> item = Utilities::KeychainItemRef::FindInternetPassword(
        location.GetHost(), location.GetUser(), "", location.GetPort(),
        location.GetProtocol().GetKeychainProtocol(), 0, &failure);
    // Without a Secret Service nothing can be stored, and a refusal is the user's own answer; any
    // other failure (one that did not answer in time among them) says nothing of what is stored.
    switch (failure) {
    case noErr:
    case Platform::errSecNotAvailable:
    case Platform::errSecUserCanceled:
    case Platform::errSecAuthFailed:
    case Platform::errSecOperationAuthDenied:
        break;
    default:
        return MissingPassword::Unknown;
    }
    if (!item || item->IsSuggestion())
        return MissingPassword::NotStored;
    try {
        refresh_keychain_item(item);
        const boost::optional<std::string> stored = item->GetPassword();
        if (!stored || stored->empty())
            return MissingPassword::NotStored;
        *password = *stored;
        return MissingPassword::No;
    } catch (...) {
        LogCurrentException();
        return MissingPassword::Unknown;
    }
}

MissingPassword password_missing_after_keyring(const RemoteItemSpec& location, std::string* password) {
    return location.IsAnonymous() ? MissingPassword::No : stored_login_password(location, password);
}

bool asks_password_first(MissingPassword missing, bool ssh) {
    return missing == MissingPassword::Unknown || (missing == MissingPassword::NotStored && !ssh);
}

OSStatus prepare_connection(TransferWindow* w, const RemoteItemSpec& server, std::string* password) {
    // A cut name would reach another server, or another user's login, a cut password would go out
    // as a wrong one and a cut folder would name another: what does not fit is refused, before
    // anything is changed.
    OSStatus refused = noErr;
    if (server.GetHost().size() >= sizeof w->connection.hostname ||
        server.GetUser().size() >= sizeof w->connection.user ||
        (password && password->size() >= sizeof w->connection.password))
        refused = kLoginFieldsTooLong;
    else if (server.GetPath().size() >= sizeof w->location.goto_path)
        refused = kRemotePathTooLongError.GetCode();
    if (refused) {
        if (password)
            std::fill(password->begin(), password->end(), '\0');
        return refused;
    }
    CopyField(w->connection.hostname, server.GetHost());
    TrimHostName(w->connection.hostname);
    w->connection.port = server.GetPort();
    CopyField(w->connection.user, server.GetUser());
    if (password) {
        std::memset(w->connection.password, 0, sizeof w->connection.password);
        CopyField(w->connection.password, *password);
        std::fill(password->begin(), password->end(), '\0');
    }
    w->connection.ssh_password_sent = false;
    CopyField(w->location.goto_path, server.GetPath());
    return create_protocol_object(w);
}

void start_connecting(TransferWindow* w, bool ask_password_first, const IProtocol& protocol) {
    if (!ask_password_first) {
        set_quarn_state(w, CONNECTING);
        return;
    }
    reset_prompt(w);
    const PromptContinuations continuations = prompt_continuations(w);
    ask_password(w, protocol, w->connection.hostname, w->connection.port, w->connection.user, "",
                 continuations.ok, continuations.cancel);
    set_quarn_state(w, CONNECTING_ASK_PASS_FIRST);
}

void do_connect_cont(TransferWindow* tw, ItemAccessSpecConstOptionalPtr spec, ConnectHandler on_connect,
                     ConnectCancelHandler on_cancel) {
    forget_new_connection_number(tw);
    if (!spec) {
        if (on_cancel)
            on_cancel();
        return;
    }
    const RemoteItemSpecPtr location = spec->GetLocation();
    const SessionOptions& options = spec->GetOptions();
    const SecurityOptionsPtr security = location->GetSecurityOptions();
    QUARN_ASSERT(tw);

    SetUploadFormat(tw, FormatCodeToCommand(DefaultBinaryUploadFormat.Get()));
    SetDownloadMode(tw, TransferMode::WithCode(UInt32(DefaultDownloadMode.Get())));

    const SecurityOptions::AuthenticationType type = security->GetAuthType();
    std::string password = location->GetPassword().value_or(std::string());
    const MissingPassword missing = password.empty() && !UsesTicketLogin(type)
                                        ? password_missing_after_keyring(*location, &password)
                                        : MissingPassword::No;
    if (UsesTicketLogin(type))
        std::fill(password.begin(), password.end(), '\0');
    const OSStatus status = [&] {
        UInt8 method = 0;
        UInt8 protect = 0;
        Deprecated::LegacyAuthForSecurityOptions(security, method, protect);
        tw->connection.auth_code = method;
        tw->connection.encrypt = protect;
        return prepare_connection(tw, *location, &password);
    }();
    std::fill(password.begin(), password.end(), '\0');
    if (status)
        ThrowOSError(OSError(status));
    tw->connection.gftp->set_redial_count(SInt32(options.GetRetries()));
    start_connecting(tw, asks_password_first(missing, type == SecurityOptions::auth_SSH),
                     location->GetProtocol());
    if (on_connect)
        on_connect(spec);
}

TransferWindowControllerBase::ConnectContinuation
make_connect_continuation(TransferWindow* w, ConnectHandler on_connect, ConnectCancelHandler on_cancel) {
    return [w, on_connect, on_cancel](const ItemAccessSpecPtr& spec) {
        do_connect_cont(w, spec, on_connect, on_cancel);
    };
}

ConnectCancelHandler new_connection_cancel_continuation(TransferWindow* w) {
    const UInt32 serial = w ? w->serial : 0;
    return [serial] {
        TransferWindow* window = TransferWindowFromSerial(serial);
        if (window && window->quarn_state == NOT_CONNECTED)
            CloseTransferWindowNow(window);
    };
}

void ask_password(TransferWindow* w, const IProtocol& protocol, const char* host, UInt16 port,
                  const char* user, const char* initial_password, SessionInterface::TextHandler ok,
                  SessionInterface::Handler cancel) {
    try {
        PasswordRequest request;
        request.location = boost::make_shared<RemoteItemSpec>(
            protocol, host, port, user, boost::none, "",
            Deprecated::SecurityOptionsForLegacyAuth(UInt8(w->connection.auth_code), w->connection.encrypt));
        request.initialText = initial_password ? initial_password : "";
        request.tryKeychain = false;
        request.allowKeychain = true;
        request.encrypted = w->connection.auth_code != 0;
        GetSessionInterface().AskForTransferWindowPassword(w, request, std::move(ok), std::move(cancel));
    } catch (...) {
        LogCurrentException();
    }
}

void ask_challenge_response(TransferWindow* w, const char* challenge, const char* initial_response,
                            SessionInterface::TextHandler ok, SessionInterface::Handler cancel) {
    char prompt[256] = {};
    try {
        const std::string format =
            Localize("Enter response to challenge \"%s\":", "Prompt for challenge response; %s is prompt");
        // The format is the strings table's, never the server's: the challenge is only its argument.
        std::snprintf(prompt, sizeof prompt, format.c_str(), challenge ? challenge : "");
    } catch (...) {
        LogCurrentException();
        prompt[0] = 0;
    }
    PasswordRequest request;
    request.prompt = std::string(prompt);
    request.initialText = initial_response ? initial_response : "";
    request.tryKeychain = false;
    request.allowKeychain = false;
    request.encrypted = false;
    GetSessionInterface().AskForTransferWindowPassword(w, request, std::move(ok), std::move(cancel));
}

boost::format format_with_int(const std::string& key, int n) {
    return LocalizedFormat(key, n);
}
