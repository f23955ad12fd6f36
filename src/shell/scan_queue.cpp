// Scan commands from web pages: one job at a time, and only for pages the user trusts.
#include "common/errors.h"
#include "gui/dialogs.h"
#include "logging/setup.h"
#include "shell/main_form.h"

#include <QTimer>

namespace vestla {

void TMainForm::EnqueueScan(const TScanCommand& Command) {
    FPendingScans.push_back(Command);
    if (!FJobRunning)
        RunPendingScans();
}

void TMainForm::RunPendingScans() {
    while (!FPendingScans.empty() && !FJobRunning) {
        const TScanCommand Command = FPendingScans.front();
        FPendingScans.pop_front();
        RunGuarded([&] {
            if (!AllowOrigin(Command.Origin)) {
                const QString Refused = QStringLiteral("Skönnun hafnað fyrir ") + Command.Origin;
                GetLog()->Debug(Refused, "sc");
                throw EVestlaError(Refused);
            }
            Scan(Command.Url, Command.Token, Command.SessionId);
        });
    }
}

bool TMainForm::AllowOrigin(const QString& Origin) {
    if (Origin.isEmpty())
        return true;
    const PPreferances Prefs = GetPrefs();
    QStringList Trusted = Prefs->GetTrustedOrigins().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (Trusted.contains(Origin))
        return true;
    const QString Question =
        QStringLiteral("Vefsíðan %1 vill skanna skjal og senda það áfram. Leyfa?").arg(Origin);
    if (!Dialogs::Ask(Question, "sc"))
        return false;
    Trusted << Origin;
    Prefs->SetTrustedOrigins(Trusted.join(QLatin1Char(' ')));
    // Kept at once: the trust is the user's answer, not a pending edit.
    Prefs->Save();
    return true;
}

} // namespace vestla
