/*
 * Tests the identity functions. SidToStr formats an identifier, and GetComputerSid derives a
 * computer identifier from the first usable machine-id file among the ones it is given.
 * GetCurrentUserSid and UserSid append a number computed from the uid, and the errors raised when
 * no file is usable are checked too. A fixture writes machine-id files into a temporary folder, so
 * each case chooses its content or leaves a file missing. The last test checks the real machine:
 * host name, version, module name and, where the system tool is present, agreement with its
 * application-specific id.
 */
#include "upload/identity.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vestla {
namespace {

// The application id the computer identifier is keyed with. Changing it changes every
// computer's identifier.
const std::string AppId = "4abac2e6db314a889d30701d11ecb6e0";

// An empty sub-authority list prints only the revision and the authority, as in "S-1-0".
// Sub-authorities always print in decimal, up to 4294967295.
TEST(SidToStr, WritesTheStandardForm) {
    struct Case {
        TSid Sid;
        const char* Text;
    };
    const Case Cases[] = {
        {{1, 5, {21, 1, 2, 3}}, "S-1-5-21-1-2-3"},
        {{1, 5, {21, 4294967295u, 0, 7, 1000}}, "S-1-5-21-4294967295-0-7-1000"},
        {{1, 0, {}}, "S-1-0"},
        {{2, 18, {1}}, "S-2-18-1"},
        {{1, 0xFFFFFFFFu, {}}, "S-1-4294967295"},
        // Authorities beyond 32 bits: twelve hex digits.
        {{1, 0x100000000u, {}}, "S-1-0x000100000000"},
        {{1, 0x1234567890ABu, {5}}, "S-1-0x1234567890AB-5"},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(SidToStr(Row.Sid).toStdString(), Row.Text);
}

// The computer identifier read from machine-id files made for the case.
class ComputerSid : public ::testing::Test {
protected:
    // Writes Content to a file in the temporary folder; nullopt leaves the file missing.
    std::string MachineIdFile(const char* Name, const std::optional<QByteArray>& Content) {
        const QString Path = FFolder.filePath(QString::fromUtf8(Name));
        if (Content) {
            QFile File(Path);
            EXPECT_TRUE(File.open(QIODevice::WriteOnly));
            File.write(*Content);
        }
        // The path is returned even when no file was written, so a nullopt case hands
        // GetComputerSid a missing file.
        return QFile::encodeName(Path).toStdString();
    }

    // A new temporary folder is made for each test and removed with the fixture.
    QTemporaryDir FFolder;
};

// The computer identifiers of these machine ids come from an independent HMAC-SHA256
// (Python's hmac, which matches `systemd-id128 machine-id --app-specific=AppId`).
const QByteArray GoodId = "0123456789abcdef0123456789abcdef\n";
// Both spellings of GoodId must yield this value, and several table rows reuse it.
const char* const GoodSid = "S-1-5-21-3918999362-3058222159-336835223";

TEST_F(ComputerSid, ReadsTheFirstUsableMachineIdFile) {
    struct Case {
        const char* Name;
        std::optional<QByteArray> First;
        std::optional<QByteArray> Second;
        const char* Sid;
    };
    // A file is skipped when it is missing, empty or reads "uninitialized". Upper-case hex and a
    // missing line break still count, and the first usable file wins even when the second is
    // usable too.
    const Case Cases[] = {
        {"first good", GoodId, std::nullopt, GoodSid},
        {"upper case, no line break", "0123456789ABCDEF0123456789ABCDEF", std::nullopt, GoodSid},
        {"first missing", std::nullopt, GoodId, GoodSid},
        {"first not yet initialised", "uninitialized\n", GoodId, GoodSid},
        {"first empty", "", GoodId, GoodSid},
        {"both good, first wins", "ffffffff000000000100000000000000\n", GoodId,
         "S-1-5-21-2918527512-2319935289-3955040924"},
    };
    for (const Case& Row : Cases) {
        const std::vector<std::string> Files{MachineIdFile("first", Row.First),
                                             MachineIdFile("second", Row.Second)};
        EXPECT_EQ(GetComputerSid(Files).toStdString(), Row.Sid) << Row.Name;
        // The rows reuse the same file names, so each row's files are removed; otherwise a missing
        // case would find the previous row's file.
        QFile::remove(QString::fromStdString(Files[0]));
        QFile::remove(QString::fromStdString(Files[1]));
    }
}

// Every upload carries the computer identifier to a web service: it must tell nothing of
// the machine id, which the system keeps secret, yet stay the same for one computer.
TEST_F(ComputerSid, RevealsNothingOfTheMachineIdAndStaysTheSame) {
    struct Case {
        const char* Name;
        QByteArray Id;
        const char* Sid;
    };
    const Case Cases[] = {
        {"ordinary", "b2f6a41c9e0d4f7a8c3e5d1b7a9f2c64",
         "S-1-5-21-1868264839-3963664352-1776688539"},
        {"a pattern", GoodId.trimmed(), GoodSid},
        {"one bit away", "0123456789abcdef0123456789abcdee",
         "S-1-5-21-2529819836-1497551887-2970477710"},
        {"all zero", "00000000000000000000000000000000",
         "S-1-5-21-1720540638-2672090973-501435009"},
    };
    QStringList Seen;
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        const QString Sid = GetComputerSid({MachineIdFile("id", Row.Id)});
        EXPECT_EQ(Sid.toStdString(), Row.Sid);
        // Upper case with a trailing line break must give the same identifier as the lower-case id
        // without one.
        EXPECT_EQ(GetComputerSid({MachineIdFile("id", Row.Id.toUpper() + "\n")}), Sid)
            << "the same machine id, spelt otherwise";
        // Four different ids, two of them one bit apart, must give four different identifiers.
        EXPECT_FALSE(Seen.contains(Sid)) << "another machine id, the same identifier";
        Seen << Sid;

        // The hex decodes to 16 bytes. Every 4-byte window at each of the 13 offsets is recorded
        // in both byte orders, 26 words in all.
        const QByteArray Bytes = QByteArray::fromHex(Row.Id);
        std::vector<quint32> Words; // every 32 bits of the machine id, in either byte order
        for (qsizetype At = 0; At + 4 <= Bytes.size(); ++At) {
            const auto* Part = reinterpret_cast<const uchar*>(Bytes.constData() + At);
            Words.push_back(qFromLittleEndian<quint32>(Part));
            Words.push_back(qFromBigEndian<quint32>(Part));
        }
        const QStringList Parts = Sid.split(QLatin1Char('-'));
        // Seven parts: "S", "1", "5", "21" and three 32-bit numbers. Only the three numbers, from
        // index 4 on, are checked.
        ASSERT_EQ(Parts.size(), 7);
        for (const QString& Part : Parts.mid(4)) {
            const quint32 Word = Part.toUInt();
            // None of the numbers may equal a window of the machine id, and neither byte order,
            // written as eight hex digits, may appear in the id's text.
            EXPECT_EQ(std::count(Words.begin(), Words.end(), Word), 0) << Part.toStdString();
            for (const quint32 Order : {Word, qbswap(Word)}) {
                const QString Hex = QStringLiteral("%1").arg(Order, 8, 16, QLatin1Char('0'));
                EXPECT_FALSE(QString::fromLatin1(Row.Id).contains(Hex, Qt::CaseInsensitive))
                    << Hex.toStdString();
            }
        }
    }
}

TEST_F(ComputerSid, NoUsableFileRaisesTheSystemError) {
    struct Case {
        const char* Name;
        std::optional<QByteArray> Content;
        int Code;
        const char* Message;
    };
    // A missing file gives ENOENT. An empty file, a wrong length, a non-hex digit, two lines or a
    // blank inside give EINVAL. The full message is checked only for the first two rows.
    const Case Cases[] = {
        {"missing", std::nullopt, ENOENT, "System Error.  Code: 2.\nNo such file or directory"},
        {"empty", "", EINVAL, "System Error.  Code: 22.\nInvalid argument"},
        {"short", "0123456789abcdef0123456789abcde\n", EINVAL, nullptr},
        {"long", "0123456789abcdef0123456789abcdef0\n", EINVAL, nullptr},
        {"not hex", "0123456789abcdef0123456789abcdeg\n", EINVAL, nullptr},
        {"two lines", "0123456789abcdef\n0123456789abcdef\n", EINVAL, nullptr},
        {"blank inside", "0123456789abcdef 0123456789abcdef", EINVAL, nullptr},
    };
    for (const Case& Row : Cases) {
        const std::vector<std::string> Files{MachineIdFile("only", Row.Content)};
        try {
            GetComputerSid(Files);
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EOSError& Error) {
            EXPECT_EQ(Error.ErrorCode(), Row.Code) << Row.Name;
            if (Row.Message) {
                EXPECT_STREQ(Error.what(), Row.Message) << Row.Name;
            }
        }
        // The user identifier fails the same way.
        EXPECT_THROW(GetCurrentUserSid(Files), EOSError) << Row.Name;
        // The one name is reused for the next row, so the file is removed here.
        QFile::remove(QString::fromStdString(Files[0]));
    }
}

TEST_F(ComputerSid, UnreadableFilesReportTheLastFailure) {
    // A folder can be opened but not read; with no candidate at all there is no error code.
    struct Case {
        const char* Name;
        std::vector<std::string> Files;
        const char* Message;
    };
    // After a missing file, the folder's EISDIR (21) is what is reported, not the earlier ENOENT.
    // An empty list gives the generic message.
    const Case Cases[] = {
        {"missing, then a folder",
         {MachineIdFile("missing", std::nullopt), QFile::encodeName(FFolder.path()).toStdString()},
         "System Error.  Code: 21.\nIs a directory"},
        {"no candidates", {}, "A call to an OS function failed"},
    };
    for (const Case& Row : Cases) {
        try {
            GetComputerSid(Row.Files);
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EVestlaError& Error) {
            EXPECT_STREQ(Error.what(), Row.Message) << Row.Name;
        }
    }
}

TEST_F(ComputerSid, UserIdentifierAppendsTheAlgorithmicRid) {
    const std::vector<std::string> Files{MachineIdFile("id", GoodId)};
    // The number is 1000 + 2 × uid, worked out in 64 bits so the expected value cannot wrap.
    EXPECT_EQ(GetCurrentUserSid(Files).toStdString(),
              GoodSid + std::string("-") + std::to_string(1000 + 2 * std::uint64_t(::geteuid())));

    const TSid Computer{1, 5, {21, 1, 2, 3}};
    struct Case {
        uid_t Uid;
        const char* Sid;
    };
    // uid 0 gives 1000, uid 1000 gives 3000, and uid 2147483147 gives 4294967294, the last even
    // value below 2^32.
    const Case Cases[] = {
        {0, "S-1-5-21-1-2-3-1000"},
        {1000, "S-1-5-21-1-2-3-3000"},
        {2147483147u, "S-1-5-21-1-2-3-4294967294"},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(SidToStr(UserSid(Computer, Row.Uid)).toStdString(), Row.Sid) << "uid " << Row.Uid;

    // Beyond 32 bits the identifier would wrap onto another user's.
    try {
        // uid 2147483648 would need 4294968296, which is past 32 bits, so UserSid must throw with
        // EOVERFLOW.
        UserSid(Computer, 2147483648u);
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& Error) {
        EXPECT_EQ(Error.ErrorCode(), EOVERFLOW);
    }
}

TEST(Identity, ThisMachine) {
    // The host name as the kernel keeps it, read independently of gethostname.
    QFile Kernel(QStringLiteral("/proc/sys/kernel/hostname"));
    ASSERT_TRUE(Kernel.open(QIODevice::ReadOnly));
    const QString Host = QString::fromUtf8(Kernel.readAll().trimmed());
    // The computer name must be the kernel's host name cut at the first dot, so "host.lan" gives
    // "host".
    EXPECT_EQ(GetComputerNameStr(), Host.section(QLatin1Char('.'), 0, 0));

    // The version string and the test binary's own file name are fixed expectations.
    EXPECT_EQ(GetFileVersionStr().toStdString(), "1.0.0.33");
    EXPECT_EQ(QFileInfo(GetModulePath()).fileName(), QStringLiteral("upload_tests"));

    // The checks below need a machine id on this system; without either file they are skipped.
    if (!QFileInfo::exists(QStringLiteral("/etc/machine-id")) &&
        !QFileInfo::exists(QStringLiteral("/var/lib/dbus/machine-id")))
        GTEST_SKIP() << "this machine has no machine-id";
    const QRegularExpression SidPattern(QStringLiteral("^S-1-5-21-\\d+-\\d+-\\d+$"));
    const QString Computer = GetComputerSid();
    EXPECT_TRUE(SidPattern.match(Computer).hasMatch()) << Computer.toStdString();
    EXPECT_TRUE(GetCurrentUserSid().startsWith(Computer + QLatin1Char('-')));

    // systemd derives the same application-specific id from /etc/machine-id.
    QFile Etc(QStringLiteral("/etc/machine-id"));
    // Only a 32-character /etc/machine-id is compared with the tool; otherwise the test ends,
    // passed, after the pattern checks.
    if (!Etc.open(QIODevice::ReadOnly) || Etc.readAll().trimmed().size() != 32)
        return;
    const std::string Command = "systemd-id128 machine-id --app-specific=" + AppId + " 2>/dev/null";
    FILE* Tool = ::popen(Command.c_str(), "r");
    ASSERT_NE(Tool, nullptr);
    char Line[64] = {};
    const bool Read = std::fgets(Line, sizeof(Line), Tool) != nullptr;
    // A nonzero exit or no output skips the test instead of failing it, since the tool may be
    // absent.
    if (::pclose(Tool) != 0 || !Read)
        GTEST_SKIP() << "no systemd-id128 here";
    const QByteArray AppSpecific = QByteArray::fromHex(QByteArray(Line).trimmed());
    ASSERT_EQ(AppSpecific.size(), 16);
    const auto* Bytes = reinterpret_cast<const uchar*>(AppSpecific.constData());
    // The tool's id must decode to 16 bytes, and its first three little-endian 32-bit words must
    // be the three numbers of the computer identifier, in order.
    EXPECT_EQ(Computer, QStringLiteral("S-1-5-21-%1-%2-%3")
                            .arg(qFromLittleEndian<quint32>(Bytes))
                            .arg(qFromLittleEndian<quint32>(Bytes + 4))
                            .arg(qFromLittleEndian<quint32>(Bytes + 8)));
}

} // namespace
} // namespace vestla
