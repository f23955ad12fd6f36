/*
 * Answers a job's calls without a screen: each question and message goes to the log through
 * Dialogs::Report, a question is taken as no, and a source is chosen without asking, by the saved
 * name when a list holds it, else the first device found.
 */
#include "shell/headless_scan_ui.h"

#include "gui/dialogs.h"
#include "sources/source_types.h"

namespace vestla {

bool THeadlessScanUi::Ask(const QString& Question, std::string_view Tag, std::stop_token) {
    Dialogs::Report(*FLog, TMessageKind::Question, Question, Tag);
    return false;
}

std::optional<TSourceChoice> THeadlessScanUi::ChooseSource(const TDeviceLists& Lists,
                                                           const QString& SavedName,
                                                           std::stop_token) {
    // Twain comes before WIA, and WIA before DCIM: a saved name found only in WIA gives {WIA,
    // name}. An empty saved name skips to the first non-empty list, and no devices at all give
    // none.
    for (const TSourceType Type : {TSourceType::Twain, TSourceType::WIA, TSourceType::DCIM}) {
        if (!SavedName.isEmpty() && Lists.Names(Type).contains(SavedName))
            return TSourceChoice{Type, SavedName, false};
    }
    for (const TSourceType Type : {TSourceType::Twain, TSourceType::WIA, TSourceType::DCIM}) {
        if (!Lists.Names(Type).isEmpty())
            return TSourceChoice{Type, Lists.Names(Type).first(), false};
    }
    return std::nullopt;
}

void THeadlessScanUi::ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag,
                                  std::stop_token) {
    Dialogs::Report(*FLog, Kind, Text, Tag);
}

void THeadlessScanUi::OpenDocument(const QString& FileName) {
    Dialogs::Report(*FLog, TMessageKind::Information, FileName, "sc");
}

} // namespace vestla
