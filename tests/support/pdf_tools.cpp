/*
 * Runs the poppler command-line tools pdfinfo and pdfimages through QProcess and turns their text
 * output into plain values. Every helper goes through RunTool, then picks fields from the captured
 * standard output by line, regular expression or column position. Lines that do not match are
 * skipped, so a failed run yields empty results rather than an error.
 */
#include "pdf_tools.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

namespace vestla::test {

TToolRun RunTool(const QString& Program, const QStringList& Arguments) {
    QProcess Process;
    Process.start(Program, Arguments);
    TToolRun Run;
    // Waits up to 120 seconds; a program that cannot start also lands here, leaving ExitCode at -1
    // and no output.
    if (!Process.waitForFinished(120000)) {
        Run.Errors = Program + QStringLiteral(" did not finish: ") + Process.errorString();
        return Run;
    }
    // A crash gives -1 instead of an exit code.
    Run.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    Run.Output = QString::fromUtf8(Process.readAllStandardOutput());
    Run.Errors = QString::fromUtf8(Process.readAllStandardError());
    return Run;
}

std::map<QString, QString> PdfInfo(const QString& Path) {
    std::map<QString, QString> Fields;
    const TToolRun Run =
        RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), Path});
    for (const QString& Line : Run.Output.split(QLatin1Char('\n'))) {
        const qsizetype Colon = Line.indexOf(QLatin1Char(':'));
        // Split at the first colon, so values that contain colons keep them; lines without one are
        // skipped, and a repeated field keeps its last value.
        if (Colon > 0)
            Fields[Line.left(Colon)] = Line.mid(Colon + 1).trimmed();
    }
    return Fields;
}

std::vector<QSizeF> PdfPageSizes(const QString& Path, int Pages) {
    const TToolRun Run =
        RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                            QStringLiteral("-l"), QString::number(Pages), Path});
    static const QRegularExpression SizeLine(
        QStringLiteral(R"(^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)"),
        QRegularExpression::MultilineOption);
    std::vector<QSizeF> Sizes;
    for (auto Match = SizeLine.globalMatch(Run.Output); Match.hasNext();) {
        const QRegularExpressionMatch Found = Match.next();
        Sizes.emplace_back(Found.captured(1).toDouble(), Found.captured(2).toDouble());
    }
    return Sizes;
}

std::vector<int> PdfPageRotations(const QString& Path, int Pages) {
    const TToolRun Run =
        RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                            QStringLiteral("-l"), QString::number(Pages), Path});
    static const QRegularExpression RotationLine(QStringLiteral(R"(^Page\s+\d+ rot:\s+(\d+))"),
                                                 QRegularExpression::MultilineOption);
    std::vector<int> Rotations;
    for (auto Match = RotationLine.globalMatch(Run.Output); Match.hasNext();)
        Rotations.push_back(Match.next().captured(1).toInt());
    return Rotations;
}

std::vector<TListedImage> PdfImages(const QString& Path) {
    const TToolRun Run = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), Path});
    std::vector<TListedImage> Images;
    // Two header lines, then: page num type width height color comp bpc enc ...
    const QStringList Lines = Run.Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Index 2 skips the two header lines, and rows with fewer than nine columns are dropped;
    // columns 0, 3, 4, 5, 6, 7 and 8 give page, width, height, colour, components, bits and
    // encoding.
    for (qsizetype Index = 2; Index < Lines.size(); ++Index) {
        const QStringList Columns = Lines[Index].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (Columns.size() < 9)
            continue;
        Images.push_back({Columns[0].toInt(), Columns[3].toInt(), Columns[4].toInt(), Columns[5],
                          Columns[6].toInt(), Columns[7].toInt(), Columns[8]});
    }
    return Images;
}

std::vector<QImage> DecodedPdfImages(const QString& Path, const QString& WorkFolder) {
    QDir Folder(WorkFolder);
    Folder.mkpath(QStringLiteral("."));
    // With no format option pdfimages writes img-NNN files whose zero-padded numbers make name
    // order equal extraction order; any img-* file already in WorkFolder is loaded as well.
    RunTool(QStringLiteral("pdfimages"), {Path, Folder.filePath(QStringLiteral("img"))});
    std::vector<QImage> Images;
    for (const QString& Name : Folder.entryList({QStringLiteral("img-*")}, QDir::Files, QDir::Name))
        Images.emplace_back(Folder.filePath(Name));
    return Images;
}

} // namespace vestla::test
