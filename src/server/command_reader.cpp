#include "server/command_reader.h"

#include "common/secret_text.h"

#include "common/errors.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>

namespace vestla {

namespace {

const QString TokenMember = QStringLiteral("token");
// Deeper nesting makes a body "not JSON": a command is a flat object, and the reader must
// not spend stack or memory on a page's "[[[[...".
constexpr int MaxNesting = 32;

bool IsJsonBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r';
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
    bool RawNumber(const char* Text, rapidjson::SizeType Length, bool) {
        return Scalar(TCommandJson::TKind::Number, QString::fromUtf8(Text, Length));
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
    rapidjson::MemoryStream Stream(FUtf8.data(), FUtf8.size());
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
