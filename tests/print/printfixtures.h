#pragma once
// What the printing tests share: a program folder of their own with the run-time libraries
// and an archive, small card pictures made on the spot, and reading PDF output back.
#include "tempprogramfolder.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

/// A temporary program folder holding links to the built printing library, image readers and
/// block library, and an empty archive folder "ID".
class PrintProgramFolder : public TempProgramFolder {
public:
    PrintProgramFolder();
    QString archiveFolder() const { return QString::fromStdString(archive()); }
};

/// Writes a card-shaped picture (width × height) filled with `color`, with a black band across
/// its top tenth, as BMP, JPEG or TIFF by the file's ending. Returns false on failure.
bool WriteCardPicture(const QString& path, int width, int height, const QColor& color);

/// A word pdftotext found, with its box in points.
struct PdfWord {
    QString text;
    QRectF box;
};
struct PdfPage {
    double width = 0, height = 0; ///< points
    std::vector<PdfWord> words;
    QString text() const; ///< the words joined by spaces, in reading order
    /// The first word holding `part`; null when none.
    const PdfWord* find(const QString& part) const;
};

/// The pages of a PDF file with their words and places; empty when it cannot be read.
std::vector<PdfPage> ReadPdf(const QString& pdfPath);
/// Renders a page of a PDF file to a PNG at `dpi` and returns the PNG's path (empty on failure).
QString RenderPdfPage(const QString& pdfPath, int page, int dpi, const QString& outBase);
