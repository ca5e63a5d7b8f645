// The settings table: what each kind of row accepts from a user, the words
// that say so, and the table's trip through the factory object to the host.

#include <korsettings.h>

#include <gtest/gtest.h>

#include <QObject>

#include <cmath>
#include <limits>

namespace {

// One input text and what parse must make of it. A rejected text leaves value as {}, because
// expectParses looks at the value only when accepted is true.
struct ParseCase {
    const char* text;
    bool accepted;
    QVariant value; // the stored form, when accepted
};

// Runs parse on each text in turn. The ASSERT_EQ returns from this helper only: after a wrong
// accept or reject the remaining texts of the list are skipped, while the calling test carries on
// with its next statement.
void expectParses(const KorSetting& row, std::initializer_list<ParseCase> cases)
{
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(row.key.toStdString()) + "=" + c.text);
        QVariant value;
        ASSERT_EQ(row.parse(QString::fromUtf8(c.text), &value), c.accepted);
        if (c.accepted) {
            // The type is compared apart from the value, because QVariant's equality converts
            // between numeric types: a stored 100.0 would equal QVariant(100) and hide that a
            // double had been stored in place of an int.
            EXPECT_EQ(value.metaType(), c.value.metaType());
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(SettingsTable, BooleansTakeTrueOrFalseOnly)
{
    // Letter case and blanks around the word are ignored, as "TRUE" and " false " show. Of the
    // numbers, 1 and 0 pass while 2 does not, so this is a fixed list of words and not a test for
    // non-zero.
    expectParses(KorSettings::boolean("includeVelocity", false, "x"),
                 {{"true", true, QVariant(true)},
                  {"TRUE", true, QVariant(true)},
                  {"1", true, QVariant(true)},
                  {"false", true, QVariant(false)},
                  {"0", true, QVariant(false)},
                  {" false ", true, QVariant(false)},
                  {"no", false, {}},
                  {"off", false, {}},
                  {"maybe", false, {}},
                  {"yes", false, {}},
                  {"", false, {}},
                  {"2", false, {}}});
    EXPECT_EQ(KorSettings::boolean("b", true, "x").accepts(), QStringLiteral("true or false"));
}

TEST(SettingsTable, FrameSkipIsACountFromZero)
{
    const KorSetting skip = KorSettings::frameSkip();
    // The last text is a well-formed integer, but 99999999999 is above the largest int,
    // 2147483647, and must be refused rather than cut down to fit.
    expectParses(skip, {{"0", true, QVariant(0)},
                        {"10", true, QVariant(10)},
                        {"25", true, QVariant(25)},
                        {"-5", false, {}},
                        {"-1", false, {}},
                        {"abc", false, {}},
                        {"2.5", false, {}},
                        {"99999999999", false, {}}});
    EXPECT_EQ(skip.accepts(), QStringLiteral("an integer from 0"));
    // The pages offer 0 to 10.
    ASSERT_EQ(skip.values().size(), 11);
    // The offered values are suggestions and no upper limit: the list ends at 10, yet 25 is
    // accepted above.
    EXPECT_EQ(skip.values().last().value, QVariant(10));
    EXPECT_EQ(skip.defaultValue, QVariant(int(0)));
}

// Within the range every exporter's output stays finite.
TEST(SettingsTable, OutputScaleIsAFiniteFactorAboveZero)
{
    const KorSetting scale = KorSettings::outputScale("x");
    // A whole number is stored as an int and others as a double, however they are typed: "1e3"
    // gives the int 1000, "2.5" the double 2.5. Unit names stand for their factor in any letter
    // case. The limits themselves pass, 0.001 and 1e6, while 0.0009 and 1000001 just outside them
    // fail; 1e308 is finite but far above the range.
    expectParses(scale, {{"100", true, QVariant(100)},
                         {"1", true, QVariant(1)},
                         {"2.5", true, QVariant(2.5)},
                         {"0.001", true, QVariant(0.001)},
                         {"1e3", true, QVariant(1000)},
                         {"millimeters", true, QVariant(1000)},
                         {"Inches", true, QVariant(39.3700787)},
                         {"0", false, {}},
                         {"-1", false, {}},
                         {"nan", false, {}},
                         {"inf", false, {}},
                         {"1e400", false, {}},
                         {"1e308", false, {}},
                         {"5e-324", false, {}},
                         {"0.0009", false, {}},
                         {"1e6", true, QVariant(1000000)},
                         {"1000001", false, {}},
                         {"cm", false, {}}});
    EXPECT_EQ(scale.accepts(), QStringLiteral("a number from 0.001 to 1000000 (offered: 1000 (millimeters), 100 (centimeters), "
                                              "10 (decimeters), 1 (meters), 0.001 (kilometers), 3.2808399 (feet), "
                                              "39.3700787 (inches))"));
    // The separator between the metric and the imperial units stays in the
    // list of items, and out of the values.
    EXPECT_EQ(scale.choices.size(), 8);
    // Index 5 follows the five metric units, 0 to 4. A separator is a choice whose value is an
    // invalid QVariant, so of the 8 choices 7 count as values.
    EXPECT_FALSE(scale.choices[5].value.isValid());
    EXPECT_EQ(scale.values().size(), 7);
}

TEST(SettingsTable, ChoicesTakeTheirValuesOrTheirNames)
{
    const KorSetting preset =
        KorSettings::choice("outputPreset", KorSetting::Int, QVariant(1), "x",
                            {{QVariant(1), QStringLiteral("Skeleton")}, {QVariant(0), QStringLiteral("Nodes")}});
    // A choice can be given by its stored value or by its name in any letter case, and both yield
    // the stored value: "nodes" gives 0. The number 2 is a valid int but no choice, so it is
    // refused.
    expectParses(preset, {{"1", true, QVariant(1)},
                          {"0", true, QVariant(0)},
                          {"Skeleton", true, QVariant(1)},
                          {"nodes", true, QVariant(0)},
                          {"2", false, {}},
                          {"Bones", false, {}}});
    EXPECT_EQ(preset.accepts(), QStringLiteral("one of 1 (Skeleton), 0 (Nodes)"));

    const KorSetting format = KorSettings::choice(
        "exportFormat", KorSetting::Text, QVariant(QStringLiteral("ascii")), "x",
        {{QStringLiteral("ascii"), QStringLiteral("ASCII")}, {QStringLiteral("binary"), QStringLiteral("Binary")}});
    expectParses(format, {{"ascii", true, QVariant(QStringLiteral("ascii"))},
                          {"BINARY", true, QVariant(QStringLiteral("binary"))},
                          {"banana", false, {}},
                          {"", false, {}}});
    EXPECT_EQ(format.accepts(), QStringLiteral("one of \"ascii\" (ASCII), \"binary\" (Binary)"));

    const KorSetting resolution = KorSettings::choice(
        "targetResolution", KorSetting::Int, QVariant(3), "x",
        {{QVariant(0), QStringLiteral("480 x 320")}, {QVariant(1), QStringLiteral("640 x 360")}});
    // A name that begins with digits is matched as a whole: "640 x 360" gives the stored value 1,
    // not the number 640.
    expectParses(resolution, {{"1", true, QVariant(1)},
                              {"640 x 360", true, QVariant(1)},
                              {"99", false, {}},
                              {"1920x1080", false, {}}});
}

TEST(SettingsTable, DefaultsAndDescriptionsComeFromTheRows)
{
    const KorSettingsTable table{KorSettings::boolean("debug", false, "Enable debugging"), KorSettings::frameSkip()};
    EXPECT_EQ(table.defaults(),
              (QMap<QString, QVariant>{{QStringLiteral("debug"), QVariant(false)}, {QStringLiteral("frameSkip"), QVariant(0)}}));
    EXPECT_EQ(table.descriptions().value(QStringLiteral("debug")), QStringLiteral("Enable debugging"));
    EXPECT_EQ(table.find(QStringLiteral("frameSkip"))->type, KorSetting::Int);
    // An unknown key gives a null pointer, so a caller has to test the result of find before using
    // it.
    EXPECT_EQ(table.find(QStringLiteral("nope")), nullptr);
}

// What the host reads back from the factory object holds the same rows.
TEST(SettingsTable, TravelsThroughTheFactoryObject)
{
    // One row from each of the four builders, so that a bool, an int, a range and a list of
    // choices all make the trip.
    const KorSettingsTable table{
        KorSettings::boolean("debug", false, "Enable debugging"), KorSettings::frameSkip(),
        KorSettings::outputScale("scale"),
        KorSettings::choice("naming", KorSetting::Text, QVariant(QStringLiteral("default")), "n",
                            {{QStringLiteral("default"), QString()}, {QStringLiteral("unreal"), QString()}})};
    QObject factory;
    // A plain QObject declares no such property, so Qt keeps the value as a dynamic property under
    // that name.
    factory.setProperty(kKorSettingsTableProperty, QVariant(table.toVariant()));
    const KorSettingsTable back = KorSettingsTable::fromVariant(factory.property(kKorSettingsTableProperty));
    // Has to stop the test on a mismatch: the loop below indexes both lists by the rows of the
    // first.
    ASSERT_EQ(back.rows().size(), table.rows().size());
    for (int i = 0; i < table.rows().size(); ++i) {
        const KorSetting& a = table.rows()[i];
        const KorSetting& b = back.rows()[i];
        SCOPED_TRACE(a.key.toStdString());
        EXPECT_EQ(a.key, b.key);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.defaultValue, b.defaultValue);
        EXPECT_EQ(a.defaultValue.metaType(), b.defaultValue.metaType());
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.accepts(), b.accepts());
        // The separator in the scale row has no place in the text of accepts(), so its loss would
        // show only in this count.
        EXPECT_EQ(a.choices.size(), b.choices.size());
    }
    // Reading a property that was never set gives an invalid QVariant, which has to come out as an
    // empty table.
    EXPECT_TRUE(KorSettingsTable::fromVariant(QVariant()).isEmpty());
}

} // namespace
