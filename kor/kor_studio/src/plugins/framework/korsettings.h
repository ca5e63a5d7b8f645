#ifndef KORSETTINGS_H
#define KORSETTINGS_H

// A plug-in's settings in one table: key, type, default, description and
// the values it accepts (a list of choices, a numeric range, or both: then
// the choices are what its options page offers and the range is what the
// exporter takes). The factory declares the table once; it gives the
// defaults and descriptions that registerSettings() takes, the options
// page's items, and the host's checks of values typed by a user.
//
// The host learns the table from the factory object that registerSettings()
// receives: registerTable() sets it there as a dynamic property before it
// registers the settings (kKorSettingsTableProperty, a QVariantList of one
// QVariantMap per setting).

#include "abstractkorstudioplugininterface.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

inline constexpr const char* kKorSettingsTableProperty = "korSettingsTable";

// The frame skips that an options page offers (0 to this); a larger stored
// value is kept by the exporters.
inline constexpr int kKorFrameSkipPageMaximum = 10;

struct KorSettingChoice {
    QVariant value;
    // Untranslated name shown for the value; empty: the value itself. A
    // choice with no value is a separator in a list of items.
    QString name;
};

struct KorSetting {
    enum Type { Bool, Int, Number, Text };

    QString key;
    Type type = Bool;
    QVariant defaultValue;
    QString description;
    QList<KorSettingChoice> choices;
    // For Int and Number: any value in [minimum, maximum] is accepted (the
    // minimum itself not when minimumExclusive); without a range only the
    // choices are.
    bool ranged = false;
    double minimum = 0;
    double maximum = 0;
    bool minimumExclusive = false;

    KorSetting& range(double lo, double hi, bool loExclusive = false)
    {
        ranged = true;
        minimum = lo;
        maximum = hi;
        minimumExclusive = loExclusive;
        return *this;
    }

    static QString typeName(Type t)
    {
        switch (t) {
        case Bool:
            return QStringLiteral("bool");
        case Int:
            return QStringLiteral("int");
        case Number:
            return QStringLiteral("number");
        case Text:
            break;
        }
        return QStringLiteral("text");
    }

    // The choices that are values (separators left out).
    QList<KorSettingChoice> values() const
    {
        QList<KorSettingChoice> list;
        for (const KorSettingChoice& c : choices)
            if (c.value.isValid())
                list << c;
        return list;
    }

    // What the setting accepts, in words: "true or false", "an integer from
    // 0 to 10", "one of 1 (Skeleton), 0 (Nodes)", ...
    QString accepts() const
    {
        if (type == Bool)
            return QStringLiteral("true or false");
        if (type == Text && values().isEmpty())
            return QStringLiteral("any text");
        QStringList items;
        bool named = false;
        for (const KorSettingChoice& c : values()) {
            named = named || !c.name.isEmpty();
            const QString v = type == Text ? QStringLiteral("\"%1\"").arg(c.value.toString()) : c.value.toString();
            items << (c.name.isEmpty() || c.name == c.value.toString() ? v : QStringLiteral("%1 (%2)").arg(v, c.name));
        }
        if (!ranged)
            return QStringLiteral("one of %1").arg(items.join(QStringLiteral(", ")));
        const QString lo = QString::number(minimum, 'g', 17);
        QString text;
        if (type == Int && minimum <= double(std::numeric_limits<int>::min()) &&
            maximum >= double(std::numeric_limits<int>::max()))
            text = QStringLiteral("any integer");
        else if (maximum >= double(std::numeric_limits<int>::max()) || std::isinf(maximum))
            text = minimumExclusive ? QStringLiteral("%1 above %2").arg(type == Int ? QStringLiteral("an integer")
                                                                                    : QStringLiteral("a number"),
                                                                        lo)
                                    : QStringLiteral("%1 from %2").arg(type == Int ? QStringLiteral("an integer")
                                                                                   : QStringLiteral("a number"),
                                                                       lo);
        else
            text = QStringLiteral("%1 from %2 to %3")
                       .arg(type == Int ? QStringLiteral("an integer") : QStringLiteral("a number"), lo,
                            QString::number(maximum, 'g', 17));
        if (named)
            text += QStringLiteral(" (offered: %1)").arg(items.join(QStringLiteral(", ")));
        return text;
    }

    // Reads a value typed by a user into the stored form; false when the
    // setting does not accept it. Choice names count as their values (in
    // any case), so "Skeleton" gives 1.
    bool parse(const QString& given, QVariant* value) const
    {
        const QString text = given.trimmed();
        if (type == Bool) {
            if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
                *value = QVariant(true);
            else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
                *value = QVariant(false);
            else
                return false;
            return true;
        }
        int width = 0, height = 0;
        const bool size = sizeOf(text, &width, &height);
        for (const KorSettingChoice& c : values()) {
            int w = 0, h = 0;
            if (text.compare(c.value.toString(), Qt::CaseInsensitive) == 0 ||
                (!c.name.isEmpty() && text.compare(c.name, Qt::CaseInsensitive) == 0) ||
                (size && sizeOf(c.name, &w, &h) && w == width && h == height)) {
                *value = c.value;
                return true;
            }
        }
        if (type == Text && values().isEmpty()) {
            *value = QVariant(given);
            return true;
        }
        if (type == Text || !ranged)
            return false;
        bool ok = false;
        if (type == Int) {
            const int v = text.toInt(&ok);
            if (!ok || v < minimum || v > maximum || (minimumExclusive && v == minimum))
                return false;
            *value = QVariant(v);
            return true;
        }
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < minimum || v > maximum || (minimumExclusive && v == minimum))
            return false;
        // Whole numbers are stored as integers, as the options pages do.
        if (v == std::floor(v) && std::fabs(v) <= double(std::numeric_limits<int>::max()))
            *value = QVariant(int(v));
        else
            *value = QVariant(v);
        return true;
    }

    // A picture size written WxH: "1920x1080", "1920 X 1080", ...
    static bool sizeOf(const QString& text, int* width, int* height)
    {
        const QString t = text.trimmed();
        const int x = t.indexOf(QLatin1Char('x'), 0, Qt::CaseInsensitive);
        if (x <= 0)
            return false;
        const QString w = t.left(x).trimmed(), h = t.mid(x + 1).trimmed();
        const auto digits = [](const QString& d) {
            if (d.isEmpty() || d.size() > 9)
                return false;
            for (const QChar c : d)
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    return false;
            return true;
        };
        if (!digits(w) || !digits(h))
            return false;
        *width = w.toInt();
        *height = h.toInt();
        return true;
    }

    QVariantMap toVariant() const
    {
        QVariantMap m;
        m.insert(QStringLiteral("key"), key);
        m.insert(QStringLiteral("type"), typeName(type));
        m.insert(QStringLiteral("default"), defaultValue);
        m.insert(QStringLiteral("description"), description);
        QVariantList list;
        for (const KorSettingChoice& c : choices)
            list << QVariant(QVariantMap{{QStringLiteral("value"), c.value}, {QStringLiteral("name"), c.name}});
        m.insert(QStringLiteral("choices"), list);
        if (ranged) {
            m.insert(QStringLiteral("minimum"), minimum);
            m.insert(QStringLiteral("maximum"), maximum);
            m.insert(QStringLiteral("minimumExclusive"), minimumExclusive);
        }
        return m;
    }

    static KorSetting fromVariant(const QVariantMap& m)
    {
        KorSetting s;
        s.key = m.value(QStringLiteral("key")).toString();
        const QString t = m.value(QStringLiteral("type")).toString();
        s.type = t == QLatin1String("int") ? Int : t == QLatin1String("number") ? Number : t == QLatin1String("text") ? Text : Bool;
        s.defaultValue = m.value(QStringLiteral("default"));
        s.description = m.value(QStringLiteral("description")).toString();
        for (const QVariant& c : m.value(QStringLiteral("choices")).toList()) {
            const QVariantMap cm = c.toMap();
            s.choices << KorSettingChoice{cm.value(QStringLiteral("value")), cm.value(QStringLiteral("name")).toString()};
        }
        if (m.contains(QStringLiteral("minimum")))
            s.range(m.value(QStringLiteral("minimum")).toDouble(), m.value(QStringLiteral("maximum")).toDouble(),
                    m.value(QStringLiteral("minimumExclusive")).toBool());
        return s;
    }
};

// Rows that several plug-ins share.
namespace KorSettings {

inline KorSetting boolean(const char* key, bool def, const char* description)
{
    return KorSetting{QString::fromLatin1(key), KorSetting::Bool, QVariant(def), QString::fromUtf8(description), {}};
}

inline KorSetting choice(const char* key, KorSetting::Type type, const QVariant& def, const char* description,
                         const QList<KorSettingChoice>& choices)
{
    return KorSetting{QString::fromLatin1(key), type, def, QString::fromUtf8(description), choices};
}

// "frameSkip": any count from 0; the pages offer 0 to 10.
inline KorSetting frameSkip()
{
    QList<KorSettingChoice> items;
    for (int i = 0; i <= kKorFrameSkipPageMaximum; ++i)
        items << KorSettingChoice{QVariant(i), QString()};
    KorSetting s{QStringLiteral("frameSkip"), KorSetting::Int, QVariant(int(0)),
                 QStringLiteral("The number of frames to skip between exported frames, use for downsampling."), items};
    return s.range(0, std::numeric_limits<int>::max());
}

// The output units of the BVH and FBX pages: the factor each stores as
// "outputScale" (an empty choice is the separator between metric and
// imperial units).
inline const QList<KorSettingChoice>& outputUnits()
{
    static const QList<KorSettingChoice> list = {
        {QVariant(int(1000)), QStringLiteral("millimeters")}, {QVariant(int(100)), QStringLiteral("centimeters")},
        {QVariant(int(10)), QStringLiteral("decimeters")},    {QVariant(int(1)), QStringLiteral("meters")},
        {QVariant(double(0.001)), QStringLiteral("kilometers")}, {QVariant(), QString()},
        {QVariant(double(3.2808399)), QStringLiteral("feet")},  {QVariant(double(39.3700787)), QStringLiteral("inches")},
    };
    return list;
}

// Qt's fuzzy comparison of two doubles.
inline bool fuzzyEqual(double a, double b)
{
    return std::fabs(a - b) * 1000000000000. <= std::min(std::fabs(a), std::fabs(b));
}

// The row of outputUnits() a stored "outputScale" shows: the unit of that
// factor, else the nearest one by ratio; meters for a value that is no
// positive finite number.
inline int unitIndexForScale(const QVariant& scale)
{
    constexpr int kMetersIndex = 3;
    bool ok = false;
    const double value = scale.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return kMetersIndex;
    const QList<KorSettingChoice>& list = outputUnits();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].value.isValid() && fuzzyEqual(list[i].value.toDouble(), value))
            return i;
    if (value <= 0.0)
        return kMetersIndex;
    int best = kMetersIndex;
    double bestDistance = std::fabs(std::log(value));
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].value.isValid())
            continue;
        const double distance = std::fabs(std::log(value / list[i].value.toDouble()));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// "outputScale": output units per metre, from kilometres (the smallest unit
// offered) to micrometres. Within it every position and offset of a take
// (far below 1e300 m) stays finite in the files, the FBX unit (100 / scale
// cm) as well, and the BVH's six decimals keep a bone's length; the pages
// offer the units.
inline constexpr double kOutputScaleMinimum = 0.001;
inline constexpr double kOutputScaleMaximum = 1e6;

inline KorSetting outputScale(const char* description)
{
    KorSetting s{QStringLiteral("outputScale"), KorSetting::Number, QVariant(int(100)), QString::fromUtf8(description),
                 outputUnits()};
    return s.range(kOutputScaleMinimum, kOutputScaleMaximum);
}

inline bool outputScaleWorks(double scale)
{
    return scale >= kOutputScaleMinimum && scale <= kOutputScaleMaximum;
}

// The exporters' refusal of a stored scale outside the range, given as the
// settings hold it.
inline QString outputScaleRefusal(const QString& given)
{
    return QCoreApplication::translate("KorSettings",
                                       "The output scale (%1) gives no finite output: use a value from %2 to %3.")
        .arg(given, QString::number(kOutputScaleMinimum, 'g', 17), QString::number(kOutputScaleMaximum, 'g', 17));
}

} // namespace KorSettings

// Fills an options page's combo box with a setting's choices, in order:
// the text is the name (or the value) translated in the page's context
// (untranslated without one), the item data the value unless withData is
// false; a choice without a value is a separator.
inline void korAddChoices(QComboBox* box, const KorSetting& setting, const char* context, bool withData = true)
{
    for (const KorSettingChoice& c : setting.choices) {
        if (!c.value.isValid()) {
            box->insertSeparator(box->count());
            continue;
        }
        const QByteArray text = (c.name.isEmpty() ? c.value.toString() : c.name).toUtf8();
        const QString shown = context ? QCoreApplication::translate(context, text.constData()) : QString::fromUtf8(text);
        if (withData)
            box->addItem(shown, c.value);
        else
            box->addItem(shown);
    }
}

class KorSettingsTable
{
public:
    KorSettingsTable() = default;
    KorSettingsTable(std::initializer_list<KorSetting> rows) : m_rows(rows) {}

    const QList<KorSetting>& rows() const { return m_rows; }
    void append(const KorSetting& row) { m_rows << row; }
    const KorSetting* find(const QString& key) const
    {
        for (const KorSetting& r : m_rows)
            if (r.key == key)
                return &r;
        return nullptr;
    }
    bool isEmpty() const { return m_rows.isEmpty(); }

    QMap<QString, QVariant> defaults() const
    {
        QMap<QString, QVariant> m;
        for (const KorSetting& r : m_rows)
            m.insert(r.key, r.defaultValue);
        return m;
    }
    QMap<QString, QString> descriptions() const
    {
        QMap<QString, QString> m;
        for (const KorSetting& r : m_rows)
            m.insert(r.key, r.description);
        return m;
    }

    QVariantList toVariant() const
    {
        QVariantList list;
        for (const KorSetting& r : m_rows)
            list << QVariant(r.toVariant());
        return list;
    }
    static KorSettingsTable fromVariant(const QVariant& v)
    {
        KorSettingsTable t;
        for (const QVariant& r : v.toList())
            t.m_rows << KorSetting::fromVariant(r.toMap());
        return t;
    }

    // Hands the table to the host with the factory and registers the
    // defaults and descriptions; returns the host's synchronizer.
    AbstractSettingsSynchronizer* registerWith(AbstractKorStudioPluginInterface& host, QObject* factory) const
    {
        if (factory)
            factory->setProperty(kKorSettingsTableProperty, QVariant(toVariant()));
        return host.registerSettings(defaults(), descriptions(), factory);
    }

private:
    QList<KorSetting> m_rows;
};

#endif // KORSETTINGS_H
