#include "sources/source_types.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

// The codes are stored in the preferences: their values must not move.
static_assert(ieaTwain == 0 && ieaWIA == 1 && ieaDCIM == 2 && ieaNone == 3);
static_assert(ScanSourceFile == 32002 && ScanSourceNotSaved == -1);

TEST(ScanSourceTypeName, NamesEveryCodeAndUnknownOtherwise) {
    struct Case {
        int Code;
        const char* Name;
    };
    const Case Cases[] = {
        {ieaTwain, "Twain"}, {ieaWIA, "WIA"},          {ieaDCIM, "DCIM"},
        {ieaNone, "None"},   {ScanSourceFile, "File"}, {ScanSourceNotSaved, "Unknown"},
        {4, "Unknown"},      {32001, "Unknown"},       {32003, "Unknown"},
        {-32002, "Unknown"},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(ScanSourceTypeName(Row.Code).toStdString(), Row.Name) << "code " << Row.Code;
}

} // namespace
} // namespace vestla
