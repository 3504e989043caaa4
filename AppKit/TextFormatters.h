// The formatters of the program's text fields, as validators of their line edits: they keep
// unwanted characters out while the user types or pastes.
//
// An OSTForbiddenCharactersFormatter family member decomposes the text canonically (NFD) and takes
// out its forbidden characters: an edit whose decomposition holds none is taken as typed, any other
// is replaced by the stripped text, so forbidden characters vanish as they are typed or pasted and
// the rest of the paste stays. A field's value (ObjectValueForString, and StdStringValue of its line
// edit) is always the stripped, decomposed text, even where nothing is forbidden.
//
// OSTDigitFormatter refuses an edit that makes the text longer than its maximum length (in UTF-16
// units) or inserts anything but decimal digits (and, when allowed, white space and "-"); deleting
// is always accepted. It judges the inserted text from the field's text and selection before the
// edit, so it belongs to one line edit.
//
// Main thread only.
#pragma once

#include <climits>
#include <functional>
#include <string>

#include <QValidator>

#include <boost/optional.hpp>

#include "Utilities/ServerTypes.h"

class QLineEdit;
class QWidget;

namespace AppKit {

class OSTForbiddenCharactersFormatter : public QValidator {
public:
    using CharacterSet = std::function<bool(char32_t character)>;

    explicit OSTForbiddenCharactersFormatter(QObject* parent = nullptr) : QValidator(parent) {}

    // The characters to take out, made anew on each call; here none.
    virtual CharacterSet ForbiddenCharacters() const;

    // Whether the canonical decomposition of the text holds no forbidden character.
    bool HasNoForbiddenCharacters(const QString& text) const;
    // The canonical decomposition without its forbidden characters; it stays decomposed.
    QString StripForbiddenCharacters(const QString& text) const;
    // The field's value for its text: the stripped text.
    QString ObjectValueForString(const QString& text) const { return StripForbiddenCharacters(text); }

    // Always acceptable; a text with forbidden characters is replaced by the stripped text and the
    // cursor keeps its place among the characters that stay.
    State validate(QString& input, int& position) const override;
};

// No combining marks and no line breaks: an accented letter keeps its base letter.
class OSTNoMarksFormatter : public OSTForbiddenCharactersFormatter {
public:
    using OSTForbiddenCharactersFormatter::OSTForbiddenCharactersFormatter;
    CharacterSet ForbiddenCharacters() const override;
};

// The 62 ASCII letters and digits only.
class OSTAlphaNumericFormatter : public OSTForbiddenCharactersFormatter {
public:
    using OSTForbiddenCharactersFormatter::OSTForbiddenCharactersFormatter;
    CharacterSet ForbiddenCharacters() const override;
};

// Printable ASCII, 32 to 126, only.
class OSTPrintableASCIIFormatter : public OSTForbiddenCharactersFormatter {
public:
    using OSTForbiddenCharactersFormatter::OSTForbiddenCharactersFormatter;
    CharacterSet ForbiddenCharacters() const override;
};

// No line feed, carriage return or NEXT LINE (U+0085).
class OSTNoNewlinesFormatter : public OSTForbiddenCharactersFormatter {
public:
    using OSTForbiddenCharactersFormatter::OSTForbiddenCharactersFormatter;
    CharacterSet ForbiddenCharacters() const override;
};

// Text that goes into HTML or XML. EscapedHTMLString replaces "&" (first, so that the entities put
// in are not escaped again), "<", ">" and the double quote by their entities; the apostrophe stays.
// SafeXMLString turns each tab, line feed and carriage return into a space and drops every other
// control or format character. Any thread.
QString EscapedHTMLString(const QString& text);
QString SafeXMLString(const QString& text);
// Replaces each occurrence of target in text, literally and case-sensitively, from the start and
// without overlaps; the number replaced (none for an empty target). The second form puts in the
// replacement escaped for HTML.
int ReplaceAllOccurrencesOfString(QString& text, const QString& target, const QString& replacement);
int ReplaceAllOccurrencesOfStringWithEscapedHTMLString(QString& text, const QString& target,
                                                       const QString& replacement);

// Whether an edit of a digit field is accepted: proposed is the text after the edit, its cursor at
// proposedStart; originalStart is where the selection (or the cursor) began before it. The text
// from originalStart to proposedStart is what was inserted; none (a deletion) is always accepted.
bool DigitEditIsValid(const QString& proposed, int proposedStart, int originalStart, int maxLength,
                      bool allowWhitespaceAndHyphens);

// Whether a name the user typed for one item on a server of the type is refused (TypedNameRefusal,
// ItemNames.h); when it is, the refusal is shown in a sheet on the field's window, and done, when
// not empty, runs once it is dismissed.
bool RefuseTypedName(QWidget* field, const std::string& name, ServerType server,
                     const std::function<void()>& done = {});

class OSTDigitFormatter : public QValidator {
public:
    // Becomes the field's validator and follows its text and selection; it is deleted with it.
    explicit OSTDigitFormatter(QLineEdit* field);

    void SetAllowWhitespaceAndHyphens(bool allow) { mAllowWhitespaceAndHyphens = allow; }
    void SetMaxLength(int maxLength) { mMaxLength = maxLength; }

    // The display text of a value: a string itself, anything else (a number) none.
    static boost::optional<QString> StringForObjectValue(const QVariant& value);

    State validate(QString& input, int& position) const override;

private:
    void RememberSelection();

    QLineEdit* mField;
    int mSelectionStart = 0;
    bool mAllowWhitespaceAndHyphens = false;
    int mMaxLength = INT_MAX;
};

} // namespace AppKit
