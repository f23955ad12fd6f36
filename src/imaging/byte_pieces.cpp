/*
 * Builds a byte sequence from the tails of buffers: Append checks the offset and grows the running
 * size, and Joined copies all pieces once.
 */
#include "imaging/byte_pieces.h"

#include <stdexcept>

namespace vestla {

void TBytePieces::Append(QByteArray Bytes, qsizetype Begin) {
    if (Begin < 0 || Begin > Bytes.size())
        throw std::out_of_range("TBytePieces: a piece begins outside its bytes");
    FSize += Bytes.size() - Begin;
    FPieces.emplace_back(std::move(Bytes), Begin);
}

QByteArray TBytePieces::Joined() const {
    // A single piece starting at offset 0 is already the whole sequence, so it is returned as it
    // is.
    if (FPieces.size() == 1 && FPieces[0].second == 0)
        return FPieces[0].first;
    QByteArray Joined;
    Joined.reserve(FSize);
    ForEach([&](const char* Data, qsizetype Length) { Joined.append(Data, Length); });
    return Joined;
}

} // namespace vestla
