#include "server/command_reader.h"

#include "common/secret_text.h"

#include "common/errors.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace vestla {

namespace {

const QString TokenMember = QStringLiteral("token");
// Deeper nesting makes a body "not JSON": a command is a flat object, and the reader must
// not spend stack or memory on a page's "[[[[...".
constexpr int MaxNesting = 32;

bool IsJsonBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r';
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

// The whole of Text is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view Text) {
    std::size_t At = 0;
    const auto Digits = [&] {
        const std::size_t Start = At;
        while (At < Text.size() && IsDigit(Text[At]))
            ++At;
        return At > Start;
    };
    if (At < Text.size() && Text[At] == '-')
        ++At;
    if (At < Text.size() && Text[At] == '0')
        ++At;
    else if (!Digits())
        return false;
    if (At < Text.size() && Text[At] == '.') {
        ++At;
        if (!Digits())
            return false;
    }
    if (At < Text.size() && (Text[At] == 'e' || Text[At] == 'E')) {
        ++At;
        if (At < Text.size() && (Text[At] == '+' || Text[At] == '-'))
            ++At;
        if (!Digits())
            return false;
    }
    return At == Text.size();
}

std::optional<unsigned> Hex4(std::string_view Text, std::size_t At) {
    if (At + 4 > Text.size())
        return std::nullopt;
    unsigned Value = 0;
    for (std::size_t Index = At; Index < At + 4; ++Index) {
        const char C = Text[Index];
        const int Digit = IsDigit(C)               ? C - '0'
                          : (C >= 'a' && C <= 'f') ? C - 'a' + 10
                          : (C >= 'A' && C <= 'F') ? C - 'A' + 10
                                                   : -1;
        if (Digit < 0)
            return std::nullopt;
        Value = Value * 16 + unsigned(Digit);
    }
    return Value;
}

// RapidJSON 1.1.0 refuses two kinds of valid JSON: numbers beyond a double's range (1e400, a
// number of 400 digits) and \u escapes of a lone surrogate. This copy of the text is the same
// JSON to it, of the same length byte for byte: each number is a small one of its length
// (its text is taken from the original), and each lone surrogate's escape is \ufffd, the
// replacement character, as bytes the command may not hold are. Valid JSON stays valid and
// the rest stays invalid: only whole valid numbers and whole escapes change.
std::string ReadableCopy(std::string_view Text) {
    std::string Copy(Text);
    bool InString = false;
    for (std::size_t At = 0; At < Text.size();) {
        const char C = Text[At];
        if (InString) {
            if (C == '"') {
                InString = false;
                ++At;
            } else if (C == '\\' && At + 1 < Text.size() && Text[At + 1] == 'u') {
                const std::optional<unsigned> Unit = Hex4(Text, At + 2);
                if (!Unit) {
                    At += 2;
                    continue;
                }
                const bool High = *Unit >= 0xD800 && *Unit <= 0xDBFF;
                const bool Low = *Unit >= 0xDC00 && *Unit <= 0xDFFF;
                const std::optional<unsigned> Next =
                    High && Text.substr(At + 6, 2) == "\\u" ? Hex4(Text, At + 8) : std::nullopt;
                if (High && Next && *Next >= 0xDC00 && *Next <= 0xDFFF) {
                    At += 12; // a pair
                } else {
                    if (High || Low)
                        Copy.replace(At, 6, "\\ufffd");
                    At += 6;
                }
            } else {
                At += C == '\\' ? 2 : 1;
            }
            continue;
        }
        if (C == '"') {
            InString = true;
            ++At;
            continue;
        }
        if (C != '-' && !IsDigit(C)) {
            ++At;
            continue;
        }
        std::size_t End = At;
        while (End < Text.size() && (IsDigit(Text[End]) || Text[End] == '-' || Text[End] == '+' ||
                                     Text[End] == '.' || Text[End] == 'e' || Text[End] == 'E'))
            ++End;
        const std::size_t Length = End - At;
        if (IsJsonNumber(Text.substr(At, Length))) {
            const std::string Small = Length == 1   ? std::string("0")
                                      : Length == 2 ? std::string("-0")
                                                    : "0." + std::string(Length - 2, '0');
            Copy.replace(At, Length, Small);
        }
        At = End;
    }
    return Copy;
}

// Collects the top-level members with the byte span of each value. Nested values are only
// walked through; the reader checks their syntax.
class TMemberCollector final
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TMemberCollector> {
public:
    TMemberCollector(const rapidjson::MemoryStream& Stream, const std::string& Utf8,
                     std::vector<TCommandJson::TMember>& Members)
        : FStream(Stream), FUtf8(Utf8), FMembers(Members) {}

    bool Null() { return Scalar(TCommandJson::TKind::Null, QString()); }
    bool Bool(bool Value) {
        return Value ? Scalar(TCommandJson::TKind::True, QStringLiteral("true"))
                     : Scalar(TCommandJson::TKind::False, QStringLiteral("false"));
    }
    bool RawNumber(const char*, rapidjson::SizeType Length, bool) {
        // As written: the reader read a stand-in of the same length (ReadableCopy).
        const std::size_t End = FStream.Tell();
        return Scalar(TCommandJson::TKind::Number,
                      QString::fromUtf8(FUtf8.data() + (End - Length), Length));
    }
    bool String(const char* Text, rapidjson::SizeType Length, bool) {
        return Scalar(TCommandJson::TKind::String, QString::fromUtf8(Text, Length));
    }
    bool Key(const char* Text, rapidjson::SizeType Length, bool) {
        if (FDepth == 1) {
            FPending = TCommandJson::TMember{};
            FPending.Name = QString::fromUtf8(Text, Length);
            FPending.Begin = ValueStartAfterKey();
            FHasPending = true;
        }
        return true;
    }
    bool StartObject() { return Open(TCommandJson::TKind::Object); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(TCommandJson::TKind::Array); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool RootIsObject() const { return FRootIsObject; }
    // The member whose value was started but not finished, if any.
    const TCommandJson::TMember* OpenMember() const { return FHasPending ? &FPending : nullptr; }

private:
    bool Scalar(TCommandJson::TKind Kind, QString Text) {
        if (FDepth == 1 && FHasPending) {
            FPending.Kind = Kind;
            FPending.Text = std::move(Text);
            Finish();
        }
        return true;
    }
    bool Open(TCommandJson::TKind Kind) {
        if (FDepth >= MaxNesting) {
            return false;
        }
        if (FDepth == 0) {
            FRootIsObject = Kind == TCommandJson::TKind::Object;
        } else if (FDepth == 1 && FHasPending) {
            FPending.Kind = Kind;
        }
        ++FDepth;
        return true;
    }
    bool Close() {
        --FDepth;
        if (FDepth == 1 && FHasPending) {
            Finish();
        }
        return true;
    }
    void Finish() {
        FPending.End = FStream.Tell();
        FMembers.push_back(std::move(FPending));
        FHasPending = false;
    }
    // The key has just been read; its value starts after blanks, the colon and blanks.
    std::size_t ValueStartAfterKey() const {
        std::size_t Pos = FStream.Tell();
        while (Pos < FUtf8.size() && (IsJsonBlank(FUtf8[Pos]) || FUtf8[Pos] == ':')) {
            ++Pos;
        }
        return Pos;
    }

    const rapidjson::MemoryStream& FStream;
    const std::string& FUtf8;
    std::vector<TCommandJson::TMember>& FMembers;
    int FDepth = 0;
    bool FRootIsObject = false;
    TCommandJson::TMember FPending;
    bool FHasPending = false;
};

QString KindName(TCommandJson::TKind Kind) {
    return Kind == TCommandJson::TKind::Object ? QStringLiteral("JSON object")
                                               : QStringLiteral("JSON array");
}

} // namespace

QString DecodeCommandBody(std::string_view Bytes) {
    QString Text(static_cast<qsizetype>(Bytes.size()), Qt::Uninitialized);
    QChar* Out = Text.data();
    for (const char Byte : Bytes) {
        const auto Code = static_cast<unsigned char>(Byte);
        *Out++ = Code <= 0x7F ? QChar(char16_t(Code)) : QChar(QChar::ReplacementCharacter);
    }
    return Text;
}

TCommandJson::TCommandJson(const QString& Text) : FUtf8(Text.toUtf8().toStdString()) {
    const std::string Readable = ReadableCopy(FUtf8);
    rapidjson::MemoryStream Stream(Readable.data(), Readable.size());
    TMemberCollector Collector(Stream, FUtf8, FMembers);
    rapidjson::Reader Reader;
    // Numbers stay as written; the rest after the value may only be blanks (a NUL byte
    // would otherwise end the text early). The iterative parser keeps its stack on the heap,
    // and the collector stops it at the nesting limit.
    constexpr unsigned Flags = rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
    const rapidjson::ParseResult Result = Reader.Parse<Flags>(Stream, Collector);
    if (Result) {
        FHasValue = std::all_of(FUtf8.begin() + static_cast<std::ptrdiff_t>(Stream.Tell()),
                                FUtf8.end(), IsJsonBlank);
    }
    FIsObject = FHasValue && Collector.RootIsObject();
    if (const TMember* Open = Collector.OpenMember(); Open && Open->Name == TokenMember) {
        FOpenTokenBegin = Open->Begin;
    }
}

const TCommandJson::TMember* TCommandJson::FindMember(const QString& Name) const {
    const auto It = std::find_if(FMembers.begin(), FMembers.end(),
                                 [&](const TMember& Member) { return Member.Name == Name; });
    return It == FMembers.end() ? nullptr : &*It;
}

const TCommandJson::TMember* TCommandJson::Member(const QString& Name) const {
    return FIsObject ? FindMember(Name) : nullptr;
}

QString TCommandJson::ReadMember(const QString& Name) const {
    const TMember* Member = this->Member(Name);
    if (!Member) {
        throw EVestlaError(QStringLiteral("Value '%1' not found").arg(Name));
    }
    if (Member->Kind == TKind::Object || Member->Kind == TKind::Array) {
        throw EVestlaError(QStringLiteral("Conversion from %1 to %2 is not supported")
                               .arg(KindName(Member->Kind), QStringLiteral("string")));
    }
    return Member->Text;
}

QString TCommandJson::MaskedText() const {
    struct TSpan {
        std::size_t Begin;
        std::size_t End;
        std::string Replacement;
    };
    std::vector<TSpan> Spans;
    for (const TMember& Member : FMembers) {
        if (Member.Name != TokenMember) {
            continue;
        }
        switch (Member.Kind) {
        case TKind::String:
            Spans.push_back({Member.Begin, Member.End,
                             '"' + MaskSecret(Member.Text).toUtf8().toStdString() + '"'});
            break;
        case TKind::Number:
            Spans.push_back(
                {Member.Begin, Member.End, MaskSecret(Member.Text).toUtf8().toStdString()});
            break;
        case TKind::Object:
        case TKind::Array:
            Spans.push_back({Member.Begin, Member.End, "****"});
            break;
        case TKind::True:
        case TKind::False:
        case TKind::Null:
            break;
        }
    }
    if (FOpenTokenBegin < FUtf8.size()) {
        Spans.push_back({FOpenTokenBegin, FUtf8.size(), "****"});
    }
    std::sort(Spans.begin(), Spans.end(),
              [](const TSpan& A, const TSpan& B) { return A.Begin < B.Begin; });

    std::string Out;
    Out.reserve(FUtf8.size());
    std::size_t Pos = 0;
    for (const TSpan& Span : Spans) {
        if (Span.Begin < Pos) {
            continue;
        }
        Out.append(FUtf8, Pos, Span.Begin - Pos);
        Out += Span.Replacement;
        Pos = Span.End;
    }
    Out.append(FUtf8, Pos, std::string::npos);
    // What the reader could not place (a body that is not JSON, a token nested deeper, an
    // address with a password) is masked by its look.
    return MaskSecretsInText(QString::fromStdString(Out));
}

} // namespace vestla
