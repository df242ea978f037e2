/*
 * Builds an empty person database in a side file next to the target and gives it the target name
 * as the last step. The table is described column by column, appended, then indexed, and both
 * table and database are closed before the file is placed. A failure while building or placing
 * removes the side file and reports a reason through `error` when one is given.
 */
#include "card/persondb.h"

#include "platform/dao.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

bool CreatePersonDatabase(const std::string& path, std::string* error)
{
    struct stat st;
    // An early answer for the usual case; the link below still refuses a file that appears in the
    // meantime.
    if (::stat(path.c_str(), &st) == 0) {
        if (error)
            *error = "already exists: " + path;
        return false;
    }
    // Built under a side name and renamed, so a crash never leaves a half-made database.
    const std::string building = path + ".building";
    ::unlink(building.c_str());
    try {
        CDaoDatabase db;
        db.Create(building);
        CDaoTableDef def(&db);
        def.Create(kPersonTable);
        // Text columns carry a capacity in bytes; the other types pass 0.
        def.CreateField({kFieldSerial, DaoFieldType::Counter, 0, true});
        def.CreateField({kFieldName, DaoFieldType::Text, kNameCapacity, false});
        def.CreateField({kFieldSex, DaoFieldType::Bool, 0, false});
        def.CreateField({kFieldNation, DaoFieldType::Text, kNationCapacity, false});
        def.CreateField({kFieldBirth, DaoFieldType::Date, 0, false});
        def.CreateField({kFieldAddress, DaoFieldType::Text, kAddressCapacity, false});
        def.CreateField({kFieldNumber, DaoFieldType::Text, kNumberCapacity, false});
        def.CreateField({kFieldImage, DaoFieldType::Text, kImageCapacity, false});
        def.Append();
        // The searches that must stay quick on a large table: by number, by name, by birth date.
        def.CreateIndex("PersonInfor_编号", kFieldNumber);
        def.CreateIndex("PersonInfor_姓名", kFieldName);
        def.CreateIndex("PersonInfor_出生年月", kFieldBirth);
        def.Close();
        db.Close();
    } catch (const CDaoException& e) {
        ::unlink(building.c_str());
        if (error)
            *error = e.what();
        return false;
    }
    // link() fails when `path` exists, whereas rename() would silently replace it, so a database
    // put there since the first test survives.
    if (::link(building.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot place " + path;
        ::unlink(building.c_str());
        return false;
    }
    ::unlink(building.c_str());
    return true;
}
