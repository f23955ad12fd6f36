/*
 * Turns a failure reason into the Icelandic message the user reads, joining a fixed text per
 * reason with two optional parts: the page-count phrase AfterPages builds, and a sentence added
 * only when Sent is true. DeviceOpenMessage reuses the fault text for reasons that mean the same
 * at opening, and otherwise names the device it could not reach.
 */
#include "devices/device_fault.h"

#include "common/icelandic_number.h"

namespace vestla {
namespace {

// " eftir 1 síðu", " eftir 2 síður", " eftir 21 síðu"; nothing before the first page.
QString AfterPages(int Pages) {
    // No page read yet, or a negative count, gives an empty phrase, so the message reads as if the
    // fault came before any page.
    if (Pages <= 0)
        return {};
    // The noun's form follows TakesSingular, as the examples above show.
    return QStringLiteral(" eftir %1 %2")
        .arg(Pages)
        .arg(TakesSingular(Pages) ? QStringLiteral("síðu") : QStringLiteral("síður"));
}

} // namespace

QString DeviceFaultMessage(TFailureReason Reason, int PagesRead, bool Sent) {
    const QString After = AfterPages(PagesRead);
    const QString Nothing = Sent ? QStringLiteral(" Ekkert var sent.") : QString();
    switch (Reason) {
    // The empty feeder is told without the page phrase or the sentence about sending: its text
    // holds neither placeholder.
    case TFailureReason::NoPaper:
        return QStringLiteral("Enginn pappír er í skjalamatara skannans. Settu blöðin í "
                              "matarann og reyndu aftur, eða slökktu á skjalamataranum í "
                              "stillingunum til að skanna af glerinu.");
    case TFailureReason::Jammed:
        // Both parts go in through one arg call, so %1 and %2 are filled in a single pass.
        // PagesRead 2 with Sent true puts " eftir 2 síður" before the period and " Ekkert var
        // sent." after it.
        return QStringLiteral("Pappír festist í skannanum%1.%2 Losaðu pappírinn, settu "
                              "blöðin aftur í matarann og skannaðu skjalið aftur.")
            .arg(After, Nothing);
    case TFailureReason::CoverOpen:
        return QStringLiteral("Lok skannans er opið%1.%2 Lokaðu því og skannaðu skjalið aftur.")
            .arg(After, Nothing);
    case TFailureReason::DeviceBusy:
        // A busy or barred device is not tied to pages read, so only the sending sentence is
        // filled in.
        return QStringLiteral("Skanninn er upptekinn: annað forrit eða annar notandi er að "
                              "nota hann.%1 Bíddu þar til hann losnar og reyndu aftur.")
            .arg(Nothing);
    case TFailureReason::DeviceLost:
        return QStringLiteral("Samband við skannann rofnaði%1.%2 Athugaðu að kveikt sé á "
                              "skannanum og að hann sé tengdur, og skannaðu skjalið aftur.")
            .arg(After, Nothing);
    case TFailureReason::NotResponding:
        return QStringLiteral("Skanninn hætti að svara%1.%2 Athugaðu skannann og tenginguna "
                              "við hann og skannaðu skjalið aftur.")
            .arg(After, Nothing);
    case TFailureReason::AccessDenied:
        return QStringLiteral("Þú hefur ekki aðgang að skannanum.%1 Kerfisstjóri þarf að "
                              "setja notandann þinn í hópinn „scanner“; skráðu þig svo út og "
                              "inn aftur.")
            .arg(Nothing);
    // Every reason without its own case, an unknown one included, gets the general message with
    // both parts.
    default:
        return QStringLiteral("Skönnun mistókst%1.%2 Reyndu aftur; ef það gengur ekki, "
                              "slökktu á skannanum og kveiktu á honum aftur.")
            .arg(After, Nothing);
    }
}

QString DeviceOpenMessage(TFailureReason Reason, const QString& DeviceName) {
    switch (Reason) {
    case TFailureReason::DeviceBusy:
    case TFailureReason::AccessDenied:
        // With zero pages and Sent false both parts are empty, so the open message is the plain
        // fault text.
        return DeviceFaultMessage(Reason, 0, false);
    default:
        // The device is named as given; the page phrase and sending sentence do not apply before a
        // job starts.
        return QStringLiteral("Ekki náðist samband við skannann „%1“. Athugaðu að kveikt sé á "
                              "honum og að hann sé tengdur, og reyndu aftur.")
            .arg(DeviceName);
    }
}

} // namespace vestla
