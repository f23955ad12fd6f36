#include "common/shown_text.h"

#include <QString>
#include <gtest/gtest.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// What a box shows of a text from outside: one honest line, bounded.
TEST(ShownText, OutsideTextIsOneHonestBoundedLine) {
    struct Case {
        const char* Name;
        QString Text;
        QString Shown;
    };
    const Case Cases[] = {
        {"an origin", u"https://vestla.example:8443"_s, u"https://vestla.example:8443"_s},
        {"Icelandic letters and an emoji", u"Skanni í Þórshöfn 😀"_s, u"Skanni í Þórshöfn 😀"_s},
        {"markup stays as written", u"<a href=\"x\">y</a>"_s, u"<a href=\"x\">y</a>"_s},
        {"a right-to-left override", u"https://moc.\u202Eevil.example"_s,
         u"https://moc.\\u{202E}evil.example"_s},
        {"an isolate", u"a\u2067b\u2069c"_s, u"a\\u{2067}b\\u{2069}c"_s},
        {"a line break and an escape", u"a\nb\x1b[31m"_s, u"a\\u{A}b\\u{1B}[31m"_s},
        {"C1 and DEL", u"a\u0085b\x7f"_s, u"a\\u{85}b\\u{7F}"_s},
        {"a line separator", u"a\u2028b"_s, u"a\\u{2028}b"_s},
        {"too long", QString(250, u'x'), QString(200, u'x') + u"…"_s},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(ShownOrigin(C.Text).toStdString(), C.Shown.toStdString());
    }
    EXPECT_EQ(ShownFileName(u"/heima/anna/Myndir/kvittun\u202Egnp.exe"_s).toStdString(),
              u"kvittun\\u{202E}gnp.exe"_s.toStdString());
}

} // namespace
} // namespace vestla
