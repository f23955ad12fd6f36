/*
 * Checks PlainAnswerText, which turns a web service's answer body into one short line of text. The
 * table holds server error pages, JSON, plain text, broken markup, character references and texts
 * at and past the length bound. Each row is compared with its expected text, and every result must
 * also fit ShownAnswerLength and never hold a high surrogate without its low half. A second test
 * passes its own bound as a third argument.
 */
#include "upload/answer_text.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// nginx's own page for a 502, as nginx/1.18 sends it.
const QString Nginx502 = u"<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                         u"<center><h1>502 Bad Gateway</h1></center>\r\n"
                         u"<hr><center>nginx/1.18.0 (Ubuntu)</center>\r\n</body>\r\n</html>\r\n"_s;

// Apache's own page for a 500, as Apache/2.4 sends it.
const QString Apache500 =
    u"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
    u"<title>500 Internal Server Error</title>\n</head><body>\n<h1>Internal Server Error</h1>\n"
    u"<p>The server encountered an internal error or\nmisconfiguration and was unable to "
    u"complete\nyour request.</p>\n<p>Please contact the server administrator at \n "
    u"webmaster@localhost to inform them of the time this error occurred,\n and the actions "
    u"you performed just before this error.</p>\n<p>More information about this error may be "
    u"available\nin the server error log.</p>\n<hr>\n<address>Apache/2.4.57 (Debian) Server at "
    u"localhost Port 80</address>\n</body></html>\n"_s;

// Builds Count blank-separated words numbered from zero. At 60 words the text passes the
// 200-character bound the table assumes, so the cut must land between words.
QString Words(int Count) {
    QStringList List;
    for (int Word = 0; Word < Count; ++Word)
        List << u"orð"_s + QString::number(Word);
    return List.join(u' ');
}

// The content type chooses the handling. An HTML type, or text that opens with a tag, has its
// markup stripped and its references decoded. JSON, and plain text that does not start with a tag,
// keep '<' and '&' as written.
TEST(PlainAnswerText, ShowsTheTextOfAnAnswerWithoutMarkupAndBounded) {
    const QString Html = u"text/html; charset=utf-8"_s;
    const QString Json = u"application/json"_s;
    const QString Plain = u"text/plain; charset=utf-8"_s;
    const QString Smiley = u"😀"_s;
    struct Case {
        const char* Name;
        QString Answer;
        QString ContentType;
        QString Shown;
    };
    // Worked cuts: 201 'x' with no blank become 199 'x' plus the ellipsis, 200 in all, so the
    // ellipsis counts against the bound. With a blank only at index 2, the cut does not fall back
    // to it but keeps "ab " and 196 'y'. In the references row, &#0;, a lone surrogate number and
    // one past U+10FFFF become U+FFFD, while unknown names, empty or non-hex numbers and a
    // reference with no semicolon stay as written.
    const Case Cases[] = {
        {"nginx 502", Nginx502, Html, u"502 Bad Gateway nginx/1.18.0 (Ubuntu)"_s},
        {"nginx 502 without a content type", Nginx502, QString(),
         u"502 Bad Gateway nginx/1.18.0 (Ubuntu)"_s},
        {"Apache 500, cut at a word", Apache500, Html,
         u"Internal Server Error The server encountered an internal error or misconfiguration "
         u"and was unable to complete your request. Please contact the server administrator at "
         u"webmaster@localhost to inform…"_s},
        {"JSON", u"{\"error\": \"Token expired\",\n  \"code\":\t17}\n"_s, Json,
         u"{\"error\": \"Token expired\", \"code\": 17}"_s},
        {"JSON keeps what looks like markup", u"{\"message\": \"<b>x</b> &amp; y\"}"_s, Json,
         u"{\"message\": \"<b>x</b> &amp; y\"}"_s},
        {"plain text keeps its references", u"a &amp; b"_s, Plain, u"a &amp; b"_s},
        {"plain text, blanks and controls", u"  Villa\r\n\tí\x07 kerfinu\x1b[0m \x7f \n"_s, Plain,
         u"Villa í kerfinu[0m"_s},
        {"plain text that starts with a tag", u" \n <h1>Villa</h1><p>í kerfinu</p>"_s, Plain,
         u"Villa í kerfinu"_s},
        {"HTML type without a tag at the start", u"Villa: a &lt; b"_s, Html, u"Villa: a < b"_s},
        {"references",
         u"<p>Villa &amp; &lt;b&gt; &quot;x&quot; &apos;y&apos; &#233; &#xFE; &#XDE; &THORN; "
         u"&aelig;&nbsp;bil &bogus; &#0; &#x1F600; &#55296; &#x110000; &#; &#xZZ; &amp</p>"_s,
         Html,
         u"Villa & <b> \"x\" 'y' é þ Þ Þ æ bil &bogus; \uFFFD 😀 \uFFFD \uFFFD &#; &#xZZ; &amp"_s},
        {"a decoded tag is text", u"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"_s, Html,
         u"<script>alert(1)</script>"_s},
        {"script, style and comments",
         u"<html><head><style>body { color: red }</style><script>var a = '<p>x</p>';</script>"
         u"</head><body><p>Villa</p><script type=\"text/javascript\">alert(1)</script>"
         u"<!-- a comment <p>hidden</p> -->í kerfinu<STYLE>p{}</STYLE></body></html>"_s,
         Html, u"Villa í kerfinu"_s},
        {"tags in capitals", u"<HTML><BODY><SCRIPT>x()</SCRIPT><H1>Villa</H1></BODY></HTML>"_s,
         Html, u"Villa"_s},
        {"a script that never ends", u"<p>Villa</p><script>never(); ends"_s, Html, u"Villa"_s},
        {"a comment that never ends", u"<p>Villa</p><!-- never ends"_s, Html, u"Villa"_s},
        {"a tag that never ends", u"<p>Villa</p><a href=\"x"_s, Html, u"Villa"_s},
        {"only a title", u"<html><head><title>503 Service\nUnavailable</title></head></html>"_s,
         Html, u"503 Service Unavailable"_s},
        {"inline tags keep words whole", u"<p>Vill<b>an</b> er <i>hér</i>.</p><p>Næsta</p>"_s, Html,
         u"Villan er hér. Næsta"_s},
        {"a '<' that opens no tag", u"<html><body>a < b and 3<4 <= 5</body></html>"_s, Html,
         u"a < b and 3<4 <= 5"_s},
        {"empty", QString(), Html, QString()},
        {"only markup", u"<html><body><br/></body></html>"_s, Html, QString()},
        {"exactly the bound", QString(200, u'x'), Plain, QString(200, u'x')},
        {"one past the bound, no blank", QString(201, u'x'), Plain, QString(199, u'x') + u"…"_s},
        {"long text cut at a word", Words(60), Plain,
         u"orð0 orð1 orð2 orð3 orð4 orð5 orð6 orð7 orð8 orð9 orð10 orð11 orð12 orð13 orð14 "
         u"orð15 orð16 orð17 orð18 orð19 orð20 orð21 orð22 orð23 orð24 orð25 orð26 orð27 orð28 "
         u"orð29 orð30 orð31 orð32 orð33 orð34…"_s},
        {"a blank early on only", u"ab "_s + QString(300, u'y'), Plain,
         u"ab "_s + QString(196, u'y') + u"…"_s},
        {"a surrogate pair at the cut", QString(198, u'a') + Smiley + u"bbb"_s, Plain,
         QString(198, u'a') + u"…"_s},
        {"a surrogate pair before the cut", QString(197, u'a') + Smiley + u"bbb"_s, Plain,
         QString(197, u'a') + Smiley + u"…"_s},
        {"a referenced character at the cut", u"<p>"_s + QString(198, u'a') + u"&#x1F600;bbb</p>"_s,
         Html, QString(198, u'a') + u"…"_s},
    };
    for (const Case& Row : Cases) {
        const QString Shown = PlainAnswerText(Row.Answer, Row.ContentType);
        EXPECT_EQ(Shown, Row.Shown) << Row.Name << "\n  got: " << Shown.toStdString();
        EXPECT_LE(Shown.size(), ShownAnswerLength) << Row.Name;
        // A high surrogate must be followed by its low half. In the surrogate rows a pair
        // straddling the cut is dropped whole, leaving 198 'a' and the ellipsis, while a pair that
        // ends before the cut is kept.
        for (qsizetype At = 0; At < Shown.size(); ++At) {
            if (Shown[At].isHighSurrogate()) {
                EXPECT_TRUE(At + 1 < Shown.size() && Shown[At + 1].isLowSurrogate()) << Row.Name;
            }
        }
    }
}

// With bound 12 the text is cut back to the last blank so the ellipsis fits, giving 9 characters.
// A text exactly as long as its bound (8) comes back unchanged, without an ellipsis.
TEST(PlainAnswerText, TakesAnotherBound) {
    EXPECT_EQ(PlainAnswerText(u"eitt tvö þrjú fjögur"_s, QString(), 12), u"eitt tvö…"_s);
    EXPECT_EQ(PlainAnswerText(u"eitt tvö"_s, QString(), 8), u"eitt tvö"_s);
}

} // namespace
} // namespace vestla
