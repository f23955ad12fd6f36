/*
 * Checks the MD5 digests made by TCustomMD5 and by the helpers MD5String and MD5Stream against
 * fixed digests, and checks EncodeWindows1252, whose bytes MD5String hashes. DigestOf feeds a
 * whole array to one TCustomMD5 in a single Update. The other tests feed the same input in pieces,
 * read it from a stream at a position, or add bytes after the digest was already read, so what
 * they check is the state kept between Update and DigestStr calls. Digests are compared as hex
 * text in capitals.
 */
#include "sources/md5.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vestla {
namespace {

// A single Update of the whole array, then the digest as text. Every split and stream result is
// compared with this.
QString DigestOf(const QByteArray& Bytes) {
    TCustomMD5 Md5;
    Md5.Update(Bytes.constData(), std::size_t(Bytes.size()));
    return Md5.DigestStr();
}

// The texts are ASCII, so fromLatin1 and the encoding MD5String uses give the same bytes for them.
// The expected digests are in capitals, so the case of DigestStr's output matters.
TEST(MD5String, Rfc1321TestSuite) {
    struct Case {
        const char* Text;
        const char* Digest;
    };
    const Case Cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(MD5String(QString::fromLatin1(Row.Text)).toStdString(), Row.Digest)
            << "text \"" << Row.Text << '"';
}

// Lengths of 'a' bytes around the padding limit (56), the block (64) and the 1024-byte
// chunks of MD5Stream; the digests come from an independent implementation.
struct TLengthCase {
    int Length;
    const char* Digest;
};
// The lengths run one below, at and one above 56, 64, 120, 128 and 1024, and also cover two whole
// chunks and a length that is not a multiple of either.
const TLengthCase LengthCases[] = {
    {0, "D41D8CD98F00B204E9800998ECF8427E"},    {1, "0CC175B9C0F1B6A831C399E269772661"},
    {55, "EF1772B6DFF9A122358552954AD0DF65"},   {56, "3B0C8AC703F828B04C6C197006D17218"},
    {57, "652B906D60AF96844EBD21B674F35E93"},   {63, "B06521F39153D618550606BE297466D5"},
    {64, "014842D480B571495A4A0363793F7367"},   {65, "C743A45E0D2E6A95CB859ADAE0248435"},
    {119, "8A7BD0732ED6A28CE75F6DABC90E1613"},  {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
    {127, "020406E1D05CDC2AA287641F7AE2CC39"},  {128, "E510683B3F5FFE4093D021808BC6FF70"},
    {129, "B325DC1C6F5E7A2B7CF465B9FEAB7948"},  {1023, "E3E210FF5DFC9DA789CDBEE262348DB6"},
    {1024, "C9A34CFC85D982698C6AC89F76071ABD"}, {1025, "AE187E1FEBEE2A150B64849C32D566CA"},
    {2048, "B7EA2D21AD2EF3E28085D30247603E0B"}, {3000, "6CA003D00C9BB4569A4A27D751DB7A89"},
};

TEST(TCustomMD5, AnySplitOfTheInputGivesTheSameDigest) {
    // Piece sizes that leave the buffer empty, partly filled or exactly full between calls.
    const std::size_t PieceSizes[] = {1, 3, 55, 63, 64, 65, 1000};
    for (const TLengthCase& Row : LengthCases) {
        const QByteArray Input(Row.Length, 'a');
        EXPECT_EQ(DigestOf(Input).toStdString(), Row.Digest) << "one piece, length " << Row.Length;
        for (const std::size_t Piece : PieceSizes) {
            TCustomMD5 Md5;
            // The last piece is cut to what is left. For example, length 65 in pieces of 64 is fed
            // as 64 bytes, then 1.
            for (qsizetype Offset = 0; Offset < Input.size(); Offset += qsizetype(Piece))
                Md5.Update(Input.constData() + Offset,
                           std::min<std::size_t>(Piece, std::size_t(Input.size() - Offset)));
            EXPECT_EQ(Md5.DigestStr().toStdString(), Row.Digest)
                << "length " << Row.Length << " in pieces of " << Piece;
        }
    }
}

// DigestStr has to finish the padding somewhere other than in the running state; otherwise a
// second read, or a later Update, would hash the padding as if it were message.
TEST(TCustomMD5, ReadingTheDigestDoesNotEndTheMessage) {
    TCustomMD5 Md5;
    Md5.Update("ab", 2);
    const QString First = Md5.DigestStr();
    EXPECT_EQ(Md5.DigestStr(), First) << "second read without new bytes";
    EXPECT_EQ(First, DigestOf("ab"));

    // After c, the digest is the one for abc, the same as in the RFC case. So the first DigestStr
    // left the running state as it was.
    Md5.Update("c", 1);
    EXPECT_EQ(Md5.DigestStr().toStdString(), "900150983CD24FB0D6963F7D28E17F72") << "ab, then c";

    // Init starts a new empty message, whose digest matches the empty-text case.
    Md5.Init();
    EXPECT_EQ(Md5.DigestStr().toStdString(), "D41D8CD98F00B204E9800998ECF8427E") << "after Init";
}

// Each 32-bit word takes four digest bytes, lowest byte first. For example, the bytes 90 01 50 98
// make 0x98500190.
TEST(TCustomMD5, DigestIntegerIsTheBytesReadLittleEndian) {
    TCustomMD5 Md5;
    Md5.Update("abc", 3);
    const TDigest Bytes = Md5.Digest();
    EXPECT_EQ(Bytes[0], 0x90);
    EXPECT_EQ(Bytes[15], 0x72);
    const TDigestInteger Expected{0x98500190u, 0xB04FD23Cu, 0x7D3F96D6u, 0x727FE128u};
    EXPECT_EQ(Md5.DigestInteger(), Expected);
}

// MD5Stream hashes only what lies after the current position, and it reads up to the end.
TEST(MD5Stream, ReadsFromTheCurrentPositionToTheEnd) {
    for (const TLengthCase& Row : LengthCases) {
        // A prefix that is skipped shows the position is honoured.
        QByteArray Bytes = QByteArray("skipped") + QByteArray(Row.Length, 'a');
        QBuffer Stream(&Bytes);
        ASSERT_TRUE(Stream.open(QIODevice::ReadOnly));
        // Seven bytes is the length of the "skipped" prefix.
        ASSERT_TRUE(Stream.seek(7));
        EXPECT_EQ(MD5Stream(Stream).toStdString(), Row.Digest) << "length " << Row.Length;
        EXPECT_TRUE(Stream.atEnd()) << "length " << Row.Length;
    }
}

// A character the code page holds becomes its one byte, and anything else becomes one '?'. A
// character beyond the BMP, which takes a surrogate pair in a QString, still gives one '?', and so
// does a lone surrogate. The five code points with no Windows-1252 meaning map to the byte of the
// same value, while other C1 controls do not.
TEST(EncodeWindows1252, MapsTheCodePageAndMarksTheRest) {
    struct Case {
        const char* Name;
        QString Text;
        QByteArray Bytes;
    };
    const Case Cases[] = {
        {"ascii", QStringLiteral("Velja skr"), QByteArray("Velja skr")},
        {"icelandic letters", QStringLiteral("áðéíóúýþæöÁÐÉÍÓÚÝÞÆÖ"),
         QByteArray(
             "\xE1\xF0\xE9\xED\xF3\xFA\xFD\xFE\xE6\xF6\xC1\xD0\xC9\xCD\xD3\xDA\xDD\xDE\xC6\xD6")},
        {"latin-1 edges", QStringLiteral("\u00A0\u00FF"), QByteArray("\xA0\xFF")},
        {"euro and friends", QStringLiteral("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"),
         QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96"
                    "\x97\x98\x99\x9A\x9B\x9C\x9E\x9F")},
        {"undefined bytes round-trip", QStringLiteral("\u0081\u008D\u008F\u0090\u009D"),
         QByteArray("\x81\x8D\x8F\x90\x9D")},
        {"other C1 controls", QStringLiteral("\u0080\u009F"), QByteArray("??")},
        {"outside the code page", QStringLiteral("āŁ中"), QByteArray("???")},
        {"one character beyond the BMP", QStringLiteral("x😀y"), QByteArray("x?y")},
        {"lone surrogate", QString(QChar(0xD800)), QByteArray("?")},
        {"empty", QString(), QByteArray()},
    };
    // Compared as hex so a failure shows the bytes themselves, including ones the terminal cannot
    // print.
    for (const Case& Row : Cases)
        EXPECT_EQ(EncodeWindows1252(Row.Text).toHex().toStdString(),
                  Row.Bytes.toHex().toStdString())
            << Row.Name;
}

// These digests only match when the text is hashed as Windows-1252 bytes, not as UTF-8.
TEST(MD5String, HashesTheWindows1252Bytes) {
    struct Case {
        const char* Name;
        QString Text;
        const char* Digest;
    };
    const Case Cases[] = {
        // The source-list text of a machine without devices.
        {"file entry only", QStringLiteral("Velja skrá af disk"),
         "B05C86AEE86CCB4363C2B92608BFD478"},
        {"a acute is byte E1", QStringLiteral("á"), "2EECE4376CEE1433D0E9F200DEB75408"},
        // Rendered as '?' like any character the code page lacks.
        {"a macron", QStringLiteral("ā"), "D1457B72C3FB323A2671125AEF3EAB5D"},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(MD5String(Row.Text).toStdString(), Row.Digest) << Row.Name;
}

} // namespace
} // namespace vestla
