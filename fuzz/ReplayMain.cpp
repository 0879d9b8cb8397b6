// Replays files through a fuzz target without libFuzzer: every file named, and every file below every
// folder named, is handed to LLVMFuzzerTestOneInput once. The normal build links the targets with this, so
// the test run proves that no corpus input (each crash ever found among them) crashes again.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    // The targets send standard output to /dev/null (the loaders print every refused chunk): the count at
    // the end goes to the output the program started with.
    const int output = ::dup(STDOUT_FILENO);
    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File given(juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]));
        if (given.isDirectory())
            inputs.addArray(given.findChildFiles(juce::File::findFiles, true));
        else if (given.existsAsFile())
            inputs.add(given);
        else
        {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    inputs.sort();
    if (inputs.isEmpty())
    {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    for (const auto& file : inputs)
    {
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData(bytes))
        {
            std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 2;
        }
        (void)LLVMFuzzerTestOneInput(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
    }
    if (output >= 0)
        ::dprintf(output, "replayed %d inputs\n", inputs.size());
    return 0;
}
