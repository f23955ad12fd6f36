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

// Log lines and bodies of every shape a credential reaches them in; each row also checks that
// masking again changes nothing (the log masks lines its callers masked already).
TEST(MaskSecretsInText, HidesEveryCredentialAndKeepsTheRest) {
    struct Case {
        const char* Name;
        QString Text;
        QString Masked;
    };
    const Case Cases[] = {
        {"cookies of a request", u"Cookie: sid=abc12345; theme=dark; lang=is-IS"_s,
         u"Cookie: sid=****2345; theme=****; lang=****s-IS"_s},
        {"a cookie without a name", u"cookie: abcdef123"_s, u"cookie: ****f123"_s},
        {"a cookie set, attributes kept",
         u"Set-Cookie: sid=abc12345; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly"_s,
         u"Set-Cookie: sid=****2345; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly"_s},
        {"a cookie header on its line only", u"Cookie: a=12345678\r\nAccept: */*"_s,
         u"Cookie: a=****5678\r\nAccept: */*"_s},
        {"the session id field", u"SessionId: S-12345678"_s, u"SessionId: ****5678"_s},
        {"a field value with blanks", u"Session: one two three"_s, u"Session: ****hree"_s},
        {"a short session shows nothing", u"SessionId: S-1"_s, u"SessionId: ****"_s},
        {"a value shown masked already", u"SessionId: ****sc] [sc]"_s,
         u"SessionId: ****sc] [sc]"_s},
        {"session and accessid in a query", u"/upload?filename=a.pdf&accessid=S-12345678&csid=77"_s,
         u"/upload?filename=a.pdf&accessid=****5678&csid=77"_s},
        {"secret names in a query",
         u"https://h/api?password=pw-123456&passwd=pw-654321&pwd=pw-999999&api_key=k-111111"
         u"&apiKey=k-222222&X-Amz-Signature=s-333333&sig=s-444444&auth=a-555555"
         u"&client_secret=c-666666#top"_s,
         u"https://h/api?password=****3456&passwd=****4321&pwd=****9999&api_key=****1111"
         u"&apiKey=****2222&X-Amz-Signature=****3333&sig=****4444&auth=****5555"
         u"&client_secret=****6666#top"_s},
        {"names that only look alike", u"/?keyboard=is&design=flat&signal=3&page=2&monkey=1"_s,
         u"/?keyboard=is&design=flat&signal=3&page=2&monkey=1"_s},
        {"ordinary headers", u"Keep-Alive: timeout=5, Sec-Fetch-Mode: cors, Content-Length: 12"_s,
         u"Keep-Alive: timeout=5, Sec-Fetch-Mode: cors, Content-Length: 12"_s},
        {"a key header", u"X-Api-Key: k-12345678"_s, u"X-Api-Key: ****5678"_s},
        {"authorization of any scheme", u"Authorization: Digest username=\"a\", nonce=\"x\""_s,
         u"Authorization: Digest ****=\"x\""_s},
        {"proxy authorization", u"Proxy-Authorization: Basic dXNlcjpwYXNz"_s,
         u"Proxy-Authorization: Basic ****YXNz"_s},
        {"authorization of one word", u"Authorization: abcdef12"_s, u"Authorization: ****ef12"_s},
        {"bearer anywhere", u"sent with Bearer tok-12345678 then"_s,
         u"sent with Bearer ****5678 then"_s},
        {"JSON members", uR"({"command":"scan","session":"S-12345678","password":"pw-1234"})"_s,
         uR"({"command":"scan","session":"****5678","password":"****1234"})"_s},
        {"JSON-escaped quotes", uR"(\"token\":\"tok-12345678\")"_s, uR"(\"token\":\"****5678\")"_s},
        {"a multipart part",
         u"--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npw-12345678\r\n--b--"_s,
         u"--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n****5678\r\n--b--"_s},
        {"an address password and a query key", u"https://anna:leyndo@h/x?key=k-12345678"_s,
         u"https://anna:****@h/x?key=****5678"_s},
        {"Icelandic text about a token",
         u"Ógildur aðgangslykill (token): hann inniheldur stýritákn."_s,
         u"Ógildur aðgangslykill (token): hann inniheldur stýritákn."_s},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(MaskSecretsInText(Row.Text), Row.Masked) << Row.Name;
        EXPECT_EQ(MaskSecretsInText(Row.Masked), Row.Masked) << Row.Name << ", masked again";
    }
}

} // namespace
} // namespace vestla
