#include "sources/source_types.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

// The codes are stored in the preferences: their values must not move.
static_assert(SourceTypeCode(TSourceType::Scanner) == 0 && SourceTypeCode(TSourceType::WIA) == 1 &&
              SourceTypeCode(TSourceType::DCIM) == 2 && SourceTypeCode(TSourceType::None) == 3);
static_assert(SourceTypeCode(TSourceType::File) == 32002 &&
              SourceTypeCode(TSourceType::NotSaved) == -1);

// Every stored code reads back as its type and names it; codes no type has read as Unknown,
// so a job refuses them instead of guessing a device.
TEST(ScanSourceTypeName, NamesEveryStoredCodeAndUnknownOtherwise) {
    struct Case {
        int Code;
        TSourceType Type;
        const char* Name;
    };
    const Case Cases[] = {
        {0, TSourceType::Scanner, "Twain"},
        {1, TSourceType::WIA, "WIA"},
        {2, TSourceType::DCIM, "DCIM"},
        {3, TSourceType::None, "None"},
        {32002, TSourceType::File, "File"},
        {-1, TSourceType::NotSaved, "Unknown"},
        {4, TSourceType::Unknown, "Unknown"},
        {32001, TSourceType::Unknown, "Unknown"},
        {32003, TSourceType::Unknown, "Unknown"},
        {40000, TSourceType::Unknown, "Unknown"},
        {-32002, TSourceType::Unknown, "Unknown"},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(SourceTypeFromCode(Row.Code), Row.Type) << "code " << Row.Code;
        EXPECT_EQ(ScanSourceTypeName(SourceTypeFromCode(Row.Code)).toStdString(), Row.Name)
            << "code " << Row.Code;
    }
}

} // namespace
} // namespace vestla
