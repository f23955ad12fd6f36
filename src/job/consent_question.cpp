/*
 * Builds the question and title shown before a web page may scan and send a document. The question
 * names the page's origin as ShownOrigin gives it, the upload address's host as ShownHost gives
 * it, any options the page asked for, and how each answer is kept. ConsentQuestion's parts are
 * joined in that fixed order.
 */
#include "job/consent_question.h"

#include "common/shown_text.h"
#include "upload/rest_client.h"

namespace vestla {

namespace {

// Where the page's document would go: what the user decides on besides the page.
QString UploadHost(const QString& Url) {
    // When no host can be taken from Url, the whole Url is shown, so the user still sees where the
    // document would go.
    const QString Host = AddressHost(Url);
    return Host.isEmpty() ? Url : Host;
}

} // namespace

QString ConsentQuestion(const QString& Origin, const QString& Url, bool Opaque,
                        const QString& Asked) {
    // Only Opaque changes the sentence about "Já"; the sentence about "Nei" is the same in both
    // cases, and an empty Asked adds no line at all.
    return QStringLiteral("Vefsíðan %1 vill skanna skjal og senda það áfram. Leyfa?")
               .arg(ShownOrigin(Origin)) +
           QStringLiteral("\n\nSkjalið verður sent til: %1\n\n").arg(ShownHost(UploadHost(Url))) +
           (Asked.isEmpty() ? QString()
                            : QStringLiteral("Síðan biður um að skannað sé: %1.\n\n").arg(Asked)) +
           (Opaque ? QStringLiteral("Síðan hefur engan uppruna: „Já“ gildir aðeins um þessa "
                                    "skönnun. ")
                   : QStringLiteral("„Já“ er munað: síðan má skanna án þess að spyrja aftur, þar "
                                    "til hún er fjarlægð úr traustum vefsíðum í stillingunum. ")) +
           QStringLiteral("„Nei“ er munað þar til forritið er endurræst eða höfnunin fjarlægð "
                          "í stillingunum.");
}

QString ConsentTitle() {
    return QStringLiteral("VestlaRozedu: leyfi til að skanna");
}

} // namespace vestla
