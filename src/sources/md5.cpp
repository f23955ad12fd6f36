/*
 * Computes MD5 digests incrementally: Update splits input into 64-byte blocks fed to Transform and
 * buffers the remainder, and Digest pads a copy of the state so feeding can go on, caching the
 * result until the next Update or Init. MD5Stream and MD5String build on it, the latter hashing
 * text after converting it to Windows-1252 bytes.
 */
#include "sources/md5.h"

#include <QBuffer>
#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace vestla {

namespace {

constexpr TDigestInteger InitialState{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step shift amounts of the four rounds.
constexpr std::uint32_t Shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32), i = 0 .. 63.
constexpr std::uint32_t SineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Only called with Shifts values, all between 4 and 23, so neither shift reaches 32.
std::uint32_t RotateLeft(std::uint32_t Value, std::uint32_t Count) {
    return (Value << Count) | (Value >> (32 - Count));
}

// Byte 0 is least significant, the order in which MD5 reads words and writes the digest.
std::uint32_t LoadLittleEndian(const std::uint8_t* Bytes) {
    return std::uint32_t(Bytes[0]) | std::uint32_t(Bytes[1]) << 8 | std::uint32_t(Bytes[2]) << 16 |
           std::uint32_t(Bytes[3]) << 24;
}

void StoreLittleEndian(std::uint32_t Value, std::uint8_t* Bytes) {
    for (int i = 0; i < 4; ++i)
        Bytes[i] = std::uint8_t(Value >> (8 * i));
}

// The RFC 1321 block function.
void Transform(TDigestInteger& State, const std::uint8_t* Block) {
    std::uint32_t X[16];
    for (int i = 0; i < 16; ++i)
        X[i] = LoadLittleEndian(Block + 4 * i);

    std::uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
    // Each step rotates the four registers: B gets the new value and the others shift along, and
    // after 64 steps A to D are added back into State.
    for (int Step = 0; Step < 64; ++Step) {
        const int Round = Step / 16;
        std::uint32_t F;
        int Word;
        switch (Round) {
        case 0:
            F = (B & C) | (~B & D);
            Word = Step;
            break;
        case 1:
            F = (B & D) | (C & ~D);
            // Round-specific word order, e.g. step 16 reads word (80 + 1) % 16 = 1.
            Word = (5 * Step + 1) % 16;
            break;
        case 2:
            F = B ^ C ^ D;
            Word = (3 * Step + 5) % 16;
            break;
        default:
            F = C ^ (B | ~D);
            Word = (7 * Step) % 16;
            break;
        }
        const std::uint32_t Rotated =
            RotateLeft(A + F + SineTable[Step] + X[Word], Shifts[Round][Step % 4]);
        A = D;
        D = C;
        C = B;
        B = B + Rotated;
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
}

// Windows-1252 bytes 0x80 to 0x9F. The five bytes the code page leaves undefined convert
// to and from the C1 control of the same value, as Windows does.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII and U+00A0 to U+00FF map to the same byte value; code points 0x80 to 0x9F match only
// through the table, so U+0080 itself becomes '?'.
char ToWindows1252(char32_t CodePoint) {
    if (CodePoint < 0x80 || (CodePoint >= 0xA0 && CodePoint <= 0xFF))
        return char(CodePoint);
    for (int i = 0; i < 32; ++i) {
        if (Windows1252High[i] == CodePoint)
            return char(0x80 + i);
    }
    return '?';
}

} // namespace

TCustomMD5::TCustomMD5() {
    Init();
}

void TCustomMD5::Init() {
    CDigest = InitialState;
    BitLo = 0;
    BitHi = 0;
    bLen = 0;
    BufferChanged = true;
}

void TCustomMD5::Update(const void* Buffer, std::size_t Count) {
    const auto* Bytes = static_cast<const std::uint8_t*>(Buffer);

    // The length counts bits modulo 2^64.
    const std::uint64_t Bits = ((std::uint64_t(BitHi) << 32) | BitLo) + (std::uint64_t(Count) << 3);
    BitLo = std::uint32_t(Bits);
    BitHi = std::uint32_t(Bits >> 32);
    BufferChanged = true;

    // First top up a partial block: with 60 bytes buffered and 10 new ones, 4 complete the block,
    // it is transformed, and the other 6 are buffered below.
    if (bLen > 0) {
        const std::size_t Take = std::min<std::size_t>(Count, bBuf.size() - bLen);
        std::memcpy(bBuf.data() + bLen, Bytes, Take);
        bLen += unsigned(Take);
        Bytes += Take;
        Count -= Take;
        if (bLen < bBuf.size())
            return;
        Transform(CDigest, bBuf.data());
        bLen = 0;
    }
    // Full blocks go straight from the caller's buffer without copying.
    for (; Count >= bBuf.size(); Bytes += bBuf.size(), Count -= bBuf.size())
        Transform(CDigest, Bytes);
    if (Count > 0) {
        std::memcpy(bBuf.data(), Bytes, Count);
        bLen = unsigned(Count);
    }
}

const TDigest& TCustomMD5::Digest() const {
    if (!BufferChanged)
        return FDigest;

    // Pad a copy, so the running message can go on.
    TDigestInteger State = CDigest;
    // Two zeroed blocks: the buffered bytes, the 0x80 marker, zero padding, then the 64-bit bit
    // count in the last 8 bytes used.
    std::uint8_t Tail[2 * 64] = {};
    std::memcpy(Tail, bBuf.data(), bLen);
    Tail[bLen] = 0x80;
    // Up to 55 buffered bytes leave room for the marker and the 8 length bytes in one block; with
    // 56, the marker sits at 56 and the length needs a second block.
    const unsigned TailLength = bLen < 56 ? 64 : 128;
    StoreLittleEndian(BitLo, Tail + TailLength - 8);
    StoreLittleEndian(BitHi, Tail + TailLength - 4);
    for (unsigned Offset = 0; Offset < TailLength; Offset += 64)
        Transform(State, Tail + Offset);

    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(State[i], FDigest.data() + 4 * i);
    // The cache stays valid until Update or Init sets the flag again.
    BufferChanged = false;
    return FDigest;
}

// Reads the bytes back as little-endian words, giving the padded final state.
TDigestInteger TCustomMD5::DigestInteger() const {
    const TDigest& Bytes = Digest();
    TDigestInteger Result;
    for (int i = 0; i < 4; ++i)
        Result[i] = LoadLittleEndian(Bytes.data() + 4 * i);
    return Result;
}

QString TCustomMD5::DigestStr() const {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    QString Result;
    Result.reserve(32);
    // High nibble first, so byte 0x0F gives "0F".
    for (const std::uint8_t Byte : Digest()) {
        Result.append(QLatin1Char(HexDigits[Byte >> 4]));
        Result.append(QLatin1Char(HexDigits[Byte & 0x0F]));
    }
    return Result;
}

QString MD5Stream(QIODevice& Stream) {
    TCustomMD5 Md5;
    char Chunk[1024];
    for (;;) {
        const qint64 Read = Stream.read(Chunk, sizeof(Chunk));
        if (Read > 0)
            Md5.Update(Chunk, std::size_t(Read));
        // A short read, whether 0 at the end or -1 on error, stops the loop; a negative count is
        // never passed to Update.
        if (Read < qint64(sizeof(Chunk)))
            break;
    }
    return Md5.DigestStr();
}

QString MD5String(const QString& Text) {
    // The buffer reads the encoded bytes in place, and they live until the hash is done.
    QByteArray Bytes = EncodeWindows1252(Text);
    QBuffer Stream(&Bytes);
    Stream.open(QIODevice::ReadOnly);
    return MD5Stream(Stream);
}

QByteArray EncodeWindows1252(QStringView Text) {
    QByteArray Result;
    Result.reserve(Text.size());
    // A surrogate pair is one character; a lone surrogate comes back as U+FFFD.
    for (const char32_t CodePoint : Text.toUcs4())
        Result.append(ToWindows1252(CodePoint));
    return Result;
}

} // namespace vestla
