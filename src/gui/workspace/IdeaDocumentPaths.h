#pragma once

#include "interfaces/IdeaInfo.h"

#include <functional>
#include <string>

/** Where a listed idea's document lies, and whether an open document lies where the idea screen can show it.
    Every idea has its own folder under the ideas root, named by its UUID, holding "<uuid>.nr". */
class IdeaDocumentPaths
{
public:
    /** A record's document name comes from the library, which the web service can change: only the plain
        "<uuid>.nr" of the record's own 32-digit UUID (lower-case hex) is accepted, so that the path stays inside
        its idea's folder under the ideas root. */
    static bool IsPlainDocumentName(const nr::IdeaInfo& info);

    /** The document path of a listed idea: ideas root / UUID / file name. */
    static std::string DocumentPathOf(const nr::IdeaInfo& info, const std::string& ideasRoot);

    /** Whether the document lies directly in the folder of the idea its file is named after; folderOf gives
        that folder for the name (without extension). An empty path lies nowhere. */
    static bool LiesInItsFolder(const std::string& documentPath,
                                const std::function<std::string(const std::string& name)>& folderOf);
};
