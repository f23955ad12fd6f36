#pragma once

#include "common/errors.h"
#include "common/module_path.h"
#include "common/os_error.h"
#include "common/version.h"

#include <QString>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vestla {

// A security identifier in its parts.
struct TSid {
    std::uint8_t Revision = 1;
    std::uint64_t IdentifierAuthority = 0; // 48 bits
    std::vector<std::uint32_t> SubAuthorities;
};

// The standard string form, e.g. "S-1-5-21-1-2-3".
QString SidToStr(const TSid& Sid);

// The program's application id, in hex; changing it changes every computer's identifier.
inline constexpr char ComputerSidAppId[] = "4abac2e6db314a889d30701d11ecb6e0";

// Where the machine identifier is looked for, in order.
const std::vector<std::string>& MachineIdFiles();

// The computer's identifier "S-1-5-21-a-b-c", the same on every call on one computer and
// telling nothing of its machine id, which the system keeps secret (machine-id(5)): a, b and
// c are the first three little-endian 32-bit words of the program's application-specific id
// of the first readable machine-id file, derived as systemd does (HMAC-SHA256 keyed with the
// machine id over ComputerSidAppId, as a version 4 UUID), so that
// `systemd-id128 machine-id --app-specific=<ComputerSidAppId>` prints the same 16 bytes.
QString GetComputerSid();
QString GetComputerSid(const std::vector<std::string>& Candidates);
// Written after the computer identifier where it is logged: earlier versions sent words of
// the machine id itself, so a web service sees each computer under a new identifier once.
inline const QString ComputerSidNote =
    QStringLiteral(" (leitt af machine-id með HMAC-SHA256; eldri útgáfur sendu hluta machine-id "
                   "sjálfs)");

// The computer's identifier plus the relative identifier 1000 + 2 * the effective user id
// (Samba's algorithmic mapping); the effective id is the one the process acts as.
QString GetCurrentUserSid();
QString GetCurrentUserSid(const std::vector<std::string>& Candidates);
TSid UserSid(const TSid& ComputerSid, uid_t Uid);

// The host name up to its first '.'; empty when the system cannot tell.
QString GetComputerNameStr();

} // namespace vestla
