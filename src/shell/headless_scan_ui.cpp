#include "shell/headless_scan_ui.h"

#include "gui/dialogs.h"
#include "sources/source_types.h"

namespace vestla {

bool THeadlessScanUi::Ask(const QString& Question, std::string_view Tag) {
    Dialogs::Report(*FLog, TMessageKind::Question, Question, Tag);
    return false;
}

std::optional<TSourceChoice> THeadlessScanUi::ChooseSource(const TDeviceLists& Lists,
                                                           const QString& SavedName) {
    for (const TScanApi Api : {TScanApi::Twain, TScanApi::WIA, TScanApi::DCIM}) {
        if (!SavedName.isEmpty() && Lists.Names(Api).contains(SavedName))
            return TSourceChoice{static_cast<int>(Api), SavedName, false};
    }
    for (const TScanApi Api : {TScanApi::Twain, TScanApi::WIA, TScanApi::DCIM}) {
        if (!Lists.Names(Api).isEmpty())
            return TSourceChoice{static_cast<int>(Api), Lists.Names(Api).first(), false};
    }
    return std::nullopt;
}

void THeadlessScanUi::ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag) {
    Dialogs::Report(*FLog, Kind, Text, Tag);
}

void THeadlessScanUi::OpenDocument(const QString& FileName) {
    Dialogs::Report(*FLog, TMessageKind::Information, FileName, "sc");
}

} // namespace vestla
