/*
 * Derives the login data for a device with Argon2id: user name, password, alternative password and
 * root folder. createBodypackCredentials sends body hubs to bodyHubCredentials and other devices
 * to the overload that takes the id as text. Both go through derive, which adds the fixed costs,
 * and argonHash, which returns the hash as hex text. A hash that fails comes back as credentials
 * with ok false and the error text. The default password is shared by the whole process and
 * guarded by a mutex.
 */
#include "device/bodypackcredentials.h"

#include <argon2.h>

#include <mutex>
#include <string>
#include <vector>

namespace hashing {

namespace {

const char* const kFactoryPassword = "Tovmur4K";

// A static inside a function is made on first use, and C++ makes that thread-safe, so it also
// works during the start-up of other globals.
std::mutex& defaultPasswordMutex()
{
    static std::mutex m;
    return m;
}

// Returns a reference to the shared text without locking. Hold defaultPasswordMutex for as long as
// the reference is in use.
std::string& defaultPasswordSetting()
{
    static std::string password = kFactoryPassword;
    return password;
}

struct AccessNames {
    const char* username;
    const char* rootFolder;
};

// Used for body hubs alone. The user name is also an input of the hash, so changing a name here
// changes the derived password too.
AccessNames accessNames(BodypackCredentialAccess access)
{
    switch (access) {
    case StandardAccess:
        return {"kor", "/obr"};
    case FirmwareUpdateAccess:
        return {"fwuser", "/update"};
    case MaintenanceAccess:
        return {"maintain", "/logs"};
    }
    return {"", ""};
}

// The costs and the length are part of the result: changing any of them gives different passwords
// for the same inputs.
ArgonHashResult derive(DvString const& password, DvString const& salt)
{
    ArgonHashConfiguration c;
    c.timeCost = kBodypackArgonCosts.timeCost;
    c.memoryCost = kBodypackArgonCosts.memoryCost;
    c.parallelism = kBodypackArgonCosts.parallelism;
    c.hashLength = kBodypackArgonCosts.hashLength;
    c.password = password;
    c.salt = salt;
    return argonHash(c);
}

BodypackCredentials failed(ArgonHashResult const& hash)
{
    BodypackCredentials none;
    none.ok = false;
    none.error = hash.error;
    return none;
}

// Firmware before 1.6.2 keeps the default as its password.
bool beforeDerivedPasswords(DvSimpleVersion const& v)
{
    // The first part that differs decides. 1.5.9 and 1.6.1 give true, 1.6.2 and 2.0.0 give false.
    if (v.major != 1)
        return v.major < 1;
    if (v.minor != 6)
        return v.minor < 6;
    return v.revision < 2;
}

BodypackCredentials bodyHubCredentials(BodypackCredentialAccess access, DvDeviceId const& deviceId,
                                       DvString const& callerText)
{
    const AccessNames names = accessNames(access);
    DvString idText;
    DvDeviceId_toString(&deviceId, &idText);
    // The salt is the id text followed by the caller's text, so both must be the same, in this
    // order, to get the same password again.
    DvString salt = idText;
    salt << callerText.c_str();
    const ArgonHashResult hash = derive(DvString(names.username), salt);
    if (!hash.ok)
        return failed(hash);
    BodypackCredentials c;
    c.username = names.username;
    c.password = hash.hash;
    c.alternativePassword = names.username;
    c.rootFolder = names.rootFolder;
    c.ok = true;
    return c;
}

} // namespace

ArgonHashResult argonHash(ArgonHashConfiguration const& configuration)
{
    ArgonHashResult result;
    try {
        // Holds the raw bytes. The hex text is twice as long, so 16 bytes become 32 characters.
        std::vector<unsigned char> out(configuration.hashLength, 0);
        const int rc = argon2id_hash_raw(configuration.timeCost, configuration.memoryCost,
                                         configuration.parallelism, configuration.password.c_str(),
                                         configuration.password.length(), configuration.salt.c_str(),
                                         configuration.salt.length(), out.data(), out.size());
        // Parameters that Argon2 rejects end up here, such as a salt shorter than 8 bytes.
        if (rc != ARGON2_OK) {
            result.ok = false;
            result.error = argon2_error_message(rc);
            return result;
        }
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(out.size() * 2);
        for (unsigned char b : out) {
            // The high half of the byte comes first: 0xa7 gives index 10, "a", then index 7, "7".
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        result.hash = hex;
        result.ok = true;
    } catch (const std::bad_alloc&) {
        // Starts from a fresh result so that nothing half filled is returned.
        result = ArgonHashResult();
        result.error = argon2_error_message(ARGON2_MEMORY_ALLOCATION_ERROR);
    }
    return result;
}

BodypackCredentials createBodypackCredentials(DvSimpleVersion const& firmwareVersion, DvDeviceId const& deviceId,
                                              DvString const& callerText)
{
    return createBodypackCredentials(StandardAccess, firmwareVersion, deviceId, callerText);
}

BodypackCredentials createBodypackCredentials(BodypackCredentialAccess access, DvSimpleVersion const& firmwareVersion,
                                              DvDeviceId const& deviceId, DvString const& callerText)
{
    // The access kind matters only on this branch, and the firmware version only on the other.
    if (DvDeviceId_isBodyHub(&deviceId))
        return bodyHubCredentials(access, deviceId, callerText);
    DvString idText;
    DvDeviceId_toString(&deviceId, &idText);
    return createBodypackCredentials(firmwareVersion, idText, callerText);
}

// Here the device id is the hashed password and the caller's text alone is the salt, so a text
// under 8 bytes makes the hash fail.
BodypackCredentials createBodypackCredentials(DvSimpleVersion const& firmwareVersion, DvString const& deviceIdText,
                                              DvString const& callerText)
{
    const ArgonHashResult hash = derive(deviceIdText, callerText);
    if (!hash.ok)
        return failed(hash);
    const DvString factory = bodypackDefaultPassword();
    BodypackCredentials c;
    c.username = "davrel";
    c.rootFolder = "/media/sdcard";
    // Both passwords are returned in either case and just swap places: for 1.6.1 the default comes
    // first, for 1.6.2 the derived one.
    if (beforeDerivedPasswords(firmwareVersion)) {
        c.password = factory;
        c.alternativePassword = hash.hash;
    } else {
        c.password = hash.hash;
        c.alternativePassword = factory;
    }
    c.ok = true;
    return c;
}

// An empty text restores the built-in default. Credentials made earlier keep the password they
// were given.
void setBodypackDefaultPassword(DvString const& password)
{
    std::lock_guard<std::mutex> lock(defaultPasswordMutex());
    defaultPasswordSetting() = password.length() > 0 ? password.toStdString() : std::string(kFactoryPassword);
}

// The copy is made while the lock is held, so callers need no lock of their own.
DvString bodypackDefaultPassword()
{
    std::lock_guard<std::mutex> lock(defaultPasswordMutex());
    return DvString(defaultPasswordSetting());
}

} // namespace hashing
