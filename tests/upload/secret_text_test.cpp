#include "common/secret_text.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

TEST(MaskUrlPassword, HidesThePasswordOfEveryAddressAndNothingElse) {
    struct Case {
        const char* Name;
        QString Text;
        QString Masked;
    };
    const Case Cases[] = {
        {"user and password", u"https://anna:leyndo@vefur.example/api"_s,
         u"https://anna:****@vefur.example/api"_s},
        {"password with a colon", u"http://anna:a:b@h/"_s, u"http://anna:****@h/"_s},
        {"port after the credentials", u"http://anna:leyndo@h:8080/x"_s,
         u"http://anna:****@h:8080/x"_s},
        {"user only", u"http://anna@h/x"_s, u"http://anna@h/x"_s},
        {"empty password", u"http://anna:@h/x"_s, u"http://anna:@h/x"_s},
        {"at sign in the path", u"http://h:8080/x@y"_s, u"http://h:8080/x@y"_s},
        {"at sign in the query", u"http://h/?a=b:c@d"_s, u"http://h/?a=b:c@d"_s},
        {"no address", u"anna:leyndo@h"_s, u"anna:leyndo@h"_s},
        {"two addresses in a text", u"frá ftp://a:b@h til http://c:d@i."_s,
         u"frá ftp://a:****@h til http://c:****@i."_s},
        {"JSON-escaped slashes", uR"("https:\/\/anna:leyndo@h\/api")"_s,
         uR"("https:\/\/anna:****@h\/api")"_s},
        {"ends after the scheme", u"http://"_s, u"http://"_s},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(MaskUrlPassword(Row.Text), Row.Masked) << Row.Name;
    }
}

} // namespace
} // namespace vestla
