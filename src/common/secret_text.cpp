#include "common/secret_text.h"

#include <algorithm>
#include <string_view>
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

// The secret from Begin to End, shown as MaskSecret shows it; nothing when it is empty or shown
// so already (the shown end of a masked value may hold a character that ends values).
void AddSecret(std::vector<TSpan>& Spans, const QString& Text, qsizetype Begin, qsizetype End) {
    const QStringView Secret = QStringView(Text).mid(Begin, End - Begin);
    if (!Secret.isEmpty() && !Secret.startsWith(Masked))
        Spans.push_back({Begin, End, MaskSecret(Secret.toString())});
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

bool IsLineEnd(QChar C) {
    return C == u'\r' || C == u'\n';
}

bool IsQuote(QChar C) {
    return C == u'"' || C == u'\'';
}

bool IsNameCharacter(QChar C) {
    return C.isLetterOrNumber() || C == u'_' || C == u'-';
}

// Where an unquoted value ends. After "name=" (a query, a form field) a blank ends it too;
// after "name:" (a header, a log field) only the end of the line does, since such a value may
// hold blanks.
bool EndsBareValue(QChar C, QChar Separator) {
    // An object or a list as the value: the secrets inside it are found by their own names.
    if (IsLineEnd(C) || IsQuote(C) || QStringView(u",;{}[])<>\\").contains(C))
        return true;
    return Separator == u'=' && (IsBlank(C) || C == u'&' || C == u'#');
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

// Blanks at the end of a bare value are not part of it.
TValue Trimmed(const QString& Text, qsizetype Begin, qsizetype End) {
    const qsizetype Next = End;
    while (End > Begin && IsBlank(Text.at(End - 1)))
        --End;
    return {Begin, End, Next};
}

// A value at Pos after Separator: quoted (to its closing quote, or to the end of the text) or
// bare.
TValue ReadValue(const QString& Text, qsizetype Pos, QChar Separator) {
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
    while (End < Size && !EndsBareValue(Text.at(End), Separator))
        ++End;
    return Trimmed(Text, Pos, End);
}

// The value of a header "Name: value": quoted, else the rest of the line.
TValue ReadHeaderValue(const QString& Text, qsizetype Pos) {
    if (QuoteLength(Text, Pos))
        return ReadValue(Text, Pos, u':');
    qsizetype End = Pos;
    while (End < Text.size() && !IsLineEnd(Text.at(End)))
        ++End;
    return Trimmed(Text, Pos, End);
}

// Whether a name says that its value is a secret. Long words count anywhere in the name
// ("access_token", "X-Auth-Token", "SessionId"); short ones only as a word of their own, so that
// "keyboard" or "design" do not.
bool SaysSecret(QStringView Name) {
    static constexpr std::u16string_view Anywhere[] = {
        u"token",     u"secret",    u"passw",      u"pwd",    u"passphrase",
        u"session",   u"signature", u"credential", u"auth",   u"apikey",
        u"accesskey", u"accessid",  u"privatekey", u"cookie",
    };
    static constexpr std::u16string_view Words[] = {u"key", u"sig", u"pass", u"pw"};
    for (const std::u16string_view Part : Anywhere) {
        if (Name.contains(QStringView(Part), Qt::CaseInsensitive))
            return true;
    }
    // Words are parted by what is not a letter or a digit, and where a capital follows a small
    // letter ("apiKey").
    qsizetype Begin = 0;
    for (qsizetype Pos = 0; Pos <= Name.size(); ++Pos) {
        const bool AtEnd = Pos == Name.size();
        const bool Parts = AtEnd || !Name.at(Pos).isLetterOrNumber();
        const bool Capital =
            !Parts && Pos > Begin && Name.at(Pos).isUpper() && Name.at(Pos - 1).isLower();
        if (!Parts && !Capital)
            continue;
        const QStringView Word = Name.mid(Begin, Pos - Begin);
        for (const std::u16string_view Short : Words) {
            if (Word.compare(QStringView(Short), Qt::CaseInsensitive) == 0)
                return true;
        }
        Begin = Parts ? Pos + 1 : Pos;
    }
    return false;
}

// "a=1; b=2": the value of each cookie, or (OnlyFirst, a Set-Cookie header) of the first one
// only, since its attributes follow.
void AddCookieValues(std::vector<TSpan>& Spans, const QString& Text, const TValue& Value,
                     bool OnlyFirst) {
    for (qsizetype Begin = Value.Begin; Begin < Value.End;) {
        qsizetype End = Text.indexOf(u';', Begin);
        if (End < 0 || End > Value.End)
            End = Value.End;
        qsizetype ValueBegin = SkipBlanks(Text, Begin);
        if (const qsizetype Equals = Text.indexOf(u'=', ValueBegin); Equals >= 0 && Equals < End)
            ValueBegin = Equals + 1;
        const TValue Cookie = Trimmed(Text, ValueBegin, End);
        AddSecret(Spans, Text, Cookie.Begin, Cookie.End);
        if (OnlyFirst)
            break;
        Begin = End + 1;
    }
}

// "<scheme> <credentials>": the credentials; a value of one word is masked whole.
void AddCredentials(std::vector<TSpan>& Spans, const QString& Text, const TValue& Value) {
    qsizetype Blank = Value.Begin;
    while (Blank < Value.End && !IsBlank(Text.at(Blank)))
        ++Blank;
    const qsizetype Credentials = SkipBlanks(Text, Blank);
    AddSecret(Spans, Text, Credentials < Value.End ? Credentials : Value.Begin, Value.End);
}

// The value of every name that says secret and is followed by ':' or '=' (after an optional
// closing quote and blanks).
std::vector<TSpan> NamedValues(const QString& Text) {
    std::vector<TSpan> Spans;
    const qsizetype Size = Text.size();
    for (qsizetype Pos = 0; Pos < Size;) {
        if (!IsNameCharacter(Text.at(Pos))) {
            ++Pos;
            continue;
        }
        const qsizetype NameBegin = Pos;
        while (Pos < Size && IsNameCharacter(Text.at(Pos)))
            ++Pos;
        const QStringView Name = QStringView(Text).mid(NameBegin, Pos - NameBegin);
        const qsizetype At = SkipBlanks(Text, Pos + QuoteLength(Text, Pos));
        if (At >= Size || (Text.at(At) != u':' && Text.at(At) != u'=') || !SaysSecret(Name))
            continue;
        const QChar Separator = Text.at(At);
        const qsizetype ValuePos = SkipBlanks(Text, At + 1);
        const bool Header = Separator == u':';
        const bool SetCookie = Name.compare(u"set-cookie", Qt::CaseInsensitive) == 0;
        TValue Value{};
        if (Header && (SetCookie || Name.compare(u"cookie", Qt::CaseInsensitive) == 0)) {
            Value = ReadHeaderValue(Text, ValuePos);
            AddCookieValues(Spans, Text, Value, SetCookie);
        } else if (Header && Name.contains(u"authorization", Qt::CaseInsensitive)) {
            Value = ReadHeaderValue(Text, ValuePos);
            AddCredentials(Spans, Text, Value);
        } else {
            Value = ReadValue(Text, ValuePos, Separator);
            AddSecret(Spans, Text, Value.Begin, Value.End);
        }
        Pos = std::max(Pos, Value.Next);
    }
    return Spans;
}

// A multipart part whose name says secret: its value is the line after the blank line that
// ends the part's headers.
std::vector<TSpan> MultipartSecretValues(const QString& Text) {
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
        const TValue PartName = ReadValue(Text, SkipBlanks(Text, Pos + 1), u'=');
        if (!SaysSecret(QStringView(Text).mid(PartName.Begin, PartName.End - PartName.Begin)))
            continue;
        const qsizetype Begin = AfterBlankLine(Text, PartName.Next);
        if (Begin < 0)
            break;
        qsizetype End = Begin;
        while (End < Text.size() && !IsLineEnd(Text.at(End)))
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
        const TValue Value = ReadValue(Text, Begin, u'=');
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
    Out = Replaced(Out, NamedValues(Out));
    Out = Replaced(Out, MultipartSecretValues(Out));
    return Replaced(Out, BearerCredentials(Out));
}

} // namespace vestla
