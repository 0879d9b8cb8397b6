/*
 * Checks and builds the paths of idea documents. The functions work only on the strings and the
 * folder function they are given.
 */
#include "gui/workspace/IdeaDocumentPaths.h"

#include "foundation/basics/JuceText.h"

#include <juce_core/juce_core.h>

bool IdeaDocumentPaths::IsPlainDocumentName(const nr::IdeaInfo& info)
{
    if (info.uuid.size() != 32)
        return false;
    for (char c : info.uuid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return info.filename == info.uuid + ".nr";
}

// Checks nothing itself, so IsPlainDocumentName must have accepted the record first: getChildFile
// would follow ".." or an absolute name out of the root.
std::string IdeaDocumentPaths::DocumentPathOf(const nr::IdeaInfo& info, const std::string& ideasRoot)
{
    const juce::File root(nr::ToJuceString(ideasRoot));
    return root.getChildFile(juce::String(info.uuid))
        .getChildFile(juce::String(info.filename))
        .getFullPathName()
        .toStdString();
}

bool IdeaDocumentPaths::LiesInItsFolder(const std::string& documentPath,
                                        const std::function<std::string(const std::string& name)>& folderOf)
{
    if (documentPath.empty())
        return false;
    const juce::File document(nr::ToJuceString(documentPath));
    // For "/ideas/ab/ab.nr" the name is "ab", and the document passes if folderOf("ab") gives
    // "/ideas/ab".
    const std::string folder = folderOf(document.getFileNameWithoutExtension().toStdString());
    return document.getParentDirectory() == nr::ToJuceFile(folder);
}
