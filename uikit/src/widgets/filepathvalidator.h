// File names and paths that must also be valid under the naming rules of
// Windows file systems: reserved device names, reserved characters,
// characters that may not end a name, path separators, a maximum length of
// 259 characters and the long-path prefix. Each rule either only tests the
// text or also repairs it by replacing what offends with a fix character.
// QFilePathValidator and QFileNameValidator wrap the rules for line edits:
// whole paths (separators allowed) and single names (separators illegal).
#pragma once

#include "uikit_export.h"

#include <QChar>
#include <QSet>
#include <QString>
#include <QValidator>

#include <utility>

class UIKIT_EXPORT FilePathValidator
{
public:
    FilePathValidator() = delete;

    // The 23 reserved device names, in lower case.
    static const QSet<QString>& getReservedWords();
    // * : < > ? | " % TAB and LF. Every other control character (codes 0
    // to 31) is refused as well.
    static const QSet<QChar>& getReservedCharacters();
    // Blank, full stop, TAB and LF.
    static const QSet<QChar>& getIllegalEndings();
    // Backslash and slash.
    static const QSet<QChar>& getPathSeparators();
    static QChar getDefaultFixCharacter();
    static int getMaximumFilePathLength();
    // The long-path prefix \\?\ .
    static const QString& getLongPathPrefix();

    // The full check: -1 incomplete (repairable while typing), 0 invalid,
    // 1 valid. With fix, output receives the repaired text (else the text).
    static int validateFilePath(const QString& text, bool fix, QChar fixCharacter, QString& output, bool isPath);
    static int validateFilePath(const QString& text, QString& output, QChar fixCharacter);
    static int validateFileName(const QString& text, QString& output, QChar fixCharacter);
    static int validateFilePath(const QString& text);
    static int validateFileName(const QString& text);

    // Whether the last path component, without its last extension, is a
    // reserved device name (in any case). The fix replaces that name only,
    // not the directories or the extension.
    static bool isReservedWord(const QString& text, bool fix, QChar fixCharacter, QString& output);
    static bool isReservedWord(const QString& text);
    // The last illegal character met and whether one was found; a drive
    // specification's colon is never illegal, characters beyond Latin-1
    // never are, separators are illegal in names only.
    static std::pair<QChar, bool> containsIllegalCharacter(const QString& text, bool fix, QChar fixCharacter,
                                                           QString& output, bool isPath);
    static std::pair<QChar, bool> containsIllegalCharacter(const QString& text, bool isPath);
    // Whether the text ends in an illegal ending; the fix strips them all.
    static bool hasIllegalEnding(const QString& text, bool fix, QString& output);
    static bool hasIllegalEnding(const QString& text);

    // The last path component (after the last slash or backslash) without
    // its last extension.
    static QString selectFilenameWithoutExtension(const QString& path);
    // The path without a leading drive specification (a letter and ':').
    static QString afterDriveSpecification(const QString& path);
};

class UIKIT_EXPORT QFilePathValidator : public QValidator
{
    Q_OBJECT

public:
    explicit QFilePathValidator(QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};

class UIKIT_EXPORT QFileNameValidator : public QValidator
{
    Q_OBJECT

public:
    explicit QFileNameValidator(QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};
