// Replays files through a fuzz target without libFuzzer: fuzz_replay <target> <files or folders...> hands
// every file named, and every file below every folder named, to the target's LLVMFuzzerTestOneInput once.
// The normal build links every target with this into one program (each target's entry point renamed
// nr_replay_<target>, see fuzz/CMakeLists.txt), so the test run proves that no corpus input (each crash
// ever found among them) crashes again.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#define NR_FUZZ_TARGET(name) extern "C" int nr_replay_##name(const std::uint8_t* data, std::size_t size);
#include "FuzzTargets.inc"
#undef NR_FUZZ_TARGET

namespace
{

using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);

struct FuzzTarget
{
    const char* name;
    FuzzEntry entry;
};

constexpr FuzzTarget kFuzzTargets[] = {
#define NR_FUZZ_TARGET(name) {#name, nr_replay_##name},
#include "FuzzTargets.inc"
#undef NR_FUZZ_TARGET
};

} // namespace

int main(int argc, char** argv)
{
    FuzzEntry entry = nullptr;
    if (argc > 1)
        for (const auto& target : kFuzzTargets)
            if (std::strcmp(target.name, argv[1]) == 0)
                entry = target.entry;
    if (entry == nullptr)
    {
        std::fprintf(stderr, "usage: fuzz_replay <target> <files or folders...>; targets:");
        for (const auto& target : kFuzzTargets)
            std::fprintf(stderr, " %s", target.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The targets send standard output to /dev/null (the loaders print every refused chunk): the count at
    // the end goes to the output the program started with.
    const int output = ::dup(STDOUT_FILENO);
    juce::Array<juce::File> inputs;
    for (int i = 2; i < argc; ++i)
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
        (void)entry(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize());
    }
    if (output >= 0)
        ::dprintf(output, "replayed %d inputs\n", inputs.size());
    return 0;
}
