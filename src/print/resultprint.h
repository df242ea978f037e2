#pragma once
// The printout of a recognised result: one page with a title, a rule and the record with its
// card image. The page's data comes from whoever prints it, asked each time the page is drawn.
#include "card/personcard.h"
#include "printrecord.h"

#include <QString>

#include <functional>

class QPagedPaintDevice;
class QPrinter;
class QWidget;

/// What the page shows: the form's card beside the document's image.
struct ResultPageData {
    bool hasImage = false; ///< a document without an image prints a blank page
    PersonCard card;       ///< its birth date is printed from the numbers
    QString imagePath;                   ///< the document's path name
    int imageWidth = 0, imageHeight = 0; ///< the display copy's size
};

/// Gives the page's data as it is at the moment the page is drawn.
using ResultPageSource = std::function<ResultPageData()>;

/// Draws the page on a printing context: title, rule, then the record through `entry` (none
/// when null). Draws nothing when the data has no image.
void DrawResultPage(CDC& dc, PrintRecordFn entry, const ResultPageData& data);

/// Prints the page onto a printer or PDF writer without a dialog. False when the printing
/// library is missing or the device could not be opened.
bool RenderResultPage(QPagedPaintDevice& device, const ResultPageSource& page);

/// Print with the print dialog, print at once, or print preview, on `printer`; the job is
/// named `docName` (up to 31 characters), dialogs belong to `parent`. Failures are told to
/// the operator.
enum class ResultPrintMode { Dialog, Direct, Preview };
void PrintResultPage(const ResultPageSource& page, const QString& docName, ResultPrintMode mode,
                     QPrinter& printer, QWidget* parent);
