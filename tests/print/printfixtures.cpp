/*
 * Builds the inputs of the printing tests and reads their output back. Card pictures are painted
 * in memory and saved through Qt, except TIFF, which goes row by row through libtiff. Finished PDF
 * files are handed to the command line tools pdftotext and pdftoppm, which must be installed.
 * Their output becomes pages of words with boxes, or a PNG. Failures come back as false, an empty
 * list or an empty string, so a test has to check the result.
 */
#include "printfixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <tiffio.h>

PrintProgramFolder::PrintProgramFolder() {
    linkProgramFiles({"PrintDll.so", "jpgdll32.so", "bmpdll32.so", "tifdll32.so", "libmemblock.so"});
}

namespace {

bool writeTiff(const QString& path, const QImage& image) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // Three packed bytes per pixel match the tags set below: three samples of eight bits each,
    // interleaved in one plane. Changing either side alone would garble the picture.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rgb.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rgb.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    bool ok = true;
    // Stops at the first row that fails, and the file is closed on either path. The const_cast is
    // there because libtiff takes a non-const buffer even for writing.
    for (int y = 0; y < rgb.height() && ok; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uchar*>(rgb.constScanLine(y)), uint32_t(y), 0) >= 0;
    TIFFClose(tif);
    return ok;
}

} // namespace

bool WriteCardPicture(const QString& path, int width, int height, const QColor& color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // The temporary painter ends with this statement, so the image is free to be saved. The height
    // is divided as an integer: 540 gives a band of 54 rows, and a picture under 10 rows gets
    // none.
    QPainter(&image).fillRect(0, 0, width, height / 10, Qt::black);
    // Lower case is used for the comparison only; the file keeps the name it was given. Any ending
    // other than .tif and .bmp is written as JPEG.
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".tif")))
        return writeTiff(path, image);
    if (lower.endsWith(QLatin1String(".bmp")))
        return image.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
    return image.save(path, "JPEG", 95);
}

QString PdfPage::text() const {
    QStringList parts;
    for (const PdfWord& w : words)
        parts << w.text;
    return parts.join(QLatin1Char(' '));
}

// The pointer leads into the words vector, so it is valid only while the page lives and its words
// are unchanged.
const PdfWord* PdfPage::find(const QString& part) const {
    for (const PdfWord& w : words)
        if (w.text.contains(part))
            return &w;
    return nullptr;
}

std::vector<PdfPage> ReadPdf(const QString& pdfPath) {
    // -bbox writes an XHTML page per PDF page with every word and its box.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                                          QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")});
    // waitForFinished also returns false when the program could not be started, so a missing
    // pdftotext looks the same as an unreadable PDF.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    std::vector<PdfPage> pages;
    QXmlStreamReader xml(p.readAllStandardOutput());
    // atEnd also becomes true on an XML error, so malformed output ends the loop and the pages
    // read so far are returned.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            PdfPage page;
            page.width = a.value(QLatin1String("width")).toDouble();
            page.height = a.value(QLatin1String("height")).toDouble();
            // Words follow their page element in the output, so each one is added to the page
            // pushed last.
            pages.push_back(page);
        } else if (xml.name() == QLatin1String("word") && !pages.empty()) {
            // The corners are taken before readElementText, which moves the reader on to the
            // word's end tag.
            const double x0 = a.value(QLatin1String("xMin")).toDouble();
            const double y0 = a.value(QLatin1String("yMin")).toDouble();
            const double x1 = a.value(QLatin1String("xMax")).toDouble();
            const double y1 = a.value(QLatin1String("yMax")).toDouble();
            pages.back().words.push_back(
                {xml.readElementText(), QRectF(QPointF(x0, y0), QPointF(x1, y1))});
        }
    }
    return pages;
}

QString RenderPdfPage(const QString& pdfPath, int page, int dpi, const QString& outBase) {
    QProcess p;
    // First and last page are the same, and -singlefile keeps pdftoppm from adding a page number,
    // so the result is exactly outBase plus ".png".
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
             QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
             QString::number(page), QStringLiteral("-singlefile"), pdfPath, outBase});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QString png = outBase + QStringLiteral(".png");
    return QFile::exists(png) ? png : QString();
}
