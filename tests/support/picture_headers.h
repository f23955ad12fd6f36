#pragma once

#include <QByteArray>
#include <QSize>

namespace vestla::test {

inline quint32 Crc32(const QByteArray& Bytes) {
    quint32 Crc = 0xffffffffu;
    for (const char Byte : Bytes) {
        Crc ^= quint8(Byte);
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = (Crc >> 1) ^ (0xedb88320u & (0u - (Crc & 1u)));
    }
    return ~Crc;
}

// PNG's colour types.
enum class TPngColour { Grey = 0, Rgb = 2, Rgba = 6 };

// The start of a PNG file of a picture of Size, up to its first data chunk, which is empty: a
// header that claims a picture its file does not hold.
inline QByteArray PngHeader(QSize Size, int BitsPerChannel = 8,
                            TPngColour Colour = TPngColour::Rgb) {
    QByteArray Data = QByteArray::fromHex("89504E470D0A1A0A");
    const auto BigEndian = [](QByteArray& Bytes, quint32 Value) {
        for (int Byte = 3; Byte >= 0; --Byte)
            Bytes += char((Value >> (8 * Byte)) & 0xff);
    };
    const auto Chunk = [&](const QByteArray& Type, const QByteArray& Content) {
        BigEndian(Data, quint32(Content.size()));
        Data += Type + Content;
        BigEndian(Data, Crc32(Type + Content));
    };
    QByteArray Header;
    BigEndian(Header, quint32(Size.width()));
    BigEndian(Header, quint32(Size.height()));
    Header += char(BitsPerChannel);
    Header += char(Colour);
    Header += QByteArray::fromHex("000000"); // deflate, no filter, no interlace
    Chunk("IHDR", Header);
    Chunk("IDAT", {});
    return Data;
}

} // namespace vestla::test
