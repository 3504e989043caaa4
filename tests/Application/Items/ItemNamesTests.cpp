// A name typed for one item holds none of its server's separators of folders: "/" on every
// server, and "\" on the Windows types too; a path keeps both, and no name or path holds a line
// break or a NUL.
#include <string>

#include <gtest/gtest.h>

#include "Application/Items/ItemNames.h"
#include "Utilities/ServerTypes.h"

namespace {

bool BackslashSeparates(ServerType type) {
    return type == ServerType::WFTPD || type == ServerType::WindowsNT || type == ServerType::WindowsCE;
}

TEST(ItemNames, ATypedNameHoldsNoneOfItsServersSeparators) {
    const struct {
        std::string name;
        bool slash;     // holds "/"
        bool backslash; // holds "\"
        bool lineBreak; // holds CR, LF or NUL
    } names[] = {
        {"plain.txt", false, false, false},
        {"inner/moved.txt", true, false, false},
        {"inner\\moved.txt", false, true, false},
        {"\\at-the-root", false, true, false},
        {"trailing\\", false, true, false},
        {"..\\moved.txt", false, true, false},
        {"a\\b/c", true, true, false},
        {std::string("a\nb"), false, false, true},
        {std::string("a\\b\r"), false, true, true},
    };
    for (SInt32 code = -1; code <= 20; ++code) {
        const ServerType type = ServerType(code);
        const bool windows = BackslashSeparates(type);
        for (const auto& n : names) {
            SCOPED_TRACE(testing::Message() << "type " << code << ", " << n.name);
            const bool typedTaken = !n.lineBreak && !n.slash && !(windows && n.backslash);
            EXPECT_EQ(NameIsSendable(n.name, NameUse::kTypedName, type), typedTaken);
            EXPECT_EQ(NameIsSendable(n.name, NameUse::kPath, type), !n.lineBreak);
            const boost::optional<NameRefusal> refusal = TypedNameRefusal(n.name, type);
            ASSERT_EQ(bool(refusal), !typedTaken);
            if (!refusal)
                continue;
            // Each refusal names what the name holds.
            const std::string expected = n.lineBreak
                                             ? "A name cannot contain a line break or a NUL character."
                                         : n.slash ? "A name cannot contain \"/\"."
                                                   : "A name cannot contain \"\\\" on this server.";
            EXPECT_EQ(refusal->message, expected);
            EXPECT_FALSE(refusal->explanation.empty());
        }
    }
}

} // namespace
