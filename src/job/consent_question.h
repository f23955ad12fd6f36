#pragma once

#include <QString>

namespace vestla {

// The question whether the page at Origin may scan and send the document to Url: it names
// both, what the page asks of the scan (Asked, as ScanOptionsText says it; empty when
// nothing), and how each answer is remembered (an opaque origin's "Já" never is).
QString ConsentQuestion(const QString& Origin, const QString& Url, bool Opaque,
                        const QString& Asked = {});
// Its title, naming the program.
QString ConsentTitle();

} // namespace vestla
