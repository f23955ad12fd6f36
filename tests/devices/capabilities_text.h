#pragma once

// What a scanner offers a page, as text for test tables and failure messages.

#include "common/scan_options.h"

#include <ostream>
#include <sstream>
#include <string>

namespace vestla {

inline void PrintTo(TPaperSource Source, std::ostream* Out) {
    *Out << PaperSourceName(Source);
}

inline void PrintTo(TScanMode Mode, std::ostream* Out) {
    *Out << ScanModeName(Mode);
}

// "<name> scanner|network sources=feeder,flatbed modes=color,gray,bw dpi=75,150 duplex|simplex"
inline std::string CapabilitiesText(const TScannerCapabilities& Offered) {
    std::ostringstream Text;
    Text << Offered.Name.toStdString() << (Offered.Network ? " network" : " scanner");
    const auto List = [&](const char* Label, const auto& Values, const auto& Name) {
        Text << ' ' << Label << '=';
        const char* Separator = "";
        for (const auto& Value : Values) {
            Text << Separator << Name(Value);
            Separator = ",";
        }
    };
    List("sources", Offered.Sources, PaperSourceName);
    List("modes", Offered.Modes, ScanModeName);
    List("dpi", Offered.Resolutions, [](int Dpi) { return Dpi; });
    Text << (Offered.Duplex ? " duplex" : " simplex");
    return Text.str();
}

} // namespace vestla
