/*
 * Checks that an alias keeps finding a file-system item after it moves, and that aliases and
 * integers survive being written to a stream and read back. The helpers build stream fields by
 * hand and reduce an alias to its record bytes or its resolved path, so the tests compare plain
 * strings. The item tests work in temporary folders and make their aliases while the items still
 * exist, then move or remove the items and resolve again. Some tests lower the process-wide limit
 * on handle size to force a refusal and must put it back. The last part keeps an alias as a
 * preference value behind a storage that counts its writes.
 */
#include "Platform/SystemFolders.h"
#include "Utilities/Alias.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/MemoryManager.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preference.h"
#include "tests/Utilities/TestPreferences.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds a stream field independently of the writer under test: an 8-byte count, most significant
// byte first, then the bytes. For "42" the shift is 56 at i = 0 and 0 at i = 7, which gives seven
// zero bytes, a 2, then the two digits.
std::string Field(const std::string& bytes) {
    std::string field(8, '\0');
    for (int i = 0; i < 8; ++i)
        field[i] = char((uint64_t(bytes.size()) >> (8 * (7 - i))) & 0xFF);
    return field + bytes;
}

// Gives only the count of a field, so that a test can claim a length that differs from what really
// follows.
std::string Count(uint64_t count) {
    std::string field(8, '\0');
    for (int i = 0; i < 8; ++i)
        field[i] = char((count >> (8 * (7 - i))) & 0xFF);
    return field;
}

// The length comes from the handle because a record may hold zero bytes. A null alias gives an
// empty string, as there is no handle to dereference.
std::string Bytes(const Utilities::Alias& alias) {
    return alias.Get() ? std::string(*alias.Get(), GetHandleSize(alias.Get())) : std::string();
}

std::string NewFile(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    TestSupport::WriteWholeFile(path, "x");
    return path;
}

// An alias that does not resolve becomes "(none)", so a failed comparison prints a readable value
// instead of dereferencing an empty optional.
std::string ResolvedPath(const Utilities::Alias& alias) {
    boost::optional<Utilities::FileRef> target = alias.Resolve();
    return target ? target->GetPath() : "(none)";
}

} // namespace

TEST(Alias, EqualityIsResolvingToTheSameItem) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string a = NewFile(folder, "a");
    const std::string b = NewFile(folder, "b");
    const std::string gone = NewFile(folder, "gone");
    const Utilities::Alias toA(Utilities::FileRef(a, true));
    const Utilities::Alias alsoToA(Utilities::FileRef(a, true));
    const Utilities::Alias toB(Utilities::FileRef(b, true));
    // This alias has to be made before the unlink below, since making one to a removed item
    // throws.
    const Utilities::Alias toGone(Utilities::FileRef(gone, true));
    ASSERT_EQ(unlink(gone.c_str()), 0);

    EXPECT_TRUE(Utilities::Alias() == Utilities::Alias());
    EXPECT_FALSE(Utilities::Alias() != Utilities::Alias());
    EXPECT_FALSE(Utilities::Alias() == toA);
    EXPECT_TRUE(toA != Utilities::Alias());
    EXPECT_TRUE(toA == alsoToA);
    // The two handles differ, so the equality above cannot come from comparing handles; it has to
    // come from what they resolve to.
    EXPECT_NE(toA.Get(), alsoToA.Get());
    EXPECT_TRUE(toA != toB);
    EXPECT_TRUE(toGone == Utilities::Alias()) << "neither resolves";
    EXPECT_FALSE(toGone.Resolve());
    EXPECT_FALSE(Utilities::Alias().Resolve());
}

TEST(Alias, AMovedItemResolvesToItsNewPlace) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    ASSERT_EQ(mkdir((folder + "/Projects").c_str(), 0700), 0);
    const std::string file = NewFile(folder, "draft.txt");
    const Utilities::Alias toFolder(Utilities::FileRef(folder + "/Projects", true));
    const Utilities::Alias toFile(Utilities::FileRef(file, true));
    // The record is taken before the move, for the comparison at the end that shows resolving did
    // not rewrite it.
    const std::string recorded = Bytes(toFile);

    // The folder is renamed through FileRef and the file through the plain system call, so finding
    // the file cannot depend on the library having carried out the move.
    Utilities::FileRef(folder + "/Projects", true).Rename("Projects 2024");
    ASSERT_EQ(rename(file.c_str(), (folder + "/final.txt").c_str()), 0);

    EXPECT_EQ(ResolvedPath(toFolder), folder + "/Projects 2024");
    EXPECT_EQ(ResolvedPath(toFile), folder + "/final.txt");
    EXPECT_TRUE(*toFile.Resolve() == Utilities::FileRef(folder + "/final.txt", true));
    EXPECT_EQ(Bytes(toFile), recorded) << "resolution leaves the record alone";
}

TEST(Alias, ResolutionEndsAtTheTargetOfAnAliasFile) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string target = NewFile(folder, "target");
    ASSERT_EQ(symlink(target.c_str(), (folder + "/link").c_str()), 0);
    // With false the reference stays on the link itself. The name is asserted because the test
    // would prove nothing if the reference already stood on the target.
    const Utilities::FileRef link(folder + "/link", false);
    ASSERT_EQ(link.GetName(), "link");

    const Utilities::Alias alias(link);
    EXPECT_EQ(ResolvedPath(alias), target);
}

TEST(Alias, CreationAdoptionAndCopies) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string file = NewFile(folder, "f");
    // The reference is taken while the file exists and outlives it, so the failure comes from
    // making the alias and not from making the reference.
    const Utilities::FileRef ref(file, true);
    ASSERT_EQ(unlink(file.c_str()), 0);
    try {
        Utilities::Alias alias(ref);
        ADD_FAILURE() << "an alias to a removed item";
    } catch (const OSError& error) {
        EXPECT_EQ(error.GetNumber(), fnfErr);
    }

    try {
        // Adopting a handle requires a real one: null is a broken precondition, reported as a
        // logic_error and not as an OSError. Only part of the message is matched, so text around
        // it may change.
        Utilities::Alias alias{AliasHandle(nullptr)};
        ADD_FAILURE() << "a null handle was adopted";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what())
                      .find("Assertion (Get()) failed in \"Utilities/Alias\", function "
                            "\"Utilities::Alias::Alias(AliasHandle)\""),
                  std::string::npos)
            << error.what();
    }

    // A copy owns a separate handle with equal bytes, while copying a null alias gives null again
    // without an allocation to compare.
    const Utilities::Alias original(Utilities::FileRef(NewFile(folder, "g"), true));
    Utilities::Alias copy(original);
    EXPECT_NE(copy.Get(), original.Get());
    EXPECT_EQ(Bytes(copy), Bytes(original));
    EXPECT_EQ(Utilities::Alias(Utilities::Alias()).Get(), nullptr);

    copy = Utilities::Alias();
    EXPECT_EQ(copy.Get(), nullptr);
    copy = original;
    EXPECT_EQ(Bytes(copy), Bytes(original));
    // Assigning an alias to itself must keep its record; an assignment that released the old
    // handle before copying would have nothing left to copy.
    const Utilities::Alias& self = copy;
    copy = self;
    EXPECT_EQ(Bytes(copy), Bytes(original));

    // A copy that cannot be had leaves the target as it was.
    const Size largest = Platform::SetLargestHandleSize(GetHandleSize(original.Get()) - 1);
    // The limit now lies one byte below the size of the original's record, so the copy cannot be
    // allocated. The target starts out null and must still be null after the throw.
    Utilities::Alias target;
    EXPECT_THROW(target = original, OSError);
    EXPECT_EQ(target.Get(), nullptr);
    // The limit outlives this test, so the earlier value goes back. The checks above are EXPECTs,
    // which carry on after a failure and so still reach this line.
    Platform::SetLargestHandleSize(largest);
}

TEST(Alias, OfASystemFolder) {
    const Utilities::Alias home(kUserDomain, kCurrentUserFolderType, false);
    EXPECT_EQ(ResolvedPath(home), Utilities::FileRef(TestSupport::TestHome(), true).GetPath());
    // A folder that cannot be had in this domain gives a null alias here, not an exception.
    EXPECT_EQ(Utilities::Alias(kSystemDomain, kDocumentsFolderType, false).Get(), nullptr);
}

TEST(AliasStream, IntegerFields) {
    std::ostringstream out;
    WriteStreamInt(out, 42);
    // The literal is split because "\242" would be read as a single octal escape. The length of 10
    // is passed because the string would otherwise end at its first zero byte.
    EXPECT_EQ(out.str(), std::string("\0\0\0\0\0\0\0\2"
                                     "42",
                                     10));
    // The smallest value is written as a subtraction because 2147483648 does not fit in an int, so
    // its negation would not have type int.
    for (SInt32 value : {0, -5, 2147483647, int(-2147483647 - 1)}) {
        std::ostringstream one;
        WriteStreamInt(one, value);
        EXPECT_EQ(one.str(), Field(std::to_string(value)));
    }

    struct Good {
        std::string text;
        UInt32 value;
    };
    for (const Good& c : std::vector<Good>{{"0", 0}, {"42", 42}, {"4294967295", 4294967295u}}) {
        std::istringstream in(Field(c.text) + "rest");
        EXPECT_EQ(ReadStreamUnsigned(in), c.value) << c.text;
        // The read must stop right after the field: for "42" that is position 8 + 2 = 10, with
        // "rest" still unread.
        EXPECT_EQ(in.tellg(), std::streamoff(8 + c.text.size())) << c.text;
    }
    // The text has to be digits alone and fit in 32 bits: signs, spaces and trailing letters are
    // refused, and 4294967296 is one more than the largest value accepted above.
    for (const char* text : {"12a", "", "-1", "+1", " 1", "1 ", "4294967296", "99999999999999999999"}) {
        std::istringstream in(Field(text));
        EXPECT_THROW(ReadStreamUnsigned(in), boost::bad_lexical_cast) << '"' << text << '"';
    }
}

TEST(AliasStream, HostileCountsAreRefusedWithoutReading) {
    // For the count of 21 there are 64 bytes available, so the refusal comes from the count itself
    // and not from a stream that runs out.
    for (uint64_t count : {uint64_t(21), uint64_t(1) << 40, ~uint64_t(0)}) {
        std::istringstream in(Count(count) + std::string(64, '7'));
        EXPECT_THROW(ReadStreamUnsigned(in), boost::bad_lexical_cast) << count;
        EXPECT_TRUE(in.fail());
        // tellg answers -1 on a failed stream, so the state is cleared before the position is
        // checked.
        in.clear();
        EXPECT_EQ(in.tellg(), 8) << "the field's bytes are not read";
    }

    // An alias size beyond any record: refused before a handle is made.
    const Size largest = Platform::SetLargestHandleSize(Platform::kAliasRecordMaxSize);
    // 65537 is one byte over the size accepted below. With 70000 bytes following, a reader that
    // did not check the size could have filled that record.
    for (const std::string size : {"65537", "4294967295"}) {
        std::istringstream in(Field(size) + std::string(70000, 'r'));
        const Utilities::Alias alias = ReadStreamAlias(in);
        EXPECT_EQ(alias.Get(), nullptr) << size;
        EXPECT_TRUE(in.fail()) << size;
        in.clear();
        EXPECT_EQ(in.tellg(), std::streamoff(8 + size.size())) << size;
    }
    // Exactly 65536 bytes are accepted, and the stream stays good because the read asks for no
    // more than is there.
    std::istringstream atTheLimit(Field("65536") + std::string(65536, 'r'));
    const Utilities::Alias largestRecord = ReadStreamAlias(atTheLimit);
    EXPECT_TRUE(atTheLimit.good());
    EXPECT_EQ(GetHandleSize(largestRecord.Get()), 65536);
    EXPECT_FALSE(largestRecord.Resolve()) << "the bytes are no record";
    Platform::SetLargestHandleSize(largest);
}

TEST(AliasStream, AStreamThatEndsEarlyIsFailedAndYieldsNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        bool integerEndsEarly; // else only the record that follows it
    };
    // In the third case nine bytes are left: a count of 2 and a single digit. In the last the size
    // reads well as 10, but only 4 bytes of the record follow.
    const std::vector<Case> cases{
        {"no bytes", "", true},
        {"part of a count", std::string("\0\0\0", 3), true},
        {"part of the size's text", Field("42").substr(0, 9), true},
        {"part of the record", Field("10") + "abcd", false},
    };
    for (const Case& c : cases) {
        // The case with a cut record is skipped here because its integer is complete and would be
        // read as 10.
        if (c.integerEndsEarly) {
            std::istringstream number(c.bytes);
            EXPECT_EQ(ReadStreamUnsigned(number), 0u) << c.what;
            EXPECT_TRUE(number.fail()) << c.what;
        }
        std::istringstream alias(c.bytes);
        EXPECT_EQ(ReadStreamAlias(alias).Get(), nullptr) << c.what;
        EXPECT_TRUE(alias.fail()) << c.what;
    }
}

TEST(AliasStream, AliasesTravelInTheStreamForm) {
    // A size of 0 stands for the null alias. The field is 8 + 1 = 9 bytes, so the position below
    // shows that nothing of "next" was taken.
    std::istringstream null(Field("0") + "next");
    EXPECT_EQ(ReadStreamAlias(null).Get(), nullptr);
    EXPECT_TRUE(null.good());
    EXPECT_EQ(null.tellg(), 9);

    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const Utilities::Alias alias(Utilities::FileRef(NewFile(folder, "kept"), true));
    std::ostringstream out;
    WriteStreamAlias(out, alias);
    WriteStreamAlias(out, Utilities::Alias());
    WriteStreamInt(out, 7);
    const std::string size = std::to_string(GetHandleSize(alias.Get()));
    // The fields follow one another with no separator, so a reader must take them in the order
    // they were written.
    EXPECT_EQ(out.str(), Field(size) + Bytes(alias) + Field("0") + Field("7"));

    std::istringstream in(out.str());
    const Utilities::Alias first = ReadStreamAlias(in);
    const Utilities::Alias second = ReadStreamAlias(in);
    EXPECT_EQ(ReadStreamUnsigned(in), 7u);
    EXPECT_EQ(Bytes(first), Bytes(alias));
    EXPECT_TRUE(first == alias);
    EXPECT_EQ(second.Get(), nullptr);
    // Everything has been read, yet the stream is still good, since no read went past the end.
    EXPECT_TRUE(in.good());
}

namespace {

// Kept outside the storage so that the test can look at it after the storage has been handed to
// the preference.
struct AliasStorageState {
    boost::optional<Utilities::Alias> value;
    int writes = 0;
};

// Holds nothing until the first Write, which makes the preference fall back to its default. The
// methods are const yet can change the state, because they reach it through the shared pointer.
class AliasTestStorage : public PreferenceStoragePolicy<Utilities::Alias> {
public:
    explicit AliasTestStorage(std::shared_ptr<AliasStorageState> state) : mState(std::move(state)) {}

    boost::optional<Utilities::Alias> Read() const override { return mState->value; }
    void Write(const Utilities::Alias& value) const override {
        ++mState->writes;
        mState->value = value;
    }
    bool CanWrite() const override { return true; }

private:
    std::shared_ptr<AliasStorageState> mState;
};

} // namespace

TEST(Alias, IsTheValueOfAPreference) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    ASSERT_EQ(mkdir((folder + "/Downloads").c_str(), 0700), 0);
    const Utilities::FileRef downloads(folder + "/Downloads", true);

    auto state = std::make_shared<AliasStorageState>();
    auto& preference = MakePreference<Utilities::Alias>(AliasTestStorage(state), Utilities::Alias(),
                                                        boost::bind(AnyValue), false);
    EXPECT_EQ(preference.Get().Get(), nullptr) << "the default";

    preference.Set(Utilities::Alias(downloads));
    EXPECT_EQ(ResolvedPath(preference.Get()), downloads.GetPath());
    ASSERT_TRUE(state->value);
    // Set wrote the value at once, without waiting for SaveAll.
    EXPECT_EQ(state->writes, 1);
    EXPECT_TRUE(*state->value == Utilities::Alias(downloads));

    // Another record of the same folder is the same value: nothing to save.
    preference.Set(Utilities::Alias(downloads));
    PreferenceBase::SaveAll();
    EXPECT_EQ(state->writes, 1);

    // Nothing is set after the rename, so the new path can only come from resolving the alias the
    // preference already holds.
    downloads.GetParent().FindChild("Downloads")->Rename("Incoming");
    EXPECT_EQ(ResolvedPath(preference.Get()), folder + "/Incoming");
}
