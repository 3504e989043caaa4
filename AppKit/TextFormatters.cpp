#include "AppKit/TextFormatters.h"

#include <QLineEdit>

#include "AppKit/QtAlertPresenter.h"
#include "Application/Items/ItemNames.h"

namespace AppKit {

namespace {

bool IsLineBreak(char32_t character) {
    return character == 10 || character == 13 || character == 0x85;
}

bool IsMark(char32_t character) {
    switch (QChar::category(character)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool IsASCIIAlphaNumeric(char32_t character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9');
}

// Space separators and the tab: the white space that a one-line field holds.
bool IsWhitespace(char32_t character) {
    return character == '\t' || QChar::category(character) == QChar::Separator_Space;
}

} // namespace

OSTForbiddenCharactersFormatter::CharacterSet OSTForbiddenCharactersFormatter::ForbiddenCharacters() const {
    return [](char32_t) { return false; };
}

bool OSTForbiddenCharactersFormatter::HasNoForbiddenCharacters(const QString& text) const {
    const CharacterSet forbidden = ForbiddenCharacters();
    for (char32_t character : text.normalized(QString::NormalizationForm_D).toUcs4())
        if (forbidden(character))
            return false;
    return true;
}

QString OSTForbiddenCharactersFormatter::StripForbiddenCharacters(const QString& text) const {
    const CharacterSet forbidden = ForbiddenCharacters();
    QList<uint> kept;
    for (char32_t character : text.normalized(QString::NormalizationForm_D).toUcs4())
        if (!forbidden(character))
            kept.push_back(character);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

QValidator::State OSTForbiddenCharactersFormatter::validate(QString& input, int& position) const {
    if (HasNoForbiddenCharacters(input))
        return Acceptable;
    position = int(StripForbiddenCharacters(input.left(position)).size());
    input = StripForbiddenCharacters(input);
    return Acceptable;
}

OSTForbiddenCharactersFormatter::CharacterSet OSTNoMarksFormatter::ForbiddenCharacters() const {
    return [](char32_t character) { return IsMark(character) || IsLineBreak(character); };
}

OSTForbiddenCharactersFormatter::CharacterSet OSTAlphaNumericFormatter::ForbiddenCharacters() const {
    return [](char32_t character) { return !IsASCIIAlphaNumeric(character); };
}

OSTForbiddenCharactersFormatter::CharacterSet OSTPrintableASCIIFormatter::ForbiddenCharacters() const {
    return [](char32_t character) { return character < 32 || character > 126; };
}

OSTForbiddenCharactersFormatter::CharacterSet OSTNoNewlinesFormatter::ForbiddenCharacters() const {
    return [](char32_t character) { return IsLineBreak(character); };
}

bool DigitEditIsValid(const QString& proposed, int proposedStart, int originalStart, int maxLength,
                      bool allowWhitespaceAndHyphens) {
    if (proposed.size() > maxLength)
        return false;
    if (proposedStart <= originalStart)
        return true;
    const QString inserted = proposed.mid(originalStart, proposedStart - originalStart);
    for (char32_t character : inserted.toUcs4()) {
        if (QChar::category(character) == QChar::Number_DecimalDigit)
            continue;
        if (allowWhitespaceAndHyphens && (IsWhitespace(character) || character == '-'))
            continue;
        return false;
    }
    return true;
}

OSTDigitFormatter::OSTDigitFormatter(QLineEdit* field) : QValidator(field), mField(field) {
    field->setValidator(this);
    RememberSelection();
    connect(field, &QLineEdit::cursorPositionChanged, this, &OSTDigitFormatter::RememberSelection);
    connect(field, &QLineEdit::selectionChanged, this, &OSTDigitFormatter::RememberSelection);
    connect(field, &QLineEdit::textChanged, this, &OSTDigitFormatter::RememberSelection);
}

void OSTDigitFormatter::RememberSelection() {
    mSelectionStart = mField->hasSelectedText() ? mField->selectionStart() : mField->cursorPosition();
}

boost::optional<QString> OSTDigitFormatter::StringForObjectValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return boost::none;
}

QValidator::State OSTDigitFormatter::validate(QString& input, int& position) const {
    return DigitEditIsValid(input, position, mSelectionStart, mMaxLength, mAllowWhitespaceAndHyphens)
               ? Acceptable
               : Invalid;
}

bool RefuseTypedName(QWidget* field, const std::string& name, ServerType server,
                     const std::function<void()>& done) {
    const boost::optional<NameRefusal> refusal = TypedNameRefusal(name, server);
    if (!refusal)
        return false;
    Utilities::ShowErrorAlertSheet(AlertWindowOf(field->window()), refusal->message, refusal->explanation,
                                   boost::none, done);
    return true;
}

QString EscapedHTMLString(const QString& text) {
    QString escaped = text;
    ReplaceAllOccurrencesOfString(escaped, QStringLiteral("&"), QStringLiteral("&amp;"));
    ReplaceAllOccurrencesOfString(escaped, QStringLiteral("<"), QStringLiteral("&lt;"));
    ReplaceAllOccurrencesOfString(escaped, QStringLiteral(">"), QStringLiteral("&gt;"));
    ReplaceAllOccurrencesOfString(escaped, QStringLiteral("\""), QStringLiteral("&quot;"));
    return escaped;
}

QString SafeXMLString(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            safe += u' ';
        else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            safe += c;
    }
    return safe;
}

int ReplaceAllOccurrencesOfString(QString& text, const QString& target, const QString& replacement) {
    if (target.isEmpty())
        return 0;
    int count = 0;
    for (qsizetype at = text.indexOf(target, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(target, at + replacement.size(), Qt::CaseSensitive)) {
        text.replace(at, target.size(), replacement);
        ++count;
    }
    return count;
}

int ReplaceAllOccurrencesOfStringWithEscapedHTMLString(QString& text, const QString& target,
                                                       const QString& replacement) {
    return ReplaceAllOccurrencesOfString(text, target, EscapedHTMLString(replacement));
}

} // namespace AppKit
