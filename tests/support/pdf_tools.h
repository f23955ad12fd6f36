#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

// Independent PDF readers (qpdf, poppler-utils) run on the files the writer makes.
namespace vestla::test {

struct TToolRun {
    int ExitCode = -1;
    QString Output;
    QString Errors;
};

TToolRun RunTool(const QString& Program, const QStringList& Arguments);

// `pdfinfo` fields ("Title", "Creator", "Pages", ...), UTF-8.
std::map<QString, QString> PdfInfo(const QString& Path);

// Page sizes in points, from `pdfinfo -f 1 -l N`.
std::vector<QSizeF> PdfPageSizes(const QString& Path, int Pages);

// Each page's rotation in degrees clockwise (its /Rotate), from `pdfinfo -f 1 -l N`.
std::vector<int> PdfPageRotations(const QString& Path, int Pages);

// One row of `pdfimages -list`.
struct TListedImage {
    int Page = 0;
    int Width = 0;
    int Height = 0;
    QString Colour; // gray, rgb, ...
    int Components = 0;
    int BitsPerComponent = 0;
    QString Encoding; // jpeg, ccitt, ...
};
std::vector<TListedImage> PdfImages(const QString& Path);

// Every image of the file as poppler decodes it (PBM, PGM or PPM), in page order.
std::vector<QImage> DecodedPdfImages(const QString& Path, const QString& WorkFolder);

} // namespace vestla::test
