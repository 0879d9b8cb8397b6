// A whole idea document as read from disk: the 'docu' tree found through the table of contents, with the
// real processor graph behind it. A document that loads is saved again.
#include "FuzzSupport.h"

#include "model/NRDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto folder = nr::fuzz::ScratchFolder();
    const auto file = folder.getChildFile("00000000000000000000000000000000.nr");
    if (!nr::fuzz::WriteWhole(file, data, size))
        return 0;
    nr::NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
    document.CreateIdea(file.getFullPathName().toStdString());
    if (document.loadDocument(file).wasOk())
    {
        document.changed();
        (void)document.saveDocument(folder.getChildFile("again.nr"));
    }
    return 0;
}
