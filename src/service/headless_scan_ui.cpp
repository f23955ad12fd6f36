/*
 * Stands in for the on-screen user when no window exists: messages, notices and questions go to
 * the log through ReportMessage, and each call returns on the caller's thread.
 */
#include "service/headless_scan_ui.h"

#include "common/errors.h"
#include "devices/device_names.h"
#include "logging/message_report.h"
#include "sources/source_types.h"

namespace vestla {

// The title is unused; the question is logged and always answered no.
bool THeadlessScanUi::Ask(const QString&, const QString& Question, TLogTag Tag, std::stop_token) {
    ReportMessage(*FLog, TMessageKind::Question, Question, Tag);
    return false;
}

std::optional<TSourceChoice> THeadlessScanUi::ChooseSource(const QStringList& Scanners,
                                                           const QString& SavedName,
                                                           std::stop_token) {
    // A saved name is tried as given, then as a moved device; if both fail, the job is stopped by
    // throwing rather than scanning from another scanner.
    if (!SavedName.isEmpty()) {
        if (Scanners.contains(SavedName))
            return TSourceChoice{TSourceType::Scanner, SavedName, false};
        // The same network scanner under a new address.
        if (const QString Moved = FindMovedDevice(Scanners, SavedName); !Moved.isEmpty())
            return TSourceChoice{TSourceType::Scanner, Moved, false};
        // Nobody is there to see which scanner another one would be: never scan from it.
        const QString Missing =
            QStringLiteral("Skanninn „%1“ sem var valinn fannst ekki og ekki er skannað af "
                           "öðrum skanna. Athugaðu að kveikt sé á honum og að hann sé tengdur, "
                           "eða veldu annan skanna í stillingunum.")
                .arg(SavedName);
        ReportMessage(*FLog, TMessageKind::Error, Missing, LogTag::Scan);
        throw EVestlaError(Missing, TFailureReason::NoDevice);
    }
    // With no saved name, the first scanner is taken, or none when the list is empty.
    if (Scanners.isEmpty())
        return std::nullopt;
    return TSourceChoice{TSourceType::Scanner, Scanners.first(), false};
}

void THeadlessScanUi::ShowMessage(TMessageKind Kind, const QString& Text, TLogTag Tag,
                                  std::stop_token) {
    ReportMessage(*FLog, Kind, Text, Tag);
}

void THeadlessScanUi::ShowNotice(TNotice Notice, TLogTag Tag) {
    QString Text = Notice.Text;
    // A non-empty Document is appended on a line of its own after the text.
    if (!Notice.Document.isEmpty())
        Text += QStringLiteral("\nSkjalið: ") + Notice.Document;
    ReportMessage(*FLog, Notice.Kind, Text, Tag);
}

} // namespace vestla
