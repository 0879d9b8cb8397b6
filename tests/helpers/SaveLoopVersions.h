#pragma once

#include <string>

namespace nr::test
{

/** The notes of the two idea versions the save loop alternates between: they make up most of the document,
    so a kill lands inside the writing of one, and differ in length and letter, so a mix of both shows. */
inline std::string SaveLoopNotes(int version)
{
    return std::string(version == 0 ? 50000 : 80000, version == 0 ? 'a' : 'b');
}

} // namespace nr::test
