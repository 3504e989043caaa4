// The user's attention while the application may be in the background: the end-of-task
// notification that the preferences choose (NotifyOptions: 0 none, 1 a beep, 3 speech, 4 a sound;
// every other value none; NotifySound the sound of kind 4) and the attention drawn before the
// engine asks the user something.
//
// The beep goes through the windows' layer (SessionInterface::Beep). Speech and sounds go through
// the installed TaskNotificationBackend: by default the system's, which plays sounds with
// libcanberra (bound at run time from libcanberra.so.0, so that the program runs without it) and
// speaks by running speech-dispatcher's spd-say with an argument vector. Both play asynchronously
// and report nothing back; where there is no sound system, no spd-say or no audio device each one
// fails quietly and logs that once a process.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

struct TransferWindow;

// The application is not the one the user works in: the application shell sets it at launch,
// clears it when the application becomes active and sets it when it resigns. False until then.
extern bool app_in_background;

// Where speech and sounds go; tests install one that records the calls.
class TaskNotificationBackend {
public:
    enum class Playing {
        started,  // the sound plays (asynchronously)
        notFound, // there is no sound of that name (or no such file)
        failed,   // the sound system cannot play it (no library, no device): logged by the backend
    };

    virtual ~TaskNotificationBackend();

    // The sound of the freedesktop sound theme with that name ("complete", "bell").
    virtual Playing PlayThemeSound(const std::string& name) = 0;
    // The sound file at the path, read where it lies.
    virtual Playing PlaySoundFile(const std::string& path) = 0;
    // Starts speaking the text and returns.
    virtual void Speak(const std::string& text) = 0;
};

// Installs the backend of every later notification; null restores the system's.
void SetTaskNotificationBackend(std::shared_ptr<TaskNotificationBackend> backend);
TaskNotificationBackend& GetTaskNotificationBackend();

// Signals one task end: unless force is set, nothing while the application is active. Kind 1
// beeps; kind 3 speaks "Quarn task complete"; kind 4 plays soundName, a theme sound, else the
// file of that path, else writes "do_notif() sound file not found: %s\n" to the transcript (an
// empty name plays nothing); any other kind does nothing. With NotifyBlinkIcon the windows' layer
// is also asked for the user's attention (RequestUserAttention on no window), whatever the kind.
// Never throws.
void do_notif(int kind, const char* soundName, bool force);

// Called before the engine asks the user something on w (or on no window, null): in the
// background (app_in_background) a beep, unless the application has become active meanwhile;
// a window that is not the main window is shown and brought to the front with the application;
// then the windows' layer asks for the user's attention (RequestUserAttention). Never throws.
void get_user_attention(TransferWindow* w);
