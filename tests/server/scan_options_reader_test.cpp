// The members a page may add to the scan command: what each may hold, and which member a
// refused command names.
#include "server/scan_options_reader.h"

#include "qstring_print.h"
#include "server/command_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vestla {
namespace {

struct TCase {
    const char* Name;
    // Put after the four members of a valid command.
    std::string Members;
    // The options read, as DescribeScanOptions tells them; unused when BadMember is set.
    const char* Read = "";
    // The member the command is refused for.
    const char* BadMember = nullptr;
};

const TCase Cases[] = {
    {"no member of its own", ""},
    {"all six",
     R"("resolution":150,"mode":"gray","source":"feeder","duplex":true,"review":false,)"
     R"("blankPages":"remove")",
     "resolution 150, mode gray, source feeder, duplex true, review false, blankPages remove"},
    {"all six null", R"("resolution":null,"mode":null,"source":null,"duplex":null,"review":null,)"
                     R"("blankPages":null)"},
    {"the other names",
     R"("mode":"bw","source":"flatbed","duplex":false,"review":true,"blankPages":"keep")",
     "mode bw, source flatbed, duplex false, review true, blankPages keep"},
    {"colour and the device's own source", R"("mode":"color","source":"auto")",
     "mode color, source auto"},
    {"the lowest resolution", R"("resolution":50)", "resolution 50"},
    {"the highest resolution", R"("resolution":1200)", "resolution 1200"},
    {"a whole number with a fraction part", R"("resolution":300.0)", "resolution 300"},
    {"a whole number with an exponent", R"("resolution":3E+2)", "resolution 300"},
    {"members of other names are not read", R"("dpi":"x","Mode":"COLOR","DUPLEX":1)"},
    {"nested members are not read", R"("options":{"resolution":"x","mode":7})"},
    {"of duplicates the first counts", R"("resolution":150,"resolution":"x")", "resolution 150"},
    {"an escaped name is the name", R"("mode":"gr\u0061y")", "mode gray"},

    {"resolution below the range", R"("resolution":49)", "", "resolution"},
    {"resolution above the range", R"("resolution":1201)", "", "resolution"},
    {"resolution zero", R"("resolution":-0)", "", "resolution"},
    {"resolution as text", R"("resolution":"300")", "", "resolution"},
    {"resolution with a fraction", R"("resolution":300.5)", "", "resolution"},
    {"resolution true", R"("resolution":true)", "", "resolution"},
    {"resolution as an array", R"("resolution":[300])", "", "resolution"},
    {"resolution as an object", R"("resolution":{"x":300})", "", "resolution"},
    {"mode in capitals", R"("mode":"COLOR")", "", "mode"},
    {"mode spelt otherwise", R"("mode":"colour")", "", "mode"},
    {"mode with a blank", R"("mode":"gray ")", "", "mode"},
    {"mode empty", R"("mode":"")", "", "mode"},
    {"mode as a number", R"("mode":1)", "", "mode"},
    {"mode not in ASCII", R"("mode":"gr\u00e1y")", "", "mode"},
    {"source of a device's own word", R"("source":"ADF")", "", "source"},
    {"duplex as text", R"("duplex":"true")", "", "duplex"},
    {"duplex as a number", R"("duplex":1)", "", "duplex"},
    {"review as text", R"("review":"yes")", "", "review"},
    {"blank pages in capitals", R"("blankPages":"Remove")", "", "blankPages"},
    {"blank pages as a Boolean", R"("blankPages":false)", "", "blankPages"},
    {"of duplicates the first is refused", R"("mode":"x","mode":"gray")", "", "mode"},
    {"the first refused in the order of the members", R"("mode":"x","resolution":"x")", "",
     "resolution"},
};

TEST(ScanOptionsReaderTest, EachMemberHoldsOnlyWhatItMay) {
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::string Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"S")";
        if (!Case.Members.empty())
            Body += "," + Case.Members;
        Body += "}";
        const TCommandJson Json(DecodeCommandBody(Body));
        ASSERT_TRUE(Json.HasValue());
        try {
            const TScanOptions Options = ReadScanOptions(Json);
            EXPECT_EQ(Case.BadMember, nullptr)
                << "read: " << DescribeScanOptions(Options).toStdString();
            EXPECT_EQ(DescribeScanOptions(Options), QString::fromUtf8(Case.Read));
            EXPECT_EQ(Options.Any(), *Case.Read != '\0');
        } catch (const EBadOption& Bad) {
            ASSERT_NE(Case.BadMember, nullptr) << "refused: " << Bad.Member().toStdString();
            EXPECT_EQ(Bad.Member(), QString::fromLatin1(Case.BadMember));
            EXPECT_TRUE(Bad.Message().contains(QStringLiteral("„%1“").arg(Bad.Member())))
                << Bad.what();
        }
    }
}

TEST(ScanOptionsReaderTest, TheMessageSaysWhatTheMemberMustHoldAndNotWhatCame) {
    const std::string Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"S",)"
                             R"("resolution":"<script>\r\nX-Injected: 1"})";
    try {
        ReadScanOptions(TCommandJson(DecodeCommandBody(Body)));
        ADD_FAILURE() << "the resolution was read";
    } catch (const EBadOption& Bad) {
        EXPECT_EQ(Bad.Message(),
                  QStringLiteral("Skönnunarskipun vefsíðunnar var hafnað: „resolution“ "
                                 "(upplausn) á að vera heil tala frá 50 til 1200. Ekkert var "
                                 "skannað. Láttu umsjónarmann vefsíðunnar vita."));
    }
}

TEST(ScanOptionsReaderTest, ATextThatIsNoObjectAsksForNothing) {
    for (const char* Body : {R"(["resolution",5])", "resolution=5", R"("mode")"}) {
        SCOPED_TRACE(Body);
        EXPECT_FALSE(ReadScanOptions(TCommandJson(DecodeCommandBody(Body))).Any());
    }
}

} // namespace
} // namespace vestla
