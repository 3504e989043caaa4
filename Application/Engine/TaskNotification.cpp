#include "Application/Engine/TaskNotification.h"

#include <cstdint>
#include <unistd.h>

#include <glib.h>

#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/GLibPointers.h"
#include "Platform/SystemLog.h"
#include "Utilities/Alerts.h"
#include "Utilities/Bundle.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

bool app_in_background = false;

TaskNotificationBackend::~TaskNotificationBackend() = default;

namespace {

// What a failing sound system says once a process: after that every notification would say the same.
void LogOnce(bool& logged, const std::string& text) {
    if (logged)
        return;
    logged = true;
    Platform::SystemLogHandle("com.ostrel.quarn", "notification").Write(Platform::SystemLogType::Error, text);
}

// libcanberra, bound at the first sound.
struct ca_context;
struct ca_proplist;
typedef void (*ca_finish_callback_t)(ca_context*, uint32_t, int, void*);
enum : int { CA_SUCCESS = 0, CA_ERROR_NOTFOUND = -9 };

const char* const kCanberra = "org.freedesktop.libcanberra";
Utilities::BundleFunction<int(ca_context**)> sContextCreate(kCanberra, "ca_context_create");
Utilities::BundleFunction<int(ca_context*)> sContextDestroy(kCanberra, "ca_context_destroy");
Utilities::BundleFunction<int(ca_proplist**)> sProplistCreate(kCanberra, "ca_proplist_create");
Utilities::BundleFunction<int(ca_proplist*)> sProplistDestroy(kCanberra, "ca_proplist_destroy");
Utilities::BundleFunction<int(ca_proplist*, const char*, const char*)> sProplistSets(kCanberra,
                                                                                     "ca_proplist_sets");
Utilities::BundleFunction<int(ca_context*, uint32_t, ca_proplist*, ca_finish_callback_t, void*)>
    sContextPlayFull(kCanberra, "ca_context_play_full");
Utilities::BundleFunction<const char*(int)> sStrError(kCanberra, "ca_strerror");

class SystemNotificationBackend : public TaskNotificationBackend {
public:
    SystemNotificationBackend() = default;
    SystemNotificationBackend(const SystemNotificationBackend&) = delete;
    SystemNotificationBackend& operator=(const SystemNotificationBackend&) = delete;
    // The context lives as long as the backend: a sound still playing is cut off with it.
    ~SystemNotificationBackend() override {
        if (mContext && sContextDestroy.IsAvailable())
            sContextDestroy(mContext);
    }
    Playing PlayThemeSound(const std::string& name) override { return Play("event.id", name); }
    Playing PlaySoundFile(const std::string& path) override {
        if (access(path.c_str(), R_OK) != 0)
            return Playing::notFound;
        return Play("media.filename", path);
    }
    void Speak(const std::string& text) override {
        // An argument vector, never a shell; "--" ends the options, so that no text is read as one.
        std::string program = "spd-say";
        std::string endOfOptions = "--";
        std::string spoken = text;
        gchar* argv[] = {&program[0], &endOfOptions[0], &spoken[0], nullptr};
        GError* error = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
        if (!g_spawn_async(
                nullptr, argv, nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, &error)) {
            const Platform::GErrorPtr owner(error);
            LogOnce(mSpeechLogged, std::string("Task-complete speech is not spoken: cannot run spd-say: ") +
                                       (owner ? owner->message : "unknown error"));
        }
    }

private:
    ca_context* Context() {
        if (mContext || mContextFailed)
            return mContext;
        if (!sContextCreate.IsAvailable() || !sProplistCreate.IsAvailable() ||
            !sProplistDestroy.IsAvailable() || !sProplistSets.IsAvailable() ||
            !sContextPlayFull.IsAvailable() || !sStrError.IsAvailable()) {
            mContextFailed = true;
            LogOnce(mSoundLogged, "Task-complete sounds are not played: libcanberra.so.0 is not available");
            return nullptr;
        }
        // Kept for the process: sounds go on playing after the call that started them.
        if (const int code = sContextCreate(&mContext)) {
            mContextFailed = true;
            mContext = nullptr;
            LogOnce(mSoundLogged, std::string("Task-complete sounds are not played: ") + sStrError(code));
        }
        return mContext;
    }

    Playing Play(const char* key, const std::string& value) {
        ca_context* context = Context();
        if (!context)
            return Playing::failed;
        ca_proplist* properties = nullptr;
        if (const int code = sProplistCreate(&properties)) {
            LogOnce(mSoundLogged, std::string("Task-complete sound not played: ") + sStrError(code));
            return Playing::failed;
        }
        int code = sProplistSets(properties, key, value.c_str());
        if (code == CA_SUCCESS)
            code = sProplistSets(properties, "event.description", "Quarn task complete");
        if (code == CA_SUCCESS)
            code = sContextPlayFull(context, 0, properties, nullptr, nullptr);
        sProplistDestroy(properties);
        if (code == CA_SUCCESS)
            return Playing::started;
        if (code == CA_ERROR_NOTFOUND)
            return Playing::notFound;
        LogOnce(mSoundLogged, std::string("Task-complete sound not played: ") + sStrError(code));
        return Playing::failed;
    }

    ca_context* mContext = nullptr;
    bool mContextFailed = false;
    bool mSoundLogged = false;
    bool mSpeechLogged = false;
};

std::shared_ptr<TaskNotificationBackend>& InstalledBackend() {
    static std::shared_ptr<TaskNotificationBackend> backend = std::make_shared<SystemNotificationBackend>();
    return backend;
}

void PlayNotifySound(const std::string& name) {
    TaskNotificationBackend& backend = GetTaskNotificationBackend();
    TaskNotificationBackend::Playing playing = backend.PlayThemeSound(name);
    if (playing == TaskNotificationBackend::Playing::notFound)
        playing = backend.PlaySoundFile(name);
    if (playing == TaskNotificationBackend::Playing::notFound)
        tprintf("do_notif() sound file not found: %s\n", name.c_str());
}

} // namespace

void SetTaskNotificationBackend(std::shared_ptr<TaskNotificationBackend> backend) {
    InstalledBackend() = backend ? std::move(backend) : std::make_shared<SystemNotificationBackend>();
}

TaskNotificationBackend& GetTaskNotificationBackend() {
    return *InstalledBackend();
}

void do_notif(int kind, const char* soundName, bool force) {
    try {
        if (!force && Utilities::GetAlertPresenter().ApplicationIsActive())
            return;
        // The window list marks the application as wanting attention (the desktop's urgency hint).
        if (NotifyBlinkIcon.Get())
            GetSessionInterface().RequestUserAttention(nullptr);
        switch (kind) {
        case 1:
            GetSessionInterface().Beep();
            break;
        case 3:
            GetTaskNotificationBackend().Speak(
                Localize("Quarn task complete", "Spoken at the end of a task"));
            break;
        case 4:
            if (soundName && *soundName)
                PlayNotifySound(soundName);
            break;
        default:
            break;
        }
    } catch (...) {
        LogCurrentException();
    }
}

void get_user_attention(TransferWindow* w) {
    try {
        if (app_in_background)
            do_notif(1, NotifySound.Get().c_str(), false);
        if (w && w->mAnnex && !TransferWindowIsMain(w))
            BringTransferWindowToFront(w->mAnnex);
        GetSessionInterface().RequestUserAttention(w);
    } catch (...) {
        LogCurrentException();
    }
}
