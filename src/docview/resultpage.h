#pragma once
// The recognised result's printout as a document window gives it: the card image of the
// view's document with the fields of the form beside it.
#include "print/resultprint.h"

class CVostrelView;
class QPagedPaintDevice;
class QPrinter;

/// Takes the form's controls into its members (a failed check shows its usual message and
/// printing goes on) and collects the page's data. The form is the one in the view's own
/// window.
ResultPageData CollectResultPage(CVostrelView* view);

/// Prints the view's page onto a printer or PDF writer without a dialog. False when the
/// printing library is missing or the device could not be opened.
bool RenderResultPrintout(QPagedPaintDevice& device, CVostrelView* view);

/// Prints the view's page on `printer`, the job named after the document.
void PrintResult(CVostrelView* view, ResultPrintMode mode, QPrinter& printer);
