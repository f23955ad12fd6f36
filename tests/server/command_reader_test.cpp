// The command reader on its own: how deep a body may nest, and what of it reaches the log.
#include "server/command_reader.h"

#include "common/errors.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vestla {
namespace {

std::string Repeated(std::string_view Piece, int Count) {
    std::string Text;
    for (int Number = 0; Number < Count; ++Number) {
        Text += Piece;
    }
    return Text;
}

// A valid command with one more member "x" holding Depth - 1 nested arrays, so the whole body
// nests Depth deep.
std::string CommandNested(int Depth) {
    return R"({"command":"scan","resturl":"http://a","token":"t","session":"S","x":)" +
           Repeated("[", Depth - 1) + Repeated("]", Depth - 1) + "}";
}

TEST(CommandReaderTest, NestingDeeperThanTheLimitIsNotJson) {
    struct TCase {
        const char* Name;
        std::string Body;
        // The command word, or none when the body does not read as JSON.
        std::optional<QString> Command;
    };
    const TCase Cases[] = {
        {"32 levels", CommandNested(32), QStringLiteral("scan")},
        {"33 levels", CommandNested(33), std::nullopt},
        {"objects 33 deep",
         R"({"command":"scan",)" + Repeated(R"("a":{)", 32) + Repeated("}", 32) + "}",
         std::nullopt},
        // Once enough to overflow the stack of a recursive reader.
        {"200,000 open brackets", Repeated("[", 200000), std::nullopt},
        {"200,000 brackets closed again", Repeated("[", 200000) + Repeated("]", 200000),
         std::nullopt},
    };
    for (const TCase& Case : Cases) {
        const TCommandJson Json(DecodeCommandBody(Case.Body));
        EXPECT_EQ(Json.HasValue(), Case.Command.has_value()) << Case.Name;
        if (Case.Command) {
            EXPECT_EQ(Json.ReadMember(QStringLiteral("command")), *Case.Command) << Case.Name;
        } else {
            try {
                Json.ReadMember(QStringLiteral("command"));
                ADD_FAILURE() << Case.Name << ": read a command";
            } catch (const EVestlaError& Failure) {
                EXPECT_EQ(Failure.Message(), QStringLiteral("Value 'command' not found"))
                    << Case.Name;
            }
        }
    }
}

// Logs are mailed to support: no shape of body may carry its token or session into them.
TEST(CommandReaderTest, TheLoggedBodyHasItsSecretsMasked) {
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Logged;
    };
    const TCase Cases[] = {
        {"JSON", R"({"command":"scan","token":"SECRET-abcd","session":"S"})",
         R"({"command":"scan","token":"****abcd","session":"****"})"},
        {"JSON with blanks around the colon", R"({"token" :	"SECRET-abcd"})",
         R"({"token" :	"****abcd"})"},
        {"token nested in JSON", R"({"command":"scan","auth":{"token":"SECRET-abcd"}})",
         R"({"command":"scan","auth":{"token":"****abcd"}})"},
        {"token nested deeper than the limit",
         R"({"command":"scan","token":)" + Repeated("[", 40) + R"("SECRET-abcd")",
         R"({"command":"scan","token":****)"},
        {"single quotes", "{'command':'scan','token':'SECRET-abcd','session':'S'}",
         "{'command':'scan','token':'****abcd','session':'****'}"},
        {"a missing comma", R"({"command":"scan" "token":"SECRET-abcd" "session":"S"})",
         R"({"command":"scan" "token":"****abcd" "session":"****"})"},
        {"bare value", "{command:scan, token:SECRET-abcd, session:S}",
         "{command:scan, token:****abcd, session:****}"},
        {"unfinished string", R"({"token":"SECRET-abcd)", R"({"token":****)"},
        {"escaped quote inside", R"({"token":"SEC\"RET-abcd" x)", R"({"token":"****abcd" x)"},
        {"form fields", "command=scan&token=SECRET-abcd&session=S",
         "command=scan&token=****abcd&session=****"},
        {"other names holding token", "access_token=SECRET-abcd&csrfToken=SECRET-efgh",
         "access_token=****abcd&csrfToken=****efgh"},
        {"multipart part",
         "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nSECRET-abcd\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"session\"\r\n\r\nS\r\n--XyZ--\r\n",
         "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n****abcd\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"session\"\r\n\r\n****\r\n--XyZ--\r\n"},
        {"JSON inside a JSON string", R"(["{\"token\":\"SECRET-abcd\"}"])",
         R"(["{\"token\":\"****abcd\"}"])"},
        {"bearer credentials", "Authorization: Bearer SECRET-abcd\r\n",
         "Authorization: Bearer ****abcd\r\n"},
        {"address password", R"({"resturl":"https://anna:SECRET@vefur.example/api"})",
         R"({"resturl":"https://anna:****@vefur.example/api"})"},
        {"address password, escaped slashes",
         R"({"resturl":"https:\/\/anna:SECRET@vefur.example\/api"})",
         R"({"resturl":"https:\/\/anna:****@vefur.example\/api"})"},
        {"nothing secret", "skannaðu takk, token er ekki hér",
         "skanna\uFFFD\uFFFDu takk, token "
         "er ekki h\uFFFD\uFFFDr"},
    };
    for (const TCase& Case : Cases) {
        const QString Logged = TCommandJson(DecodeCommandBody(Case.Body)).MaskedText();
        EXPECT_EQ(Logged, QString::fromStdString(Case.Logged)) << Case.Name;
        EXPECT_FALSE(Logged.contains(QStringLiteral("SECRET"))) << Case.Name;
    }
}

} // namespace
} // namespace vestla
