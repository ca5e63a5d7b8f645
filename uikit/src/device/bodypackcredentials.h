// Login credentials of the file storage of the body-worn units: a body hub
// or one of the older body packs. The user name, the password and the root
// folder are worked out from the unit's identity and firmware version;
// newer passwords are derived with argon2id. The functions keep no state
// and never log: no password, hash input or derived value reaches the
// journal.
#pragma once

#include "uikit_export.h"

#include <dvtypes.h>

#include <cstdint>

namespace hashing {

struct UIKIT_EXPORT ArgonHashConfiguration {
    uint32_t timeCost = 0;    // passes
    uint32_t memoryCost = 0;  // KiB
    uint32_t parallelism = 0; // lanes
    uint32_t hashLength = 0;  // bytes of the raw hash
    DvString password;
    DvString salt;
};

struct UIKIT_EXPORT ArgonHashResult {
    bool ok = false;
    DvString error; // argon2's message on failure
    DvString hash;  // the raw hash as lower-case hexadecimal on success
};

// ok is false when the password could not be derived (error holds argon2's
// message); the four credential fields are then all empty.
struct UIKIT_EXPORT BodypackCredentials {
    DvString username;
    DvString password;
    DvString alternativePassword;
    DvString rootFolder;
    bool ok = false;
    DvString error;
};

// The access level asked of a body hub.
enum BodypackCredentialAccess {
    StandardAccess = 0,       // "kor", "/obr"
    FirmwareUpdateAccess = 1, // "fwuser", "/update"
    MaintenanceAccess = 2,    // "maintain", "/logs"
};

// The argon2id costs of every derivation; the body-worn units use the same.
struct ArgonCosts {
    uint32_t timeCost;
    uint32_t memoryCost; // KiB
    uint32_t parallelism;
    uint32_t hashLength; // bytes
};
inline constexpr ArgonCosts kBodypackArgonCosts{3, 65536, 1, 32};

// Hashes with argon2id; never throws.
UIKIT_EXPORT ArgonHashResult argonHash(ArgonHashConfiguration const& configuration);

// The entry the host uses: a body hub gets the standard access level, any
// other unit the older-pack form with the device id's text.
UIKIT_EXPORT BodypackCredentials createBodypackCredentials(DvSimpleVersion const& firmwareVersion,
                                                           DvDeviceId const& deviceId, DvString const& callerText);
// A body hub at the given access level; another unit gets the older-pack
// form whatever the level.
UIKIT_EXPORT BodypackCredentials createBodypackCredentials(BodypackCredentialAccess access,
                                                           DvSimpleVersion const& firmwareVersion,
                                                           DvDeviceId const& deviceId, DvString const& callerText);
// The older-pack form for a device id's text.
UIKIT_EXPORT BodypackCredentials createBodypackCredentials(DvSimpleVersion const& firmwareVersion,
                                                           DvString const& deviceIdText, DvString const& callerText);

// The older packs' factory password, which the older-pack form starts from.
// It is a setting of the host's (default "Tovmur4K"), so that a host can
// keep it in its own configuration; an empty text restores the default.
UIKIT_EXPORT void setBodypackDefaultPassword(DvString const& password);
UIKIT_EXPORT DvString bodypackDefaultPassword();

} // namespace hashing
