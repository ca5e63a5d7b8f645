// The file-path and file-name validators: one table of texts with their
// state as path and as name and the fix-ups, and the rules one by one.
#include "widgets/filepathvalidator.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Stands in the global namespace, not the anonymous one below, because GoogleTest finds PrintTo by
// argument-dependent lookup through QString's own namespace. Inside the anonymous namespace it
// would not be found, and a failed comparison would not print as quoted text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QValidator::State I = QValidator::Intermediate;
const QValidator::State N = QValidator::Invalid;
const QValidator::State A = QValidator::Acceptable;

// Pads start with 'a' up to length characters: "C:\data\" has 8, so a length of 260 adds 252. A
// start already that long comes back whole, never cut.
QString repeated(const char* start, int length)
{
    QString text = QLatin1String(start);
    while (text.size() < length)
        text += QLatin1Char('a');
    return text;
}

// Four characters once the escapes are resolved: two backslashes, a question mark and a backslash.
const QString kPrefix = QStringLiteral("\\\\?\\");

// One row of the table: a text, the state each validator must report for it, and what a single
// fix-up must turn it into.
struct Case
{
    QString text;
    QValidator::State asPath;
    // Compared for every row, so a text that the fix-up leaves alone has to be repeated here.
    QString pathFixup;
    QValidator::State asName;
    // A null QString means that the name fix-up is not run for the row. An empty but non-null one,
    // as in the row for ". ", is a real expectation: the fix-up must leave nothing.
    QString nameFixup;
};

// Runs both validators and both fix-ups over each row. The checks are EXPECT, not ASSERT, so one
// failing row does not hide those after it.
TEST(WidgetsValidators, StatesAndFixups)
{
    // The five long texts have 260 characters, one more than the longest path accepted without the
    // prefix; left(259) in the table gives the other side of that limit.
    const QString longDrive = repeated("C:\\data\\", 260);
    const QString longSlash = repeated("C:/data/", 260);
    const QString longRelative = repeated("data\\", 260);
    // The fix-up for this one drops the two leading backslashes, hence mid(2) in its row, and puts
    // the prefix and "UNC\" in their place.
    const QString longNetwork = repeated("\\\\server\\share\\", 260);
    const QString longName = repeated("n", 260);
    // The columns follow the order of the fields in Case. The expected fix-ups describe one call,
    // so some are not yet acceptable themselves, such as "con" from "con ".
    const Case cases[] = {
        {QString(), I, QStringLiteral("_"), I, QStringLiteral("_")},
        {QStringLiteral("take12.korx"), A, QStringLiteral("take12.korx"), A, QStringLiteral("take12.korx")},
        // Reserved device names, in any case, before the last extension.
        {QStringLiteral("con"), I, QStringLiteral("___"), I, QStringLiteral("___")},
        {QStringLiteral("CON.txt"), I, QStringLiteral("___.txt"), I, QStringLiteral("___.txt")},
        {QStringLiteral("Lpt9.log"), I, QStringLiteral("____.log"), I, QStringLiteral("____.log")},
        {QStringLiteral("clock$"), I, QStringLiteral("______"), I, QStringLiteral("______")},
        {QStringLiteral("con.tar.gz"), A, QStringLiteral("con.tar.gz"), A, QStringLiteral("con.tar.gz")},
        {QStringLiteral("com10"), A, QStringLiteral("com10"), A, QStringLiteral("com10")},
        // Only the last component is repaired, after either separator.
        // (As a name the reserved word is met first; the separators go at
        // the next fix-up.)
        {QStringLiteral("C:/icons/con.txt"), I, QStringLiteral("C:/icons/___.txt"), I,
         QStringLiteral("C:/icons/___.txt")},
        {QStringLiteral("C:\\icons\\con.txt"), I, QStringLiteral("C:\\icons\\___.txt"), I,
         QStringLiteral("C:\\icons\\___.txt")},
        {QStringLiteral("D:\\aux\\aux.aux"), I, QStringLiteral("D:\\aux\\___.aux"), I,
         QStringLiteral("D:\\aux\\___.aux")},
        {QStringLiteral("con.con"), I, QStringLiteral("___.con"), I, QStringLiteral("___.con")},
        {QStringLiteral("con/readme"), A, QStringLiteral("con/readme"), N, QStringLiteral("con_readme")},
        // Reserved characters; the drive colon is not one.
        {QStringLiteral("a*b"), N, QStringLiteral("a_b"), N, QStringLiteral("a_b")},
        {QStringLiteral("a/b"), A, QStringLiteral("a/b"), N, QStringLiteral("a_b")},
        {QStringLiteral("a\\b"), A, QStringLiteral("a\\b"), N, QStringLiteral("a_b")},
        {QStringLiteral("D:/data"), A, QStringLiteral("D:/data"), N, QStringLiteral("D:_data")},
        {QStringLiteral("D:/a:b"), N, QStringLiteral("D:/a_b"), N, QStringLiteral("D:_a_b")},
        {QStringLiteral("a?b|c<d>e\"f%g"), N, QStringLiteral("a_b_c_d_e_f_g"), N, QStringLiteral("a_b_c_d_e_f_g")},
        {QStringLiteral("1:x"), N, QStringLiteral("1_x"), N, QStringLiteral("1_x")},
        // Control characters: TAB, LF and every other one.
        {QStringLiteral("a\tb"), N, QStringLiteral("a_b"), N, QStringLiteral("a_b")},
        {QStringLiteral("a\nb"), N, QStringLiteral("a_b"), N, QStringLiteral("a_b")},
        {QStringLiteral("a\x01" "b\x1f" "c\rd"), N, QStringLiteral("a_b_c_d"), N, QStringLiteral("a_b_c_d")},
        {QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), N, QStringLiteral("a_b"), N,
         QStringLiteral("a_b")},
        {QStringLiteral("a\x7f" "b"), A, QStringLiteral("a\x7f" "b"), A, QStringLiteral("a\x7f" "b")},
        // An illegal character wins over the ending, which is left then.
        {QStringLiteral("a*b."), N, QStringLiteral("a_b."), N, QStringLiteral("a_b.")},
        // Trailing blanks, full stops, tabs and line feeds.
        {QStringLiteral("name."), I, QStringLiteral("name"), I, QStringLiteral("name")},
        {QStringLiteral("name "), I, QStringLiteral("name"), I, QStringLiteral("name")},
        {QStringLiteral("name. ."), I, QStringLiteral("name"), I, QStringLiteral("name")},
        {QStringLiteral("dir./file"), A, QStringLiteral("dir./file"), N, QStringLiteral("dir._file")},
        {QStringLiteral(". "), I, QStringLiteral(""), I, QStringLiteral("")},
        // One fix-up at a time: the blank first, the name next time.
        {QStringLiteral("con "), I, QStringLiteral("con"), I, QStringLiteral("con")},
        // Beyond Latin-1 nothing is illegal.
        {QStringLiteral("\u6587\u4ef6.txt"), A, QStringLiteral("\u6587\u4ef6.txt"), A,
         QStringLiteral("\u6587\u4ef6.txt")},
        {QStringLiteral("\u00e9t\u00e9.txt"), A, QStringLiteral("\u00e9t\u00e9.txt"), A,
         QStringLiteral("\u00e9t\u00e9.txt")},
        // Long paths: 259 characters pass; longer ones need the prefix,
        // which the fix-up adds where Windows accepts it (an absolute path
        // with backslashes, or a network path in its UNC form).
        {longDrive.left(259), A, longDrive.left(259), N, QString(longDrive.left(259)).replace('\\', '_')},
        {longDrive, N, kPrefix + longDrive, N, QString()},
        {kPrefix + longDrive, A, kPrefix + longDrive, N, QString()},
        {kPrefix + repeated("C:\\", 400), A, kPrefix + repeated("C:\\", 400), N, QString()},
        {longNetwork, N, kPrefix + QStringLiteral("UNC\\") + longNetwork.mid(2), N, QString()},
        {longSlash, N, longSlash, N, QString()},
        {longRelative, N, longRelative, N, QString()},
        {longName, N, longName, N, longName},
        {kPrefix + QStringLiteral("C:\\con.txt"), I, kPrefix + QStringLiteral("C:\\___.txt"), I,
         kPrefix + QStringLiteral("C:\\___.txt")},
        {kPrefix, I, kPrefix + QStringLiteral("_"), I, kPrefix + QStringLiteral("_")},
    };
    // One object of each validator serves all rows, so a result must not depend on the texts
    // checked before it.
    QFilePathValidator paths;
    QFileNameValidator names;
    for (const Case& c : cases) {
        QString text = c.text;
        // validate() takes the text and the cursor position by non-const reference and could
        // change both. A value other than 0 makes a reset of the position show up too.
        int position = 3;
        // The first 40 characters are enough to tell the row and keep the 260-character texts out
        // of the message.
        EXPECT_EQ(paths.validate(text, position), c.asPath) << qPrintable(c.text.left(40));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(position, 3);
        EXPECT_EQ(names.validate(text, position), c.asName) << qPrintable(c.text.left(40));
        // fixup() edits its argument in place, so each validator gets a fresh copy of the row's
        // text.
        QString path = c.text;
        paths.fixup(path);
        EXPECT_EQ(path, c.pathFixup) << "path " << qPrintable(c.text.left(40));
        // (No name fix-up is given where it is of no interest.)
        if (!c.nameFixup.isNull()) {
            QString name = c.text;
            names.fixup(name);
            EXPECT_EQ(name, c.nameFixup) << "name " << qPrintable(c.text.left(40));
        }
    }
}

// A fix-up makes one kind of repair per call. "con " loses its blank and becomes "con", which is a
// reserved name; the second call turns that into "___", which is acceptable.
TEST(WidgetsValidators, ASecondFixupFinishesTheRepair)
{
    QString text = QStringLiteral("con ");
    QFileNameValidator names;
    names.fixup(text);
    names.fixup(text);
    EXPECT_EQ(text, QStringLiteral("___"));
    int position = 0;
    EXPECT_EQ(names.validate(text, position), QValidator::Acceptable);
}

// Calls the static functions of FilePathValidator directly, without the QValidator classes used
// above.
TEST(WidgetsValidators, TablesAndRules)
{
    // The size is pinned so that a word added or dropped by accident fails here. The words looked
    // up next are in lower case, while the table has "CON" and "Lpt9" match as well, so the
    // comparison must disregard case.
    EXPECT_EQ(FilePathValidator::getReservedWords().size(), 23);
    EXPECT_TRUE(FilePathValidator::getReservedWords().contains(QStringLiteral("clock$")));
    EXPECT_TRUE(FilePathValidator::getReservedWords().contains(QStringLiteral("lpt9")));
    // Ten distinct printable characters are replaced in names in the table above: * ? | < > " % :
    // / and \. Control characters are refused as well.
    EXPECT_EQ(FilePathValidator::getReservedCharacters().size(), 10);
    EXPECT_EQ(FilePathValidator::getIllegalEndings().size(), 4);
    // Compared as a set, so the order of the two separators does not matter.
    EXPECT_EQ(FilePathValidator::getPathSeparators(), (QSet<QChar>{QChar('/'), QChar('\\')}));
    EXPECT_EQ(FilePathValidator::getDefaultFixCharacter(), QChar('_'));
    EXPECT_EQ(FilePathValidator::getMaximumFilePathLength(), 259);
    EXPECT_EQ(FilePathValidator::getLongPathPrefix(), kPrefix);

    EXPECT_EQ(FilePathValidator::selectFilenameWithoutExtension(QStringLiteral("C:\\dir\\con.txt")),
              QStringLiteral("con"));
    // The last separator of either kind counts, here the slash, which leaves "c.d.e"; then only
    // the last extension goes.
    EXPECT_EQ(FilePathValidator::selectFilenameWithoutExtension(QStringLiteral("a\\b/c.d.e")), QStringLiteral("c.d"));
    EXPECT_EQ(FilePathValidator::selectFilenameWithoutExtension(QStringLiteral("a/b\\c")), QStringLiteral("c"));
    // Nothing follows the separator, so the result is empty; QString's comparison treats null and
    // empty as equal.
    EXPECT_EQ(FilePathValidator::selectFilenameWithoutExtension(QStringLiteral("dir/")), QString());
    EXPECT_EQ(FilePathValidator::afterDriveSpecification(QStringLiteral("D:/x")), QStringLiteral("/x"));
    // Any letter before the colon counts as a drive, not just A to Z. A digit does not, which is
    // why the table turns "1:x" into "1_x" but keeps the colon of "D:/data".
    EXPECT_EQ(FilePathValidator::afterDriveSpecification(QStringLiteral("\u00e9:x")), QStringLiteral("x"));
    EXPECT_EQ(FilePathValidator::afterDriveSpecification(QStringLiteral("1:x")), QStringLiteral("1:x"));
    EXPECT_EQ(FilePathValidator::afterDriveSpecification(QStringLiteral("D")), QStringLiteral("D"));

    // Without fix the scan stops at the first illegal character; with fix
    // it goes on and reports the last one.
    QString out;
    // The result is a pair: the illegal character, and whether there was one.
    auto found = FilePathValidator::containsIllegalCharacter(QStringLiteral("a*b?c"), false, '_', out, true);
    EXPECT_TRUE(found.second);
    EXPECT_EQ(found.first, QChar('*'));
    EXPECT_EQ(out, QStringLiteral("a*b?c"));
    found = FilePathValidator::containsIllegalCharacter(QStringLiteral("a*b?c*"), true, '-', out, true);
    EXPECT_EQ(found.first, QChar('*'));
    EXPECT_EQ(out, QStringLiteral("a-b-c-"));
    // The text before this one has '*' both first and last, so it cannot show which was reported.
    // Here '?' can only be the last.
    found = FilePathValidator::containsIllegalCharacter(QStringLiteral("a*b?c"), true, '-', out, true);
    EXPECT_EQ(found.first, QChar('?'));
    // In the two-argument form the flag says whether the text is a path. The drive colon passes
    // either way; the backslash is legal in a path and illegal in a name.
    EXPECT_FALSE(FilePathValidator::containsIllegalCharacter(QStringLiteral("C:\\x"), true).second);
    EXPECT_TRUE(FilePathValidator::containsIllegalCharacter(QStringLiteral("C:\\x"), false).second);

    EXPECT_TRUE(FilePathValidator::isReservedWord(QStringLiteral("x/NUL.dat")));
    // Each character of the reserved word is replaced by one fix character, so "Con" gives three.
    EXPECT_TRUE(FilePathValidator::isReservedWord(QStringLiteral("Con"), true, '#', out));
    EXPECT_EQ(out, QStringLiteral("###"));
    // Only the whole last component is compared, so the "con" inside "icons" does not match. The
    // output is still written: it held "###" and must now be the input.
    EXPECT_FALSE(FilePathValidator::isReservedWord(QStringLiteral("icons/x"), true, '#', out));
    EXPECT_EQ(out, QStringLiteral("icons/x"));

    // The text ends in all four illegal endings at once; the fix removes the whole run, not just
    // the last character.
    EXPECT_TRUE(FilePathValidator::hasIllegalEnding(QStringLiteral("a\t\n. ")));
    EXPECT_TRUE(FilePathValidator::hasIllegalEnding(QStringLiteral("a\t\n. "), true, out));
    EXPECT_EQ(out, QStringLiteral("a"));
    EXPECT_FALSE(FilePathValidator::hasIllegalEnding(QString()));

    // The five-argument form: the fix character is the caller's, and
    // without fix the output is the text unchanged.
    EXPECT_EQ(FilePathValidator::validateFilePath(QStringLiteral("a|b"), true, '+', out, true), 0);
    // The return value judges the text as given: it stays 0 for an illegal character even when the
    // output has been repaired.
    EXPECT_EQ(out, QStringLiteral("a+b"));
    EXPECT_EQ(FilePathValidator::validateFilePath(QStringLiteral("a|b"), false, '+', out, true), 0);
    EXPECT_EQ(out, QStringLiteral("a|b"));
    // This shorter form repairs without being asked and takes the output before the fix character,
    // the reverse of the five-argument form.
    EXPECT_EQ(FilePathValidator::validateFileName(QStringLiteral("a/b"), out, '~'), 0);
    EXPECT_EQ(out, QStringLiteral("a~b"));
    EXPECT_EQ(FilePathValidator::validateFilePath(QStringLiteral("a/b"), out, '~'), 1);
    // The results are 1 for acceptable, 0 for invalid and -1 for intermediate. They are not the
    // values of QValidator::State, where Intermediate is 1 and Acceptable is 2, so they must be
    // mapped, not cast.
    EXPECT_EQ(FilePathValidator::validateFilePath(QStringLiteral("prn")), -1);
    EXPECT_EQ(FilePathValidator::validateFileName(QStringLiteral("ok")), 1);
}

} // namespace
