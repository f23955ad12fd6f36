#include "upload/answer_text.h"

#include "common/shown_text.h"

#include <QStringView>
#include <algorithm>
#include <array>
#include <utility>

namespace vestla {

namespace {

using namespace Qt::StringLiterals;

bool LooksLikeHtml(const QString& Answer, const QString& ContentType) {
    if (ContentType.contains(u"text/html", Qt::CaseInsensitive) ||
        ContentType.contains(u"application/xhtml", Qt::CaseInsensitive))
        return true;
    for (const QChar Letter : Answer) {
        if (!Letter.isSpace())
            return Letter == u'<';
    }
    return false;
}

// The named references error pages use: the markup's own, typography, and the letters of
// Icelandic and its neighbours.
constexpr std::array<std::pair<std::u16string_view, char16_t>, 44> NamedReferences{{
    {u"amp", u'&'},    {u"lt", u'<'},        {u"gt", u'>'},     {u"quot", u'"'},
    {u"apos", u'\''},  {u"nbsp", u'\u00A0'}, {u"copy", u'©'},   {u"reg", u'®'},
    {u"hellip", u'…'}, {u"ndash", u'–'},     {u"mdash", u'—'},  {u"laquo", u'«'},
    {u"raquo", u'»'},  {u"lsquo", u'‘'},     {u"rsquo", u'’'},  {u"ldquo", u'“'},
    {u"rdquo", u'”'},  {u"bdquo", u'„'},     {u"euro", u'€'},   {u"aacute", u'á'},
    {u"Aacute", u'Á'}, {u"eacute", u'é'},    {u"Eacute", u'É'}, {u"iacute", u'í'},
    {u"Iacute", u'Í'}, {u"oacute", u'ó'},    {u"Oacute", u'Ó'}, {u"uacute", u'ú'},
    {u"Uacute", u'Ú'}, {u"yacute", u'ý'},    {u"Yacute", u'Ý'}, {u"thorn", u'þ'},
    {u"THORN", u'Þ'},  {u"eth", u'ð'},       {u"ETH", u'Ð'},    {u"aelig", u'æ'},
    {u"AElig", u'Æ'},  {u"ouml", u'ö'},      {u"Ouml", u'Ö'},   {u"auml", u'ä'},
    {u"Auml", u'Ä'},   {u"uuml", u'ü'},      {u"Uuml", u'Ü'},   {u"szlig", u'ß'},
}};

// The character reference at Text[At] ('&'): its text and length, or an empty text when it
// is none this knows (the '&' then stays as it is).
std::pair<QString, qsizetype> CharacterReference(QStringView Text, qsizetype At) {
    constexpr qsizetype LongestName = 10;
    const qsizetype End = Text.indexOf(u';', At + 1);
    if (End < 0 || End - At - 1 > LongestName || End == At + 1)
        return {};
    const QStringView Name = Text.sliced(At + 1, End - At - 1);
    const qsizetype Length = End - At + 1;
    if (Name.startsWith(u'#')) {
        const bool Hex = Name.size() > 1 && (Name[1] == u'x' || Name[1] == u'X');
        bool Valid = false;
        const uint Code = Name.sliced(Hex ? 2 : 1).toUInt(&Valid, Hex ? 16 : 10);
        if (!Valid)
            return {};
        // As a browser reads them: nothing that is no character.
        if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
            return {QString(QChar::ReplacementCharacter), Length};
        const char32_t Character = Code;
        return {QString::fromUcs4(&Character, 1), Length};
    }
    for (const auto& [Known, Character] : NamedReferences) {
        if (Name == QStringView(Known))
            return {QString(QChar(Character)), Length};
    }
    return {};
}

QString DecodeReferences(QStringView Text) {
    QString Decoded;
    Decoded.reserve(Text.size());
    for (qsizetype At = 0; At < Text.size();) {
        if (Text[At] == u'&') {
            if (const auto [Character, Length] = CharacterReference(Text, At); Length > 0) {
                Decoded += Character;
                At += Length;
                continue;
            }
        }
        Decoded += Text[At++];
    }
    return Decoded;
}

// Tags that run inside a line of text: without them the words around them stay as they were.
bool IsInlineTag(QStringView Name) {
    static const QStringView Inline[] = {u"a",   u"abbr", u"b",     u"big",  u"cite",   u"code",
                                         u"em",  u"font", u"i",     u"kbd",  u"mark",   u"q",
                                         u"s",   u"samp", u"small", u"span", u"strong", u"sub",
                                         u"sup", u"tt",   u"u",     u"var"};
    for (const QStringView Tag : Inline) {
        if (Name.compare(Tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The text of an HTML page without its markup, and the text of its title apart.
std::pair<QString, QString> WithoutMarkup(QStringView Page) {
    QString Text;
    QString Title;
    const qsizetype Size = Page.size();
    for (qsizetype At = 0; At < Size;) {
        const QChar Letter = Page[At];
        const QChar Next = At + 1 < Size ? Page[At + 1] : QChar();
        if (Letter != u'<' || !(Next.isLetter() || Next == u'/' || Next == u'!' || Next == u'?')) {
            // Decoded later, with the rest of the text; a '<' that opens no tag is text.
            Text += Letter;
            ++At;
            continue;
        }
        if (Page.sliced(At).startsWith(u"<!--")) {
            const qsizetype End = Page.indexOf(u"-->", At + 4);
            At = End < 0 ? Size : End + 3;
            Text += u' ';
            continue;
        }
        const bool Closing = Next == u'/';
        qsizetype NameEnd = At + (Closing ? 2 : 1);
        while (NameEnd < Size && (Page[NameEnd].isLetterOrNumber() || Page[NameEnd] == u'-'))
            ++NameEnd;
        const QStringView Name =
            Page.sliced(At + (Closing ? 2 : 1), NameEnd - At - (Closing ? 2 : 1));
        const qsizetype TagEnd = Page.indexOf(u'>', NameEnd);
        At = TagEnd < 0 ? Size : TagEnd + 1;
        const bool Hidden = !Closing && (Name.compare(u"script", Qt::CaseInsensitive) == 0 ||
                                         Name.compare(u"style", Qt::CaseInsensitive) == 0 ||
                                         Name.compare(u"title", Qt::CaseInsensitive) == 0);
        if (Hidden) {
            // Its content is no text of the page, up to its end tag (or the end of the page).
            const QString EndTag = u"</"_s + Name.toString();
            const qsizetype Close = Page.indexOf(EndTag, At, Qt::CaseInsensitive);
            const qsizetype ContentEnd = Close < 0 ? Size : Close;
            if (Name.compare(u"title", Qt::CaseInsensitive) == 0)
                Title += u' ' + Page.sliced(At, ContentEnd - At).toString();
            const qsizetype CloseEnd = Close < 0 ? -1 : Page.indexOf(u'>', Close);
            At = CloseEnd < 0 ? Size : CloseEnd + 1;
        }
        if (!IsInlineTag(Name))
            Text += u' ';
    }
    return {Text, Title};
}

// Whitespace runs made one blank, other control and bidirectional characters removed,
// blanks at the ends gone.
QString Collapsed(QStringView Text) {
    QString Result;
    Result.reserve(Text.size());
    bool Blank = false;
    for (const QChar Letter : Text) {
        if (Letter.isSpace()) {
            Blank = true;
            continue;
        }
        // Nor may the service turn the direction the rest of the message is drawn in.
        if (Letter.category() == QChar::Other_Control || IsBidiControl(Letter.unicode()))
            continue;
        if (Blank && !Result.isEmpty())
            Result += u' ';
        Blank = false;
        Result += Letter;
    }
    return Result;
}

QString Bounded(const QString& Text, qsizetype MaxLength) {
    if (Text.size() <= MaxLength)
        return Text;
    const QString Ellipsis = u"…"_s;
    const qsizetype Room = std::max<qsizetype>(MaxLength - Ellipsis.size(), 0);
    // A blank at Room ends a whole word; one far back would leave too little to read.
    qsizetype Cut = Text.lastIndexOf(u' ', Room);
    if (Cut < Room / 2) {
        Cut = Room;
        // Half a surrogate pair would come out as a replacement character.
        if (Cut > 0 && Text.at(Cut - 1).isHighSurrogate())
            --Cut;
    }
    QString Start = Text.left(Cut);
    while (Start.endsWith(u' '))
        Start.chop(1);
    return Start + Ellipsis;
}

} // namespace

QString PlainAnswerText(const QString& Answer, const QString& ContentType, qsizetype MaxLength) {
    if (!LooksLikeHtml(Answer, ContentType))
        return Bounded(Collapsed(Answer), MaxLength);
    const auto [Text, Title] = WithoutMarkup(Answer);
    QString Plain = Collapsed(DecodeReferences(Text));
    if (Plain.isEmpty())
        Plain = Collapsed(DecodeReferences(Title));
    return Bounded(Plain, MaxLength);
}

} // namespace vestla
