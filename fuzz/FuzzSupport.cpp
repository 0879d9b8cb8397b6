#include "FuzzSupport.h"

#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace nr::fuzz
{
namespace
{

struct Home
{
    Home()
    {
        // In memory where the system has a RAM folder: the loaders that need files write one per input.
        char pattern[] = "/dev/shm/norvane-fuzz-XXXXXX";
        if (!juce::File("/dev/shm").isDirectory())
            std::memcpy(pattern, "/tmp/norvane-fuzz-XXXXXX", sizeof "/tmp/norvane-fuzz-XXXXXX");
        const char* made = mkdtemp(pattern);
        folder = juce::File(made != nullptr ? juce::String(made) : juce::String("/tmp/norvane-fuzz"));
        (void)folder.createDirectory();
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        AppConfig::SetCommonDataBase(folder.getChildFile("all-users"));
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // The loaders log every refusal of hostile input: stamping and writing those lines would cost more
        // than most inputs.
        SetLogDiscard(true);
        // The persistence layer prints every refused chunk to standard output: hundreds of lines a second
        // that slow the run and bury libFuzzer's own report (which goes to standard error).
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            (void)::dup2(null, STDOUT_FILENO);
            (void)::close(null);
        }
    }
    ~Home()
    {
        juce.reset();
        (void)folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

} // namespace

juce::File PrivateHome()
{
    static Home home;
    return home.folder;
}

juce::File ScratchFolder()
{
    static const auto scratch = PrivateHome().getChildFile("scratch");
    // Most inputs leave it empty: only a folder with something in it is removed and made again.
    if (scratch.isDirectory() && scratch.getNumberOfChildFiles(juce::File::findFilesAndDirectories) == 0)
        return scratch;
    (void)scratch.deleteRecursively();
    (void)scratch.createDirectory();
    return scratch;
}

bool WriteWhole(const juce::File& file, const void* data, std::size_t size)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0)
    {
        const ssize_t n = ::write(fd, bytes, left);
        if (n <= 0)
            break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && left == 0;
}

} // namespace nr::fuzz
