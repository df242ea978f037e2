#pragma once
// The printout of the rows selected in the query dialog: two records a page, each drawn by the
// printing library, with a title, a rule, a separator between the two and the page number.
#include "card/personcard.h"
#include "printrecord.h"

#include <QString>

#include <string>
#include <vector>

class CDC;
class QPagedPaintDevice;
class QPrinter;
class QWidget;

/// One selected row of the query list, with the texts the list shows.
struct QueryPrintRow {
    PersonCard card;   ///< its birth date is printed as listed, from `birthText` ("1980-5-7")
    QString imageName; ///< the 图像 column: a file name inside the archive folder, may be empty
};

/// Outcome of a print run.
enum class QueryPrintResult {
    Printed,         ///< every page went to the printer
    NothingSelected, ///< no rows; the operator was told
    Cancelled,       ///< the print dialog was not confirmed; nothing printed
    Failed, ///< the printing library is missing, or the job or a page failed and was aborted
};

/// The card image path handed to the printing library (GB18030): the archive folder "ID" under
/// `programFolder` joined with `imageName`. Empty when the name is empty, is not a plain file
/// name (a folder separator, "." or ".."), the program folder is unknown, or the path would
/// not fit the 127-byte path buffers.
std::string QueryCardImagePath(const std::string& programFolder, const QString& imageName);

/// Pages needed for `rows` records: two a page, rounded up.
int QueryPageCount(int rows);

/// Runs the whole job on `dc`: StartDoc with `docName`, every page, EndDoc; aborts the job
/// when any job or page step fails. Each record is drawn by `entry`; `programFolder` locates
/// the archive. Returns the number of pages finished, or -1 when the job was aborted.
int PrintQueryJob(CDC& dc, PrintRecordFn entry, const std::vector<QueryPrintRow>& rows,
                  const std::string& programFolder, const char* docName = "Tessivar");

/// Prints `rows` onto a printer or PDF writer without asking anything (tests, batch use),
/// through the printing library, with the card images under the running program's folder.
/// Returns the pages printed, or -1 (also when the printing library is missing).
int RenderQueryPrintout(QPagedPaintDevice& device, const std::vector<QueryPrintRow>& rows);

/// The query dialog's print button: says "请在列表框中选中打印项后再打印！" when `rows` is
/// empty, shows the print dialog on `printer` (the application's shared printer) with pages
/// 1 to the page count, and prints every page whatever range was chosen. A missing printing
/// library or a failed job is told to the operator.
QueryPrintResult PrintSelectedRecords(const std::vector<QueryPrintRow>& rows, QPrinter& printer,
                                      QWidget* parent);
