/*
 * Builds a ProgramLayout from the executable's folder: the lookup that checks the name and length
 * comes first, and the unchecked one, whose folder may be empty, is the fallback.
 */
#include "platform/programlayout.h"

#include "platform/progfolder.h"

std::optional<ProgramLayout> ProgramLayout::OfProgram()
{
    char folder[kPathBufferSize];
    if (!GetProgramFolder(folder, kModuleName))
        return std::nullopt;
    return ProgramLayout(folder);
}

ProgramLayout ProgramLayout::OfRunningExecutable() { return ProgramLayout(ProgramFolder()); }

ProgramLayout ProgramLayout::OfProgramOrExecutable()
{
    if (std::optional<ProgramLayout> program = OfProgram())
        return *program;
    return OfRunningExecutable();
}
