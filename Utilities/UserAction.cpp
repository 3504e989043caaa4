#include "Utilities/UserAction.h"

#include <mutex>

#include "Utilities/Localize.h"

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
