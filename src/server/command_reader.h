#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vestla {

// The body of a command as text: each byte up to 0x7F is its ASCII character, each byte
// above it the replacement character U+FFFD (commands are expected in ASCII).
QString DecodeCommandBody(std::string_view Bytes);

// A command text read as JSON. Only the members of a top-level object are kept, and of
// duplicate names only the first. Values nested more than 32 deep make the text "not JSON".
class TCommandJson final {
public:
    explicit TCommandJson(const QString& Text);

    // True when the whole text is one JSON value.
    bool HasValue() const { return FHasValue; }

    // The member's value as text: a string as it reads, a number as written, true and false
    // as "true" and "false", null as empty text. Throws EVestlaError "Value '<Name>' not
    // found" when there is no value, the value is not an object or the member is missing,
    // and a conversion failure when the member is an object or an array.
    QString ReadMember(const QString& Name) const;

    // The text for the log: the value of every top-level "token" member masked, also one the
    // text never finishes, and then whatever MaskSecretsInText finds (the text may not be
    // JSON at all).
    QString MaskedText() const;

    enum class TKind { String, Number, True, False, Null, Object, Array };
    struct TMember {
        QString Name;
        TKind Kind = TKind::Null;
        QString Text;
        // Byte offsets of the value in the UTF-8 form of the text.
        std::size_t Begin = 0;
        std::size_t End = 0;
    };

    // The first top-level member of that name with its kind, for members whose JSON type
    // matters; none when it is missing or the text is no JSON object.
    const TMember* Member(const QString& Name) const;

private:
    const TMember* FindMember(const QString& Name) const;

    std::string FUtf8;
    bool FHasValue = false;
    bool FIsObject = false;
    std::vector<TMember> FMembers;
    // Start of a "token" value that is still open where the text ends or breaks off.
    std::size_t FOpenTokenBegin = std::string::npos;
};

} // namespace vestla
