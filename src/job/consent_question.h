#pragma once

#include <QString>

namespace vestla {

// The question whether the page at Origin may scan and send the document to Url: it names
// both, and says how each answer is remembered (an opaque origin's "Já" never is).
QString ConsentQuestion(const QString& Origin, const QString& Url, bool Opaque);
// Its title, naming the program.
QString ConsentTitle();

} // namespace vestla
