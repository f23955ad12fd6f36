#pragma once

#include <QByteArray>
#include <utility>
#include <vector>

namespace vestla {

// Bytes kept in pieces, in order: each piece is a buffer's bytes from an offset on. A page's
// JPEG encoded in bands keeps every band's own buffer, so it is never copied into one.
class TBytePieces final {
public:
    TBytePieces() = default;
    explicit TBytePieces(QByteArray Bytes) { Append(std::move(Bytes)); }

    // Bytes from Begin on (0 to Bytes.size()) follow the pieces so far.
    void Append(QByteArray Bytes, qsizetype Begin = 0);
    qsizetype Size() const { return FSize; }
    // Calls Take(Data, Length) for every piece, in order.
    template <typename TTake> void ForEach(TTake&& Take) const {
        for (const auto& [Bytes, Begin] : FPieces)
            Take(Bytes.constData() + Begin, Bytes.size() - Begin);
    }
    // All of them in one buffer.
    QByteArray Joined() const;

private:
    std::vector<std::pair<QByteArray, qsizetype>> FPieces;
    qsizetype FSize = 0;
};

} // namespace vestla
