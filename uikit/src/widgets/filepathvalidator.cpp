/*
 * Checks file paths and file names against Windows naming rules and can repair them. The long
 * validateFilePath() strips a long-path prefix, then tests for empty text, a reserved word, an
 * illegal character and an illegal ending; the first match decides both the result and the repair.
 * Results are -1 (not yet acceptable), 0 (refused) and 1 (valid). The shorter overloads choose
 * path or name rules and whether to repair, and the two Qt validators at the end turn the number
 * into a QValidator state.
 */
#include "filepathvalidator.h"

namespace {

// Entries must be lower case, since isReservedWord() lowers the name before the lookup. The array
// size must follow the list: a larger number would leave null entries for the loop below.
const char* const kReservedWords[23] = {"con",  "prn",  "aux",  "clock$", "nul",  "com1", "com2", "com3",
                                        "com4", "com5", "com6", "com7",   "com8", "com9", "lpt1", "lpt2",
                                        "lpt3", "lpt4", "lpt5", "lpt6",   "lpt7", "lpt8", "lpt9"};

const QSet<QString> gReservedWords = [] {
    QSet<QString> words;
    for (const char* word : kReservedWords)
        words.insert(QLatin1String(word));
    return words;
}();
const QSet<QChar> gReservedCharacters = {QChar('*'), QChar(':'), QChar('<'), QChar('>'), QChar('?'),
                                         QChar('|'), QChar('"'), QChar('%'), QChar(9),   QChar(10)};
const QSet<QChar> gIllegalEndings = {QChar(' '), QChar('.'), QChar(9), QChar(10)};
const QSet<QChar> gPathSeparators = {QChar('\\'), QChar('/')};
const QChar kDefaultFixCharacter('_');
const int kMaximumFilePathLength = 259;

// Where the last path component starts.
qsizetype lastComponentStart(const QString& path)
{
    // lastIndexOf() gives -1 when a separator is absent, so a text with neither starts at 0.
    // "C:/icons/con.txt" has its last slash at 8 and gives 9.
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
}

// The length of a leading drive specification (0 or 2).
qsizetype driveSpecificationLength(const QString& path)
{
    if (path.size() < 2 || path.at(1) != QLatin1Char(':'))
        return 0;
    // "C:" counts as a drive, "1:" does not, so the colon of the latter is refused later as an
    // illegal character.
    return path.at(0).isLetter() ? 2 : 0;
}

// The long form of an over-long path, where Windows has one: a drive path
// ("C:\...") gains the prefix, a network path ("\\server\share\...") becomes
// "\\?\UNC\server\share\...". Relative paths, paths with forward slashes and
// names have none (empty result).
QString longPathForm(const QString& path)
{
    if (path.contains(QLatin1Char('/')))
        return QString();
    // "C:name" has no backslash after the colon, is relative to the drive's current directory and
    // so gets no long form.
    if (driveSpecificationLength(path) == 2 && path.size() > 2 && path.at(2) == QLatin1Char('\\'))
        return FilePathValidator::getLongPathPrefix() + path;
    // mid(2) drops the two leading backslashes, which the prefix and "UNC\" replace.
    if (path.startsWith(QLatin1String("\\\\")) && path.size() > 2 && path.at(2) != QLatin1Char('\\'))
        return FilePathValidator::getLongPathPrefix() + QLatin1String("UNC\\") + path.mid(2);
    return QString();
}

} // namespace

const QSet<QString>& FilePathValidator::getReservedWords()
{
    return gReservedWords;
}

const QSet<QChar>& FilePathValidator::getReservedCharacters()
{
    return gReservedCharacters;
}

const QSet<QChar>& FilePathValidator::getIllegalEndings()
{
    return gIllegalEndings;
}

const QSet<QChar>& FilePathValidator::getPathSeparators()
{
    return gPathSeparators;
}

QChar FilePathValidator::getDefaultFixCharacter()
{
    return kDefaultFixCharacter;
}

int FilePathValidator::getMaximumFilePathLength()
{
    return kMaximumFilePathLength;
}

const QString& FilePathValidator::getLongPathPrefix()
{
    static const QString prefix = QStringLiteral("\\\\?\\");
    return prefix;
}

QString FilePathValidator::afterDriveSpecification(const QString& path)
{
    return path.mid(driveSpecificationLength(path));
}

QString FilePathValidator::selectFilenameWithoutExtension(const QString& path)
{
    // Split at both separators on every platform (QFileInfo splits at '\'
    // only on Windows); the complete base name is everything before the
    // last full stop.
    const QString name = path.mid(lastComponentStart(path));
    // "a.b.txt" gives "a.b". A name such as ".txt" gives an empty text, which is not among the
    // reserved words.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

bool FilePathValidator::isReservedWord(const QString& text, bool fix, QChar fixCharacter, QString& output)
{
    output = text;
    const QString name = selectFilenameWithoutExtension(text);
    if (!gReservedWords.contains(name.toLower()))
        return false;
    // Only the name itself is replaced: the directories and the extension
    // keep their text ("C:/icons/con.txt" gives "C:/icons/___.txt").
    if (fix)
        output.replace(lastComponentStart(text), name.size(), QString(name.size(), fixCharacter));
    return true;
}

bool FilePathValidator::isReservedWord(const QString& text)
{
    QString output;
    return isReservedWord(text, false, kDefaultFixCharacter, output);
}

std::pair<QChar, bool> FilePathValidator::containsIllegalCharacter(const QString& text, bool fix, QChar fixCharacter,
                                                                   QString& output, bool isPath)
{
    output = text;
    // The drive specification is set aside so that its colon is not refused: repairing "C:\a:b"
    // with '_' gives "C:\a_b".
    const qsizetype drive = driveSpecificationLength(text);
    const QString rest = text.mid(drive);
    QString repaired = rest;
    std::pair<QChar, bool> result(QChar(), false);
    for (const QChar ch : rest) {
        const ushort code = ch.unicode();
        const QChar key = code <= 255 ? ch : QChar(0);
        // Control characters are refused whatever the table says (the
        // table's TAB and LF among them); beyond Latin-1 nothing is.
        const bool illegal = (code <= 255 && gReservedCharacters.contains(key)) || code < 32 ||
                             (!isPath && code <= 255 && gPathSeparators.contains(key));
        if (!illegal)
            continue;
        // Without repair the loop stops at the first illegal character; with repair it runs on and
        // the last one is reported. For "a*b?c" that is '*' without repair, and '?' with the
        // output "a_b_c".
        result = {ch, true};
        if (!fix)
            break;
        // Replaces every occurrence at once. The loop walks the untouched copy, so changing this
        // one does not disturb it.
        repaired.replace(ch, fixCharacter);
    }
    if (fix)
        output = text.left(drive) + repaired;
    return result;
}

std::pair<QChar, bool> FilePathValidator::containsIllegalCharacter(const QString& text, bool isPath)
{
    QString output;
    return containsIllegalCharacter(text, false, kDefaultFixCharacter, output, isPath);
}

bool FilePathValidator::hasIllegalEnding(const QString& text, bool fix, QString& output)
{
    output = text;
    if (output.isEmpty() || !gIllegalEndings.contains(output.back()))
        return false;
    if (fix) {
        // Repeats because removing one ending can expose another: "name. ." loses three characters
        // and becomes "name". The empty test must come first, as back() needs a character.
        while (!output.isEmpty() && gIllegalEndings.contains(output.back()))
            output.chop(1);
    }
    return true;
}

bool FilePathValidator::hasIllegalEnding(const QString& text)
{
    QString output;
    return hasIllegalEnding(text, false, output);
}

int FilePathValidator::validateFilePath(const QString& text, bool fix, QChar fixCharacter, QString& output,
                                        bool isPath)
{
    const QString& prefix = getLongPathPrefix();
    const bool hadPrefix = text.startsWith(prefix);
    // The checks see the text without the prefix, whose '?' would otherwise be refused as a
    // reserved character.
    const QString body = hadPrefix ? text.mid(prefix.size()) : text;
    QString out = text;
    int valid = 1;
    bool tooLong = false;
    // 259 characters still pass and 260 do not; a text that came with the prefix has no limit
    // here. This verdict counts only if no check below matches, so an over-long path ending in a
    // full stop gives -1, not 0.
    if (body.size() > kMaximumFilePathLength && !hadPrefix) {
        valid = 0;
        tooLong = true;
    }

    int result;
    if (body.isEmpty()) {
        if (fix)
            out = QString(1, fixCharacter);
        result = -1;
    } else if (isReservedWord(body, fix, fixCharacter, out)) {
        result = -1;
    } else if (containsIllegalCharacter(body, fix, fixCharacter, out, isPath).second) {
        result = 0;
    } else if (hasIllegalEnding(body, fix, out)) {
        result = -1;
    } else {
        result = valid;
    }

    if (!fix) {
        output = text;
        return result;
    }
    // The helpers worked on the body alone, so the prefix has to be put back.
    if (hadPrefix) {
        out = prefix + out;
    } else if (tooLong && isPath) {
        // The prefix is added only where Windows accepts it.
        const QString longForm = longPathForm(out);
        if (!longForm.isEmpty())
            out = longForm;
    }
    output = out;
    // The result describes the text as it came in, not the repaired one: "con" returns -1 although
    // the output is "___".
    return result;
}

int FilePathValidator::validateFilePath(const QString& text, QString& output, QChar fixCharacter)
{
    return validateFilePath(text, true, fixCharacter, output, true);
}

int FilePathValidator::validateFileName(const QString& text, QString& output, QChar fixCharacter)
{
    return validateFilePath(text, true, fixCharacter, output, false);
}

int FilePathValidator::validateFilePath(const QString& text)
{
    QString output;
    return validateFilePath(text, false, kDefaultFixCharacter, output, true);
}

int FilePathValidator::validateFileName(const QString& text)
{
    QString output;
    return validateFilePath(text, false, kDefaultFixCharacter, output, false);
}

namespace {

QValidator::State toState(int validity)
{
    // QLineEdit rejects a keystroke that leads to Invalid but lets Intermediate stand. So "con"
    // can be typed on the way to "contact" and "a." on the way to "a.txt", while a '*' is not
    // accepted.
    return validity < 0 ? QValidator::Intermediate : validity == 0 ? QValidator::Invalid : QValidator::Acceptable;
}

} // namespace

QFilePathValidator::QFilePathValidator(QObject* parent)
    : QValidator(parent)
{
}

QValidator::State QFilePathValidator::validate(QString& input, int&) const
{
    // Uses the overload without repair, so the input is left as typed; repairs wait for fixup().
    return toState(FilePathValidator::validateFilePath(input));
}

// QLineEdit calls this when editing ends on text that is not acceptable, and then validates the
// outcome again.
void QFilePathValidator::fixup(QString& input) const
{
    QString output;
    FilePathValidator::validateFilePath(input, output, FilePathValidator::getDefaultFixCharacter());
    input = output;
}

QFileNameValidator::QFileNameValidator(QObject* parent)
    : QValidator(parent)
{
}

QValidator::State QFileNameValidator::validate(QString& input, int&) const
{
    return toState(FilePathValidator::validateFileName(input));
}

void QFileNameValidator::fixup(QString& input) const
{
    QString output;
    // Name rules also replace separators: "a/b" becomes "a_b", where the path validator would keep
    // it.
    FilePathValidator::validateFileName(input, output, FilePathValidator::getDefaultFixCharacter());
    input = output;
}
