/*
 * Answers two questions from the person table without changing it: which row holds a given
 * identity number, and whether a row names a given image. The functions ending in `In` do the work
 * on a database path; their namesakes take the path from the program layout and pass it on. A
 * number look-up is empty both on failure and when nothing matches, so `error` is what separates
 * the two.
 */
#include "card/personlookup.h"

#include "card/persondb.h"
#include "card/personcard.h"
#include "card/dberror.h"
#include "platform/dao.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"

#include <QFile>

#include <vector>


std::optional<StoredPerson> FindStoredNumberIn(const std::string& dbPath, const std::string& numberGb18030,
                                               DbResult* error)
{
    // Cleared at the start, so an empty result with no error means no match or an empty number.
    if (error)
        *error = {};
    const std::string number = TrimmedText(numberGb18030);
    if (number.empty())
        return std::nullopt;
    StoredPerson found;
    try {
        CDaoDatabase db;
        db.Open(dbPath, false, true); // a look-up never writes, nor waits for a writer
        // Text compares without regard to case here, so "x" and "X" find each other.
        CDaoRecordset rs(&db);
        rs.Open(dbOpenSnapshot,
                CDaoSelect{kPersonTable, {CDaoCondition::Equal(kFieldNumber, COleVariant::Text(gb::ToUnicode(number)))}});
        for (; !rs.IsEOF(); rs.MoveNext()) {
            const int64_t serial = rs.GetFieldValue(kFieldSerial).lVal();
            // The lowest serial wins whatever order the rows arrive in: serials 12, 7, 30 leave 7
            // with its name and image, and a count of 3. The count test lets the first row in,
            // since a serial of 1 is not below the initial 0.
            if (found.count == 0 || serial < found.serial) {
                found.serial = serial;
                const COleVariant name = rs.GetFieldValue(kFieldName);
                const COleVariant image = rs.GetFieldValue(kFieldImage);
                // The name goes to GB18030, but the image name to the file system's encoding,
                // which IsImageStoredIn turns back with decodeName. A value that is not text, such
                // as Null, becomes empty.
                found.name = name.vt() == VarType::Text ? gb::FromUnicode(name.strVal()) : std::string();
                found.imageFile =
                    image.vt() == VarType::Text ? QFile::encodeName(image.strVal()).toStdString() : std::string();
            }
            ++found.count;
        }
        rs.Close();
        db.Close();
    } catch (const CDaoException& e) {
        const DbResult failure = DbFailure(e, "find by number");
        if (error)
            *error = failure;
        return std::nullopt;
    }
    if (found.count == 0)
        return std::nullopt;
    return found;
}

std::optional<bool> IsImageStoredIn(const std::string& dbPath, const std::string& imageFile, DbResult* error)
{
    if (error)
        *error = {};
    try {
        CDaoDatabase db;
        db.Open(dbPath, false, true); // a look-up never writes, nor waits for a writer
        CDaoRecordset rs(&db);
        rs.Open(dbOpenSnapshot,
                CDaoSelect{kPersonTable, {CDaoCondition::Equal(kFieldImage, COleVariant::Text(QFile::decodeName(imageFile.c_str())))}});
        const bool stored = !rs.IsEOF();
        rs.Close();
        db.Close();
        return stored;
    } catch (const CDaoException& e) {
        const DbResult failure = DbFailure(e, "image stored");
        if (error)
            *error = failure;
        return std::nullopt;
    }
}

namespace {
// An empty string means no program folder was found, with the reason in `error`; on success
// `error` is left for the look-up to clear.
std::string programDatabase(DbResult* error)
{
    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (!layout) {
        if (error)
            *error = {DbError::Other, "program folder not found"};
        return {};
    }
    return layout->DatabaseFile();
}
} // namespace

std::optional<bool> IsImageStored(const std::string& imageFile, DbResult* error)
{
    const std::string db = programDatabase(error);
    if (db.empty())
        return std::nullopt;
    return IsImageStoredIn(db, imageFile, error);
}

std::optional<StoredPerson> FindStoredNumber(const std::string& numberGb18030, DbResult* error)
{
    const std::string db = programDatabase(error);
    if (db.empty())
        return std::nullopt;
    return FindStoredNumberIn(db, numberGb18030, error);
}
