// A droplet as the desktop starts it: the entry saved for this build's program (not the test's own),
// and the command a file manager runs for files dropped on it, from the entry's Exec line split as
// the desktop-entry format says (GLib's shell parsing), %k the entry's own path and %F the files.
// (GIO's own "gio launch" is no stand-in: it loads the entry as a key file and leaves %k empty.)
#pragma once

#include <glib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Documents/Droplets.h"
#include "Platform/DesktopEntries.h"
#include "tests/support/TestSupport.h"

// The droplet "Up" that the save makes in the folder, started by this build's program.
inline std::string DropletForThisBuild(const std::string& url, int format, bool quit,
                                       const std::string& folder) {
    const std::string path = create_droplet("Up", true, url, format, quit, folder);
    std::string text = TestSupport::ReadWholeFile(path);
    const size_t exec = text.find("\nExec=");
    const size_t end = text.find('\n', exec + 1);
    text.replace(exec + 1, end - exec - 1,
                 "Exec=" + Platform::DesktopExecArgument(std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn") +
                     " --droplet %k %F");
    std::string problem;
    EXPECT_TRUE(Platform::WriteDesktopEntry(path, text, &problem)) << problem;
    return path;
}

// The program and arguments a file manager runs for files dropped on the entry: its Exec value
// split as the format quotes it, %k the entry's path, %F the files (each an argument of its own),
// "%%" a "%".
inline std::vector<std::string> DropletExecCommand(const std::string& entry,
                                                   const std::vector<std::string>& files) {
    std::map<std::string, std::string> keys;
    std::string problem;
    EXPECT_TRUE(Platform::ReadDesktopEntryText(TestSupport::ReadWholeFile(entry), &keys, &problem))
        << problem;
    gchar** words = nullptr;
    GError* error = nullptr;
    std::vector<std::string> command;
    if (!g_shell_parse_argv(keys["Exec"].c_str(), nullptr, &words, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return command;
    }
    for (gchar** word = words; *word; ++word) {
        const std::string text = *word;
        if (text == "%k")
            command.push_back(entry);
        else if (text == "%F")
            command.insert(command.end(), files.begin(), files.end());
        else {
            std::string plain;
            for (size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%'))
                    plain += text[i];
            command.push_back(plain);
        }
    }
    g_strfreev(words);
    return command;
}

// The command as one line of the shell, each word quoted.
inline std::string ShellLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        gchar* quoted = g_shell_quote(word.c_str());
        line += (line.empty() ? "" : " ") + std::string(quoted);
        g_free(quoted);
    }
    return line;
}
