// What the user is doing, as the first half of an error's sentence ("<what the user is doing>
// because <what went wrong>."): one current action, changed for a scope on the main thread.
#pragma once

#include <string>

class UserAction {
public:
    explicit UserAction(const std::string& text) : mText(text) {}
    const std::string& Text() const { return mText; }

private:
    std::string mText;
};

// "The action could not be completed".
UserAction DefaultUserAction();
// A copy of the current user action. Any thread; only the main thread changes it.
UserAction GetCurrentUserAction();

// Copies the current user action into action, reusing its storage (main thread).
void CopyCurrentUserAction(UserAction& action);
// Whether action is the current user action (main thread).
bool IsCurrentUserAction(const UserAction& action);

// Makes a user action current for a scope; scopes nest and end in reverse order on their thread.
class UserActionScope {
public:
    explicit UserActionScope(const UserAction& action);
    ~UserActionScope();
    UserActionScope(const UserActionScope&) = delete;
    UserActionScope& operator=(const UserActionScope&) = delete;

private:
    UserAction mSaved;
};
