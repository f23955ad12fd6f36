#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <cstdint>

class QIODevice;

namespace vestla {

// The digest in RFC 1321 byte order.
using TDigest = std::array<std::uint8_t, 16>;
// The same 16 bytes as four little-endian 32-bit integers.
using TDigestInteger = std::array<std::uint32_t, 4>;
// One input block.
using TByteBuf = std::array<std::uint8_t, 64>;

// Running MD5 digest (RFC 1321). Reading the digest does not end the message: more bytes
// may follow, and the next read covers everything fed so far.
class TCustomMD5 final {
public:
    TCustomMD5();

    // Starts a new message.
    void Init();
    void Update(const void* Buffer, std::size_t Count);

    const TDigest& Digest() const;
    TDigestInteger DigestInteger() const;
    // 32 upper-case hexadecimal characters, two per byte in byte order.
    QString DigestStr() const;

private:
    // Finished lazily and kept until more data arrives.
    mutable TDigest FDigest{};
    mutable bool BufferChanged = true;
    // State A, B, C, D.
    TDigestInteger CDigest{};
    // Message length in bits, low and high halves.
    std::uint32_t BitLo = 0;
    std::uint32_t BitHi = 0;
    // Bytes not yet processed: always fewer than one block.
    TByteBuf bBuf{};
    unsigned bLen = 0;
};

// DigestStr of the bytes from the device's current position on, read in chunks of up to
// 1024 bytes until a read comes back short (meant for files and memory buffers).
QString MD5Stream(QIODevice& Stream);

// DigestStr of the text in Windows-1252, the code page the stored digests were made with.
QString MD5String(const QString& Text);

// Windows-1252 bytes of the text, one byte per character; characters the code page lacks
// become '?'.
QByteArray EncodeWindows1252(QStringView Text);

} // namespace vestla
