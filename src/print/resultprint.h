#pragma once
// The printout of a recognised result: one page with a title, a rule and the record with its
// card image, from the image view and its window's result form.
#include "print/printrecord.h"

#include <QString>

class CVostrelView;
class QPagedPaintDevice;
class QPrinter;

/// What the page shows, taken from the document and the form.
struct ResultPageData {
    bool hasImage = false; ///< a document without an image prints a blank page
    QString name, sex, nation;
    int birthYear = 0, birthMonth = 0, birthDay = 0;
    QString address, number;
    QString imagePath;                   ///< the document's path name
    int imageWidth = 0, imageHeight = 0; ///< the display copy's size
};

/// Takes the form's controls into its members (a failed check shows its usual message and
/// printing goes on) and collects the page's data. The form is the one in the view's own
/// window.
ResultPageData CollectResultPage(CVostrelView* view);

/// Draws the page on a printing context: title, rule, then the record through `entry` (none
/// when null). Draws nothing when the data has no image.
void DrawResultPage(CDC& dc, PrintRecordFn entry, const ResultPageData& data);

/// Prints the page onto a printer or PDF writer without a dialog. False when the printing
/// library is missing or the device could not be opened.
bool RenderResultPrintout(QPagedPaintDevice& device, CVostrelView* view);

/// Print (with the print dialog) or print preview, on the application's shared printer.
void PrintResult(CVostrelView* view, bool preview);
/// Direct print: the shared printer as it is set, no dialog.
void PrintResultDirect(CVostrelView* view);

/// The same on a given printer.
enum class ResultPrintMode { Dialog, Direct, Preview };
void PrintResult(CVostrelView* view, ResultPrintMode mode, QPrinter& printer);
