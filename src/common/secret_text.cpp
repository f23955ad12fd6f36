#include "common/secret_text.h"

#include <algorithm>
#include <vector>

// Hand-written scanners rather than regular expressions: the text comes from outside and may
// be up to a request body long; each pass is one walk through it.

namespace vestla {

namespace {

const QString Masked = QStringLiteral("****");

struct TSpan {
    qsizetype Begin;
    qsizetype End;
    QString Replacement;
};

// The secret from Begin to End, shown as MaskSecret shows it; nothing when it is empty.
void AddSecret(std::vector<TSpan>& Spans, const QString& Text, qsizetype Begin, qsizetype End) {
    if (End > Begin)
        Spans.push_back({Begin, End, MaskSecret(Text.mid(Begin, End - Begin))});
}

// Spans in order and not overlapping.
QString Replaced(const QString& Text, const std::vector<TSpan>& Spans) {
    if (Spans.empty())
        return Text;
    QString Out;
    Out.reserve(Text.size());
    qsizetype Pos = 0;
    for (const TSpan& Span : Spans) {
        Out += QStringView(Text).mid(Pos, Span.Begin - Pos);
        Out += Span.Replacement;
        Pos = Span.End;
    }
    Out += QStringView(Text).mid(Pos);
    return Out;
}

bool IsBlank(QChar C) {
    return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n';
}

bool IsQuote(QChar C) {
    return C == u'"' || C == u'\'';
}

bool IsNameCharacter(QChar C) {
    return C.isLetterOrNumber() || C == u'_' || C == u'-';
}

// Where an unquoted value ends.
bool EndsBareValue(QChar C) {
    return IsBlank(C) || IsQuote(C) || QStringView(u",;&}])<>\\").contains(C);
}

qsizetype SkipBlanks(const QString& Text, qsizetype Pos) {
    while (Pos < Text.size() && IsBlank(Text.at(Pos)))
        ++Pos;
    return Pos;
}

// A quote at Pos, plain or JSON-escaped: its length, or 0.
qsizetype QuoteLength(const QString& Text, qsizetype Pos) {
    if (Pos < Text.size() && IsQuote(Text.at(Pos)))
        return 1;
    if (Pos + 1 < Text.size() && Text.at(Pos) == u'\\' && IsQuote(Text.at(Pos + 1)))
        return 2;
    return 0;
}

// Where the text after the first empty line from Pos starts ("\n\n" or "\n\r\n"); -1 if none.
qsizetype AfterBlankLine(const QString& Text, qsizetype Pos) {
    for (qsizetype At = Text.indexOf(u'\n', Pos); At >= 0; At = Text.indexOf(u'\n', At + 1)) {
        const QStringView Rest = QStringView(Text).mid(At + 1);
        if (Rest.startsWith(u'\n'))
            return At + 2;
        if (Rest.startsWith(u"\r\n"))
            return At + 3;
    }
    return -1;
}

struct TValue {
    qsizetype Begin;
    qsizetype End;
    // Just after the closing quote, or after the value.
    qsizetype Next;
};

// A value at Pos: quoted (to its closing quote, or to the end of the text) or bare.
TValue ReadValue(const QString& Text, qsizetype Pos) {
    const qsizetype Size = Text.size();
    if (const qsizetype Quote = QuoteLength(Text, Pos)) {
        const QStringView Close = QStringView(Text).mid(Pos, Quote);
        qsizetype End = Pos + Quote;
        while (End < Size && !QStringView(Text).mid(End).startsWith(Close)) {
            // Skips what a backslash escapes; an escaped closing quote stays inside.
            End += Quote == 1 && Text.at(End) == u'\\' ? 2 : 1;
        }
        End = std::min(End, Size);
        return {Pos + Quote, End, std::min(Size, End + Quote)};
    }
    qsizetype End = Pos;
    while (End < Size && !EndsBareValue(Text.at(End)))
        ++End;
    return {Pos, End, End};
}

// ":" or "=" after a name holding "token", with an optional closing quote and blanks.
std::vector<TSpan> TokenValues(const QString& Text) {
    std::vector<TSpan> Spans;
    const QString Name = QStringLiteral("token");
    for (qsizetype From = 0;;) {
        const qsizetype Found = Text.indexOf(Name, From, Qt::CaseInsensitive);
        if (Found < 0)
            break;
        From = Found + Name.size();
        qsizetype Pos = From;
        while (Pos < Text.size() && IsNameCharacter(Text.at(Pos)))
            ++Pos;
        Pos = SkipBlanks(Text, Pos + QuoteLength(Text, Pos));
        if (Pos >= Text.size() || (Text.at(Pos) != u':' && Text.at(Pos) != u'='))
            continue;
        const TValue Value = ReadValue(Text, SkipBlanks(Text, Pos + 1));
        AddSecret(Spans, Text, Value.Begin, Value.End);
        From = std::max(From, Value.Next);
    }
    return Spans;
}

// A multipart part whose name holds "token": its value is the line after the blank line
// that ends the part's headers.
std::vector<TSpan> MultipartTokenValues(const QString& Text) {
    std::vector<TSpan> Spans;
    const QString Name = QStringLiteral("name");
    for (qsizetype From = 0;;) {
        const qsizetype Found = Text.indexOf(Name, From, Qt::CaseInsensitive);
        if (Found < 0)
            break;
        From = Found + Name.size();
        qsizetype Pos = SkipBlanks(Text, From);
        if (Pos >= Text.size() || Text.at(Pos) != u'=')
            continue;
        const TValue PartName = ReadValue(Text, SkipBlanks(Text, Pos + 1));
        if (!QStringView(Text)
                 .mid(PartName.Begin, PartName.End - PartName.Begin)
                 .contains(u"token", Qt::CaseInsensitive))
            continue;
        const qsizetype Begin = AfterBlankLine(Text, PartName.Next);
        if (Begin < 0)
            break;
        qsizetype End = Begin;
        while (End < Text.size() && Text.at(End) != u'\r' && Text.at(End) != u'\n')
            ++End;
        AddSecret(Spans, Text, Begin, End);
        From = End;
    }
    return Spans;
}

std::vector<TSpan> BearerCredentials(const QString& Text) {
    std::vector<TSpan> Spans;
    const QString Scheme = QStringLiteral("bearer");
    for (qsizetype From = 0;;) {
        const qsizetype Found = Text.indexOf(Scheme, From, Qt::CaseInsensitive);
        if (Found < 0)
            break;
        From = Found + Scheme.size();
        const qsizetype Begin = SkipBlanks(Text, From);
        if (Begin == From)
            continue;
        const TValue Value = ReadValue(Text, Begin);
        AddSecret(Spans, Text, Value.Begin, Value.End);
        From = std::max(From, Value.Next);
    }
    return Spans;
}

std::vector<TSpan> UrlPasswords(const QString& Text) {
    std::vector<TSpan> Spans;
    // The next "://" and the next JSON-escaped ":\/\/", each searched again only once passed.
    const QString Plain = QStringLiteral("://");
    const QString Escaped = QStringLiteral(":\\/\\/");
    qsizetype NextPlain = Text.indexOf(Plain);
    qsizetype NextEscaped = Text.indexOf(Escaped);
    for (qsizetype From = 0;;) {
        if (NextPlain >= 0 && NextPlain < From)
            NextPlain = Text.indexOf(Plain, From);
        if (NextEscaped >= 0 && NextEscaped < From)
            NextEscaped = Text.indexOf(Escaped, From);
        if (NextPlain < 0 && NextEscaped < 0)
            break;
        const bool IsPlain = NextEscaped < 0 || (NextPlain >= 0 && NextPlain < NextEscaped);
        const qsizetype Found = IsPlain ? NextPlain : NextEscaped;
        const qsizetype Length = IsPlain ? Plain.size() : Escaped.size();
        const qsizetype Begin = Found + Length;
        qsizetype End = Begin;
        while (End < Text.size() && !IsBlank(Text.at(End)) && !IsQuote(Text.at(End)) &&
               !QStringView(u"/?#@\\<>").contains(Text.at(End)))
            ++End;
        if (End < Text.size() && Text.at(End) == u'@') {
            const qsizetype Colon = Text.indexOf(u':', Begin);
            if (Colon >= 0 && Colon + 1 < End)
                Spans.push_back({Colon + 1, End, Masked});
        }
        From = End > Begin ? End : Begin;
    }
    return Spans;
}

} // namespace

QString MaskUrlPassword(const QString& Text) {
    return Replaced(Text, UrlPasswords(Text));
}

QString MaskSecretsInText(const QString& Text) {
    QString Out = MaskUrlPassword(Text);
    Out = Replaced(Out, TokenValues(Out));
    Out = Replaced(Out, MultipartTokenValues(Out));
    return Replaced(Out, BearerCredentials(Out));
}

} // namespace vestla
