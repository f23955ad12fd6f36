#include "upload/identity.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vestla {

namespace {

// The prefix of a computer identifier "S-1-5-21-a-b-c", as on a Windows workstation.
constexpr std::uint64_t NtAuthority = 5;
constexpr std::uint32_t NonUniqueAuthority = 21;
// Samba's algorithmic mapping of a uid to a relative identifier.
constexpr std::uint64_t AlgorithmicRidBase = 1000;

int HexValue(char Digit) {
    if (Digit >= '0' && Digit <= '9')
        return Digit - '0';
    if (Digit >= 'a' && Digit <= 'f')
        return Digit - 'a' + 10;
    if (Digit >= 'A' && Digit <= 'F')
        return Digit - 'A' + 10;
    return -1;
}

// The 16 bytes of a machine-id file: 32 hex digits, then at most a line break and blanks.
// Returns 0 on success, else the errno value of the failure.
int ReadMachineId(const std::string& Path, std::array<std::uint8_t, 16>& Bytes) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return errno;
    char Text[128];
    std::size_t Length = 0;
    int Error = 0;
    for (;;) {
        const ssize_t Read = ::read(Fd, Text + Length, sizeof(Text) - Length);
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read < 0)
            Error = errno;
        if (Read <= 0)
            break;
        Length += std::size_t(Read);
        if (Length == sizeof(Text))
            break;
    }
    ::close(Fd);
    if (Error != 0)
        return Error;

    while (Length > 0 && std::strchr(" \t\r\n", Text[Length - 1]) != nullptr)
        --Length;
    if (Length != 2 * Bytes.size())
        return EINVAL;
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        const int High = HexValue(Text[2 * i]);
        const int Low = HexValue(Text[2 * i + 1]);
        if (High < 0 || Low < 0)
            return EINVAL;
        Bytes[i] = std::uint8_t(High << 4 | Low);
    }
    return 0;
}

// systemd's application-specific id (sd_id128_get_app_specific): the first 16 bytes of
// HMAC-SHA256 keyed with the machine id over the application id, marked as a version 4 UUID.
std::array<std::uint8_t, 16> AppSpecificId(const std::array<std::uint8_t, 16>& MachineId) {
    const QByteArray Key(reinterpret_cast<const char*>(MachineId.data()), MachineId.size());
    const QByteArray Mac = QMessageAuthenticationCode::hash(QByteArray::fromHex(ComputerSidAppId),
                                                            Key, QCryptographicHash::Sha256);
    std::array<std::uint8_t, 16> Id{};
    std::memcpy(Id.data(), Mac.constData(), Id.size());
    Id[6] = std::uint8_t((Id[6] & 0x0F) | 0x40);
    Id[8] = std::uint8_t((Id[8] & 0x3F) | 0x80);
    return Id;
}

TSid ComputerSidFromMachineId(const std::vector<std::string>& Candidates) {
    // Like the last error of a Windows call: the failure of the last file tried is raised.
    int Error = 0;
    for (const std::string& Path : Candidates) {
        std::array<std::uint8_t, 16> MachineId{};
        Error = ReadMachineId(Path, MachineId);
        if (Error != 0)
            continue;
        const std::array<std::uint8_t, 16> Bytes = AppSpecificId(MachineId);
        TSid Sid;
        Sid.IdentifierAuthority = NtAuthority;
        Sid.SubAuthorities.push_back(NonUniqueAuthority);
        for (int Word = 0; Word < 3; ++Word) {
            const std::uint8_t* Part = Bytes.data() + 4 * Word;
            Sid.SubAuthorities.push_back(std::uint32_t(Part[0]) | std::uint32_t(Part[1]) << 8 |
                                         std::uint32_t(Part[2]) << 16 |
                                         std::uint32_t(Part[3]) << 24);
        }
        return Sid;
    }
    RaiseLastOSError(Error);
}

} // namespace

QString SidToStr(const TSid& Sid) {
    QString Result =
        QStringLiteral("S-") + QString::number(unsigned(Sid.Revision)) + QLatin1Char('-');
    // Authorities that do not fit in 32 bits are written as 12 hex digits, as Windows does.
    if (Sid.IdentifierAuthority >> 32 == 0)
        Result += QString::number(Sid.IdentifierAuthority);
    else
        Result += QStringLiteral("0x") + QString::number(Sid.IdentifierAuthority, 16)
                                             .toUpper()
                                             .rightJustified(12, QLatin1Char('0'));
    for (const std::uint32_t SubAuthority : Sid.SubAuthorities)
        Result += QLatin1Char('-') + QString::number(SubAuthority);
    return Result;
}

const std::vector<std::string>& MachineIdFiles() {
    static const std::vector<std::string> Files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return Files;
}

QString GetComputerSid() {
    return GetComputerSid(MachineIdFiles());
}

QString GetComputerSid(const std::vector<std::string>& Candidates) {
    return SidToStr(ComputerSidFromMachineId(Candidates));
}

QString GetCurrentUserSid() {
    return GetCurrentUserSid(MachineIdFiles());
}

QString GetCurrentUserSid(const std::vector<std::string>& Candidates) {
    return SidToStr(UserSid(ComputerSidFromMachineId(Candidates), geteuid()));
}

TSid UserSid(const TSid& ComputerSid, uid_t Uid) {
    const std::uint64_t Rid = AlgorithmicRidBase + 2 * std::uint64_t(Uid);
    // A wrapped identifier would name another user.
    if (Rid > UINT32_MAX)
        RaiseLastOSError(EOVERFLOW);
    TSid Sid = ComputerSid;
    Sid.SubAuthorities.push_back(std::uint32_t(Rid));
    return Sid;
}

QString GetComputerNameStr() {
    char Name[HOST_NAME_MAX + 1] = {};
    if (gethostname(Name, sizeof(Name) - 1) != 0)
        return QString();
    const QString Host = QString::fromUtf8(Name);
    return Host.left(Host.indexOf(QLatin1Char('.')));
}

} // namespace vestla
