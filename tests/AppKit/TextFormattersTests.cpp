#include <memory>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/TextFormatters.h"

namespace {

using namespace AppKit;

QString Text(const char16_t* text) {
    return QString::fromUtf16(text);
}

void Paste(QLineEdit& field, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
}

TEST(TextFormatters, ForbiddenCharactersVanishAsTheyArePasted) {
    const OSTForbiddenCharactersFormatter plain;
    const OSTNoMarksFormatter noMarks;
    const OSTAlphaNumericFormatter alphaNumeric;
    const OSTPrintableASCIIFormatter printable;
    const OSTNoNewlinesFormatter noNewlines;
    const struct {
        const char* name;
        const OSTForbiddenCharactersFormatter& formatter;
        QString pasted;
        QString shown;
    } cases[] = {
        {"no marks: an accented letter keeps its base", noMarks, Text(u"caf\u00e9"), "cafe"},
        {"no marks: two lines joined", noMarks, "one\ntwo\r\nthree", "onetwothree"},
        {"no marks: next line", noMarks, Text(u"a\u0085b"), "ab"},
        {"alphanumeric: letters and digits in order", alphaNumeric, "ab-12 cd", "ab12cd"},
        {"alphanumeric: u with diaeresis", alphaNumeric, Text(u"m\u00fcnchen"), "munchen"},
        {"printable ASCII: tab and accent out", printable, Text(u"a\tb\u00e9~"), "abe~"},
        {"printable ASCII: beyond the basic plane", printable, Text(u"x\U0001F600y"), "xy"},
        {"no newlines: other controls stay", noNewlines, "a\tb\nc", "a\tbc"},
    };
    for (const auto& c : cases) {
        QLineEdit field;
        field.setValidator(&c.formatter);
        field.setText("");
        Paste(field, c.pasted);
        EXPECT_EQ(field.text(), c.shown) << c.name;
        EXPECT_EQ(field.cursorPosition(), c.shown.size()) << c.name;
        field.setValidator(nullptr);
    }
}

TEST(TextFormatters, AllowedTextStaysAsTypedAndTheValueIsDecomposed) {
    const OSTForbiddenCharactersFormatter plain;
    const OSTNoMarksFormatter noMarks;
    const QString precomposed = Text(u"\u00e9t\u00e9");
    const QString decomposed = Text(u"e\u0301te\u0301");

    QLineEdit field;
    field.setValidator(&plain);
    Paste(field, precomposed);
    EXPECT_EQ(field.text(), precomposed);
    EXPECT_TRUE(plain.HasNoForbiddenCharacters(precomposed));
    EXPECT_EQ(plain.ObjectValueForString(field.text()), decomposed);

    EXPECT_FALSE(noMarks.HasNoForbiddenCharacters(precomposed));
    EXPECT_EQ(noMarks.StripForbiddenCharacters(precomposed), "ete");
    EXPECT_EQ(noMarks.ObjectValueForString("plain"), "plain");
}

TEST(TextFormatters, TheCursorKeepsItsPlaceAmongTheCharactersThatStay) {
    const OSTAlphaNumericFormatter alphaNumeric;
    QLineEdit field;
    field.setValidator(&alphaNumeric);
    field.setText("abcd");
    field.setCursorPosition(2);
    Paste(field, "1 - 2");
    EXPECT_EQ(field.text(), "ab12cd");
    EXPECT_EQ(field.cursorPosition(), 4);
    QTest::keyClick(&field, Qt::Key_Space);
    EXPECT_EQ(field.text(), "ab12cd");
    QTest::keyClick(&field, Qt::Key_X);
    EXPECT_EQ(field.text(), "ab12xcd");
}

TEST(TextFormatters, DigitFieldsKeepTheirLength) {
    QLineEdit field;
    auto* digits = new OSTDigitFormatter(&field);
    digits->SetMaxLength(5);
    QTest::keyClicks(&field, "123456");
    EXPECT_EQ(field.text(), "12345");
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "1234");
    Paste(field, "99");
    EXPECT_EQ(field.text(), "1234");
    Paste(field, "9");
    EXPECT_EQ(field.text(), "12349");

    // Typing over a selection inserts at its start.
    field.setSelection(1, 3);
    QTest::keyClick(&field, Qt::Key_A);
    EXPECT_EQ(field.text(), "12349");
    QTest::keyClick(&field, Qt::Key_7);
    EXPECT_EQ(field.text(), "179");
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_EQ(field.text(), "79");
}

TEST(TextFormatters, DigitEdits) {
    const struct {
        const char* name;
        QString proposed;
        int proposedStart;
        int originalStart;
        int maxLength;
        bool allowWhitespaceAndHyphens;
        bool valid;
    } cases[] = {
        {"a digit", "123", 3, 2, 5, false, true},
        {"a sixth character", "123456", 6, 5, 5, false, false},
        {"a letter", "12a", 3, 2, 5, false, false},
        {"a deletion", "12", 2, 3, 5, false, true},
        {"a deletion keeps what was there", "1a", 1, 1, 5, false, true},
        {"a space not allowed", "12 3", 4, 2, 9, false, false},
        {"space and hyphen allowed", "12 3-4", 6, 0, 9, true, true},
        {"a tab allowed as white space", "1\t2", 3, 0, 9, true, true},
        {"a letter with white space allowed", "1 a", 3, 0, 9, true, false},
        {"other decimal digits", Text(u"\u0661\u0662"), 2, 0, 9, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DigitEditIsValid(c.proposed, c.proposedStart, c.originalStart, c.maxLength,
                                   c.allowWhitespaceAndHyphens),
                  c.valid)
            << c.name;

    QLineEdit field;
    auto* digits = new OSTDigitFormatter(&field);
    QTest::keyClicks(&field, "1 2");
    EXPECT_EQ(field.text(), "12");
    digits->SetAllowWhitespaceAndHyphens(true);
    QTest::keyClicks(&field, " 3-4");
    EXPECT_EQ(field.text(), "12 3-4");
}

TEST(TextFormatters, ADigitFieldShowsStringsOnly) {
    EXPECT_EQ(OSTDigitFormatter::StringForObjectValue(QVariant(QString("21"))).value_or("(none)"), "21");
    EXPECT_FALSE(OSTDigitFormatter::StringForObjectValue(QVariant(21)));
}

} // namespace

namespace {

TEST(TextFormatters, TextForHTMLAndXML) {
    struct Case {
        QString text;
        QString html;
        QString xml;
    };
    const Case cases[] = {
        {"a < b & c", "a &lt; b &amp; c", "a < b & c"},
        {"say \"hi\" it's", "say &quot;hi&quot; it's", "say \"hi\" it's"},
        // An entity is escaped again.
        {"&amp;", "&amp;amp;", "&amp;"},
        // Tab, line feed and carriage return become spaces; the bell goes.
        {"a\tb\nc\rd\ae", "a\tb\nc\rd\ae", "a b c de"},
        {QString::fromUtf8("zero\u200Bwidth"), QString::fromUtf8("zero\u200Bwidth"), "zerowidth"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AppKit::EscapedHTMLString(c.text), c.html);
        EXPECT_EQ(AppKit::SafeXMLString(c.text), c.xml);
    }
    EXPECT_EQ(AppKit::SafeXMLString("a\tb\nc\rd\ae").size(), QString("a\tb\nc\rd\ae").size() - 1);
}

TEST(TextFormatters, ReplacingEveryOccurrence) {
    struct Case {
        QString text;
        QString target;
        QString replacement;
        QString result;
        int count;
    };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba", 1},
        {"", "aa", "b", "", 0},
        {"Aa aa", "aa", "x", "Aa x", 1},
        // The replacement is not searched again.
        {"ab", "a", "aa", "aab", 1},
        {"abc", "", "x", "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.target.toStdString());
        QString text = c.text;
        EXPECT_EQ(AppKit::ReplaceAllOccurrencesOfString(text, c.target, c.replacement), c.count);
        EXPECT_EQ(text, c.result);
    }
    QString page = "<p>NAME</p>";
    EXPECT_EQ(AppKit::ReplaceAllOccurrencesOfStringWithEscapedHTMLString(page, "NAME", "a<b>"), 1);
    EXPECT_EQ(page, "<p>a&lt;b&gt;</p>");
}

} // namespace
