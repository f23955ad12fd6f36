// The command reader over any body: reading the members and the document's options, and what
// of the body reaches the log. A token that the body spells out once as "token":"<token>"
// must not survive masking; an option is read or refused by its own name, nothing else.
#include "common/errors.h"
#include "common/secret_text.h"
#include "server/command_reader.h"
#include "server/scan_options_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
const char* const OptionNames[] = {"resolution", "mode",   "source",
                                   "duplex",     "review", "blankPages"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace vestla;
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
    const QString Body = DecodeCommandBody(Bytes);
    const TCommandJson Json(Body);
    const QString Masked = Json.MaskedText();
    for (const char* Name : {"command", "resturl", "token", "session"}) {
        try {
            Json.ReadMember(QString::fromLatin1(Name));
        } catch (const EVestlaError&) {
        }
    }
    MaskUrlPassword(Body);
    try {
        DescribeScanOptions(ReadScanOptions(Json));
    } catch (const EBadOption& Bad) {
        const QString& Member = Bad.Member();
        const bool Known =
            std::any_of(std::begin(OptionNames), std::end(OptionNames),
                        [&](const char* Name) { return Member == QLatin1String(Name); });
        if (!Known) {
            std::fprintf(stderr, "an option refused by another name: %s\n",
                         Member.toUtf8().constData());
            std::abort();
        }
    }

    try {
        const QString Token = Json.ReadMember(QStringLiteral("token"));
        const bool Plain =
            Token.size() >= 12 && std::all_of(Token.begin(), Token.end(), [](QChar C) {
                return C.isLetterOrNumber() && C.unicode() < 0x80;
            });
        if (Plain && Body.count(Token) == 1 &&
            Body.contains(QStringLiteral("\"token\":\"") + Token + QLatin1Char('"')) &&
            Masked.contains(Token)) {
            std::fprintf(stderr, "token left in the logged body: %s\n",
                         Masked.toUtf8().constData());
            std::abort();
        }
    } catch (const EVestlaError&) {
    }
    return 0;
}
