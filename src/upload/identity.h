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

// Where the machine identifier is looked for, in order.
const std::vector<std::string>& MachineIdFiles();

// The computer's identifier "S-1-5-21-a-b-c": a, b and c are the first three little-endian
// 32-bit words of the 16 bytes the first readable machine-id file spells in hex.
QString GetComputerSid();
QString GetComputerSid(const std::vector<std::string>& Candidates);

// The computer's identifier plus the relative identifier 1000 + 2 * the effective user id
// (Samba's algorithmic mapping); the effective id is the one the process acts as.
QString GetCurrentUserSid();
QString GetCurrentUserSid(const std::vector<std::string>& Candidates);
TSid UserSid(const TSid& ComputerSid, uid_t Uid);

// The host name up to its first '.'; empty when the system cannot tell.
QString GetComputerNameStr();

} // namespace vestla
