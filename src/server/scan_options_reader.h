#pragma once

#include "common/errors.h"
#include "common/scan_options.h"

#include <QString>

namespace vestla {

class TCommandJson;

// A member a page may add to the scan command whose value is of the wrong JSON type, not one
// of the names or out of range. what() is the Icelandic message for the page; the value itself
// is in neither, since a page's bytes must not come back to it or to a header unchecked.
class EBadOption final : public EVestlaError {
public:
    EBadOption(QString Member, const QString& Message)
        : EVestlaError(Message), FMember(std::move(Member)) {}

    // The member's name as the command spells it ("resolution").
    const QString& Member() const { return FMember; }

private:
    QString FMember;
};

// The optional members of a scan command: "resolution" (a whole number of dots per inch from
// LowestAskedResolution to HighestAskedResolution), "mode" ("color", "gray", "bw"), "source"
// ("auto", "feeder", "flatbed"), "duplex" and "review" (true or false) and "blankPages" ("keep",
// "remove"). Names are exact and in lower case; a member left out or null is not asked for;
// other members are not read. Throws EBadOption for the first member, in that order, whose
// value is refused.
TScanOptions ReadScanOptions(const TCommandJson& Command);

// The options asked for, for the log ("resolution 150, mode gray"); empty when none were.
QString DescribeScanOptions(const TScanOptions& Options);

} // namespace vestla
