// nr-save-loop <document>: saves the idea document at the given path again and again, alternating the two
// versions of SaveLoopVersions.h, until it is killed. Prints "saving" once the loop has begun. The
// kill-during-save test runs it as a child process and kills it at random points.
#include "SaveLoopVersions.h"

#include "engine/Engine.h"
#include "foundation/basics/ProgramKind.h"
#include "model/NRDocument.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: nr-save-loop <document>\n");
        return 2;
    }
    const juce::File file(juce::String::fromUTF8(argv[1]));
    nr::Engine engine;
    nr::NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
    document.GetProcessorGraph()->SetEngine(&engine);
    document.CreateIdea(file.getFullPathName().toStdString());
    if (!document.loadDocument(file).wasOk())
    {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    std::printf("saving\n");
    std::fflush(stdout);
    for (int version = 1;; version = 1 - version)
    {
        document.GetIdea()->GetAttributes().SetNotes(nr::test::SaveLoopNotes(version));
        document.changed();
        if (document.saveDocument(file).failed())
        {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
    }
}
