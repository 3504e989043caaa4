/*
 * Checks the functions that keep a window's transfer settings in its record, using plain local
 * records with no table or window behind them. The upload format test also watches the transcript,
 * because the setter complains there about a code that is no format command and stores it all the
 * same.
 */
#include "Application/TransferWindows/TransferWindowSettings.h"

#include <string>

#include <gtest/gtest.h>

#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Transcript.h"

namespace {

// What the transcript received while write ran.
template <class Write> std::string TranscriptOf(const Write& write) {
    // The transcript keeps earlier text, so the part past the old length is what write added; this
    // relies on write only appending.
    const std::string before = GetTranscriptWindow().Text();
    write();
    return GetTranscriptWindow().Text().substr(before.size());
}

TEST(TransferWindowSettings, TheUploadFormatIsStoredEvenWhenItIsNoFormatCommand) {
    struct Case {
        OSType command;
        const char* transcript;
    };
    // "fbin" differs from "fBIN" in case alone and is refused; its bytes 66 62 69 6e form the
    // number in the message.
    const Case cases[] = {
        {MakeFourCharCode("fAPS"), ""},
        {MakeFourCharCode("fAUT"), ""},
        {MakeFourCharCode("fBIN"), ""},
        {MakeFourCharCode("fGZP"), ""},
        {MakeFourCharCode("fHQX"), ""},
        {MakeFourCharCode("fMBN"), ""},
        {MakeFourCharCode("fSTX"), ""},
        {MakeFourCharCode("fTRG"), ""},
        {MakeFourCharCode("fTXT"), ""},
        {MakeFourCharCode("fZIP"), ""},
        {MakeFourCharCode("fbin"), "SetUploadFormat(): not IsValidFormatCommand(0x6662696e)\r"},
        {MakeFourCharCode("TEXT"), "SetUploadFormat(): not IsValidFormatCommand(0x54455854)\r"},
        {0, "SetUploadFormat(): not IsValidFormatCommand(0x0)\r"},
    };
    TransferWindow w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // An empty expected transcript doubles as the mark of a valid command.
        EXPECT_EQ(IsValidFormatCommand(c.command), *c.transcript == 0);
        EXPECT_EQ(TranscriptOf([&] { SetUploadFormat(&w, c.command); }), c.transcript);
        EXPECT_EQ(GetUploadFormat(&w), c.command);
        EXPECT_EQ(w.upload_format, c.command);
    }
}

TEST(TransferWindowSettings, TheDownloadModeIsACopyAndPollAgainClears) {
    TransferWindow w;
    SetDownloadMode(&w, TransferMode::Text);
    EXPECT_EQ(GetDownloadMode(&w), TransferMode::Text);
    EXPECT_EQ(GetDownloadMode(&w).GetCode(), TransferMode::Text.GetCode());
    SetDownloadMode(&w, TransferMode::Binary);
    EXPECT_EQ(GetDownloadMode(&w), TransferMode::Binary);

    // Set first, so that the clearing has something to change.
    w.poll_again = 1;
    ClearPollAgain(&w);
    EXPECT_EQ(w.poll_again, 0);
}

} // namespace
