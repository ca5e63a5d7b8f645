// Body-pack credentials: argon2id through argonHash, and the credential
// forms of body hubs and older packs.
#include "device/bodypackcredentials.h"

#include <gtest/gtest.h>

#include <string>

using namespace hashing;

namespace {

// Turns a text literal into an id through DvDeviceId_fromString, which returns 0 on success. A
// text that does not parse fails the calling test with that text in the message, but the test goes
// on: gtest's ASSERT macros need a function returning void, so EXPECT is used here.
DvDeviceId deviceId(const char* text)
{
    DvDeviceId id;
    EXPECT_EQ(DvDeviceId_fromString(&id, text), 0) << text;
    return id;
}

// Holds for exactly 64 lower-case hex digits, the text form of a 32-byte hash. Upper-case digits
// fail, so this also fixes the case in which the hash is written.
bool isHex64(const DvString& s)
{
    const std::string t = s.toStdString();
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Fills the configuration in the order time, memory, parallelism, hash length. The first four are
// plain integers, so swapped arguments compile without complaint. argon2 counts memory in KiB:
// 65536 is 64 MiB, while 64 keeps a test cheap.
ArgonHashConfiguration configuration(uint32_t t, uint32_t m, uint32_t p, uint32_t length, const char* password,
                                     const char* salt)
{
    ArgonHashConfiguration c;
    c.timeCost = t;
    c.memoryCost = m;
    c.parallelism = p;
    c.hashLength = length;
    c.password = password;
    c.salt = salt;
    return c;
}

} // namespace

TEST(ArgonHash, ReferenceVector)
{
    // A fixed digest pins down the argon2 variant and the mapping of each cost to its parameter:
    // any change to one of them gives another digest, and credentials derived before would no
    // longer match.
    const ArgonHashResult r = argonHash(configuration(2, 65536, 1, 32, "password", "somesalt"));
    ASSERT_TRUE(r.ok) << r.error.c_str();
    EXPECT_STREQ(r.hash.c_str(), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
    EXPECT_STREQ(r.error.c_str(), "");
}

TEST(ArgonHash, HashLengthSixteenGivesThirtyTwoDigits)
{
    const ArgonHashResult r = argonHash(configuration(2, 65536, 1, 16, "password", "somesalt"));
    ASSERT_TRUE(r.ok);
    // hashLength counts bytes while the hash is text with two digits per byte, so 16 gives 32
    // characters.
    EXPECT_EQ(r.hash.length(), 32u);
}

TEST(ArgonHash, FailuresCarryArgonsMessage)
{
    struct Case {
        ArgonHashConfiguration c;
        const char* message;
    };
    // Each row changes one argument of a configuration that otherwise works, so the message can
    // come only from that argument. "short" has 5 bytes where argon2 wants at least 8, and an
    // output of 3 bytes is below its minimum of 4.
    const Case cases[] = {
        {configuration(2, 65536, 1, 32, "password", "short"), "Salt is too short"},
        {configuration(2, 65536, 1, 32, "password", ""), "Salt is too short"},
        {configuration(0, 65536, 1, 32, "password", "somesalt"), "Time cost is too small"},
        {configuration(2, 65536, 0, 32, "password", "somesalt"), "Too few lanes"},
        {configuration(2, 65536, 1, 3, "password", "somesalt"), "Output is too short"},
    };
    for (const Case& k : cases) {
        const ArgonHashResult r = argonHash(k.c);
        EXPECT_FALSE(r.ok) << k.message;
        EXPECT_STREQ(r.error.c_str(), k.message);
        // A refused configuration leaves the hash empty, so no partial digest can be taken for a
        // result.
        EXPECT_STREQ(r.hash.c_str(), "");
    }
}

TEST(ArgonHash, EmptyPasswordIsAllowed)
{
    // The salt has a lower bound on its length, the password has none. One pass over 64 KiB is
    // enough to show it.
    const ArgonHashResult r = argonHash(configuration(1, 64, 1, 32, "", "somesalt"));
    EXPECT_TRUE(r.ok) << r.error.c_str();
    EXPECT_TRUE(isHex64(r.hash));
}

TEST(BodypackCredentials, BodyHubAccessLevels)
{
    const DvDeviceId hub = deviceId("BH10-2-0000ABCD");
    const DvSimpleVersion firmware{1, 0, 0};
    struct Case {
        // Kept as an int so that a row can hold a bare number such as 7; the cast to the enum
        // happens at the call.
        int access;
        const char* user;
        const char* root;
    };
    // The access level picks the user and the root folder. Level 7 is not refused: the call still
    // succeeds with a derived password, but with an empty user name and root folder, so callers
    // cannot rely on ok alone to know that a level has a user.
    const Case cases[] = {
        {StandardAccess, "kor", "/obr"},
        {FirmwareUpdateAccess, "fwuser", "/update"},
        {MaintenanceAccess, "maintain", "/logs"},
        {7, "", ""},
    };
    for (const Case& k : cases) {
        const BodypackCredentials c =
            createBodypackCredentials(static_cast<BodypackCredentialAccess>(k.access), firmware, hub, "caller");
        ASSERT_TRUE(c.ok) << k.access << " " << c.error.c_str();
        EXPECT_STREQ(c.username.c_str(), k.user);
        EXPECT_STREQ(c.rootFolder.c_str(), k.root);
        // A body hub's alternative password is its user name, at level 7 therefore empty.
        EXPECT_STREQ(c.alternativePassword.c_str(), k.user);
        EXPECT_TRUE(isHex64(c.password)) << c.password.c_str();
    }
}

TEST(BodypackCredentials, HostEntryGivesBodyHubsStandardAccess)
{
    const DvDeviceId hub = deviceId("BH10-2-0000ABCD");
    const DvSimpleVersion firmware{2, 1, 0};
    // The overload without a level must act as StandardAccess for a hub. The two calls use
    // different versions, 2.1.0 and 0.1.0, so the equal passwords also show that the version is
    // not part of the derivation.
    const BodypackCredentials a = createBodypackCredentials(firmware, hub, "caller");
    const BodypackCredentials b = createBodypackCredentials(StandardAccess, DvSimpleVersion{0, 1, 0}, hub, "caller");
    ASSERT_TRUE(a.ok);
    EXPECT_STREQ(a.username.c_str(), "kor");
    EXPECT_STREQ(a.rootFolder.c_str(), "/obr");
    // The firmware version plays no part for a body hub.
    EXPECT_EQ(a.password, b.password);
}

TEST(BodypackCredentials, OlderPackFirmwareTable)
{
    struct Case {
        DvSimpleVersion firmware;
        bool derivedIsAlternative;
    };
    // The boundary is 1.6.2: below it the derived value is the alternative password, from it on
    // the main one, and the default password takes the other place. The rows also check that the
    // parts are compared in order: 1.0.99 and 1.5.9 are older despite their high revision, 1.7.0
    // is newer despite its revision of 0.
    const Case cases[] = {
        {{0, 9, 9}, true}, {{1, 5, 9}, true}, {{1, 6, 1}, true},  {{1, 0, 99}, true},
        {{1, 6, 2}, false}, {{1, 7, 0}, false}, {{2, 0, 0}, false}, {{3, 0, 0}, false},
    };
    const DvSimpleVersion v162{1, 6, 2};
    // At 1.6.2 the derived value sits in password, which is why the loop below compares with
    // reference.password whichever side a row falls on.
    const BodypackCredentials reference = createBodypackCredentials(v162, DvString("00A1B2C3"), "callerText");
    ASSERT_TRUE(reference.ok);
    for (const Case& k : cases) {
        const BodypackCredentials c = createBodypackCredentials(k.firmware, DvString("00A1B2C3"), "callerText");
        const std::string v = std::to_string(k.firmware.major) + "." + std::to_string(k.firmware.minor) + "."
                              + std::to_string(k.firmware.revision);
        ASSERT_TRUE(c.ok) << v;
        EXPECT_STREQ(c.username.c_str(), "davrel") << v;
        EXPECT_STREQ(c.rootFolder.c_str(), "/media/sdcard") << v;
        // Picks the two fields by the side of the boundary, so that the same checks serve both.
        const DvString& derived = k.derivedIsAlternative ? c.alternativePassword : c.password;
        const DvString& kept = k.derivedIsAlternative ? c.password : c.alternativePassword;
        EXPECT_STREQ(kept.c_str(), "Tovmur4K") << v;
        EXPECT_TRUE(isHex64(derived)) << v;
        // The derivation does not depend on the firmware.
        EXPECT_EQ(derived, reference.password) << v;
    }
}

TEST(BodypackCredentials, NonHubIdsTakeTheOlderPackFormWhateverTheLevel)
{
    const DvDeviceId legacy = deviceId("00A1B2C3");
    const DvDeviceId other = deviceId("MT20-00001234");
    const DvSimpleVersion firmware{1, 7, 0};
    for (const DvDeviceId& id : {legacy, other}) {
        // The id's own text form is passed to the text overload. Equal passwords below mean that
        // both overloads derive from the same text, so a change to DvDeviceId_toString would
        // change the passwords of these packs.
        DvString text;
        DvDeviceId_toString(&id, &text);
        const BodypackCredentials byText = createBodypackCredentials(firmware, text, "callerText");
        const BodypackCredentials byId = createBodypackCredentials(firmware, id, "callerText");
        const BodypackCredentials byLevel = createBodypackCredentials(MaintenanceAccess, firmware, id, "callerText");
        ASSERT_TRUE(byText.ok);
        EXPECT_STREQ(byId.username.c_str(), "davrel");
        EXPECT_EQ(byId.password, byText.password);
        // For an id that is not a body hub the level is ignored: MaintenanceAccess gives the same
        // password and the pack's root folder, not the /logs a hub would get.
        EXPECT_EQ(byLevel.password, byText.password);
        EXPECT_STREQ(byLevel.rootFolder.c_str(), "/media/sdcard");
    }
}

TEST(BodypackCredentials, SameInputsSameValueOtherCallerOtherValue)
{
    // The caller's text enters the derivation on both paths, so the hub and the older pack are
    // each checked with two callers. Version 2.0.0 puts the pack's derived value in password,
    // where it can be compared.
    const DvDeviceId hub = deviceId("BH10-2-0000ABCD");
    const DvSimpleVersion firmware{1, 0, 0};
    const BodypackCredentials a = createBodypackCredentials(firmware, hub, "caller-1");
    const BodypackCredentials b = createBodypackCredentials(firmware, hub, "caller-1");
    const BodypackCredentials c = createBodypackCredentials(firmware, hub, "caller-2");
    EXPECT_EQ(a.password, b.password);
    EXPECT_NE(a.password, c.password);
    const BodypackCredentials p = createBodypackCredentials(DvSimpleVersion{2, 0, 0}, DvString("00A1B2C3"), "caller-1");
    const BodypackCredentials q = createBodypackCredentials(DvSimpleVersion{2, 0, 0}, DvString("00A1B2C3"), "caller-2");
    EXPECT_NE(p.password, q.password);
}

TEST(BodypackCredentials, ShortSaltGivesNoCredentials)
{
    // An older pack's salt is the caller's text alone: under 8 bytes argon2
    // refuses it, and no half-filled credentials come back.
    for (const DvSimpleVersion& firmware : {DvSimpleVersion{1, 6, 1}, DvSimpleVersion{2, 0, 0}}) {
        // One version from each side of 1.6.2, so that password and alternativePassword are each
        // checked in the role of the default password too: a failed derivation must clear that one
        // as well.
        const BodypackCredentials c = createBodypackCredentials(firmware, DvString("00A1B2C3"), "short");
        EXPECT_FALSE(c.ok);
        EXPECT_STREQ(c.error.c_str(), "Salt is too short");
        EXPECT_STREQ(c.username.c_str(), "");
        EXPECT_STREQ(c.password.c_str(), "");
        EXPECT_STREQ(c.alternativePassword.c_str(), "");
        EXPECT_STREQ(c.rootFolder.c_str(), "");
    }
    // A body hub's salt is its id's text and the caller's: long enough.
    EXPECT_TRUE(createBodypackCredentials(DvSimpleVersion{1, 0, 0}, deviceId("BH10-2-0000ABCD"), "").ok);
}

TEST(BodypackCredentials, DefaultPasswordIsASetting)
{
    // The setting is shared by the whole process, and OlderPackFirmwareTable expects the built-in
    // default, so it must be put back before the test ends. The check in between is an EXPECT,
    // which lets the reset run even when it fails.
    setBodypackDefaultPassword("Other-default");
    // Version 1.0.0 lies below 1.6.2, so the default password is the one in password.
    const BodypackCredentials c = createBodypackCredentials(DvSimpleVersion{1, 0, 0}, DvString("00A1B2C3"), "callerText");
    EXPECT_STREQ(c.password.c_str(), "Other-default");
    // A default-constructed DvString brings the built-in default back instead of setting an empty
    // password.
    setBodypackDefaultPassword(DvString());
    EXPECT_STREQ(bodypackDefaultPassword().c_str(), "Tovmur4K");
}
