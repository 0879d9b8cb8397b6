#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace nr
{

namespace
{

/** The message with the current local time, to the millisecond, before each of its lines
    ("2026-03-01 14:05:09.042 NRController::Startup -- ..."). Line ends at its end are dropped (the writer
    adds one); empty lines inside stay empty. */
juce::String Stamped(const juce::String& message)
{
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::String stamp =
        now.formatted("%Y-%m-%d %H:%M:%S.") + juce::String(now.getMilliseconds()).paddedLeft('0', 3) + " ";
    juce::StringArray lines;
    lines.addLines(message.trimCharactersAtEnd("\r\n"));
    for (auto& line : lines)
        if (line.isNotEmpty())
            line = stamp + line;
    return lines.joinIntoString("\n");
}

/** A log file opened once for appending: every entry goes to the end of the file in one write, so entries
    of another logger on the same file (an earlier one of this process, or another plug-in process) are
    never overwritten. */
class AppendingFileLogger
{
public:
    AppendingFileLogger(const juce::File& file, const juce::String& banner)
    {
        (void)file.getParentDirectory().createDirectory();
        fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // The banner is the first entry, in the framework's file-logger form, so a log shows where each
        // session began.
        juce::String welcome;
        welcome << juce::newLine << "**********************************************************" << juce::newLine
                << banner << juce::newLine << "Log started: " << juce::Time::getCurrentTime().toString(true, true)
                << juce::newLine;
        Write(Stamped(welcome));
    }

    ~AppendingFileLogger()
    {
        if (fd >= 0)
            ::close(fd);
    }

    AppendingFileLogger(const AppendingFileLogger&) = delete;
    AppendingFileLogger& operator=(const AppendingFileLogger&) = delete;

    /** One entry; a file that cannot be written loses it silently. */
    void Write(const juce::String& message)
    {
        if (fd < 0)
            return;
        // The framework's file-logger line ends, for every line of the entry.
        const juce::String entry = message.replace("\n", juce::newLine) + juce::newLine;
        const char* data = entry.toRawUTF8();
        size_t left = entry.getNumBytesAsUTF8();
        while (left > 0)
        {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data += n;
            left -= size_t(n);
        }
    }

private:
    int fd = -1;
};

/** Owns the file logger. JUCE's own messages reach it too: a forwarding logger stays installed as
    JUCE's current logger for the life of the process. Every write, and the whole swap of the file logger
    (closing the old one, opening the new one and writing its banner), happens under one mutex, so a
    logger is never deleted while another thread writes to it and no two loggers write at once. */
class LogSink final : public juce::Logger
{
public:
    LogSink() { juce::Logger::setCurrentLogger(this); }

    ~LogSink() override
    {
        if (juce::Logger::getCurrentLogger() == this)
            juce::Logger::setCurrentLogger(nullptr);
    }

    void logMessage(const juce::String& message) override
    {
        if (discard.load(std::memory_order_relaxed))
            return;
        const juce::String entry = Stamped(message);
        const std::lock_guard<std::mutex> lock(mutex);
        if (fileLogger != nullptr)
            fileLogger->Write(entry);
        else
            std::cerr << entry << '\n';
    }

    /** Without a file, messages go to standard error again. */
    void Replace(const juce::File& file, const juce::String& banner)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        fileLogger.reset();
        if (file != juce::File())
            fileLogger = std::make_unique<AppendingFileLogger>(file, banner);
    }

    bool HasFile()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return fileLogger != nullptr;
    }

    void SetDiscard(bool drop) { discard.store(drop); }

private:
    std::mutex mutex;
    std::unique_ptr<AppendingFileLogger> fileLogger;
    std::atomic<bool> discard{false};
};

// Never destroyed: singletons torn down at exit (in an order nobody controls) may still log.
LogSink& Sink()
{
    static LogSink* const sink = new LogSink();
    return *sink;
}

} // namespace

void dbg_message(const std::ostringstream& stream)
{
    dbg_message(stream.str());
}

// Log lines quote names from documents and the web service: any bytes. The stamping splits the line with
// JUCE's string functions, which trust a malformed sequence's lead byte and read past the end of the
// string (a stored clip name of "\xFD\xFA~" did), so the line is made well-formed first.
void dbg_message(const std::string& text)
{
    Sink().logMessage(nr::ToJuceString(nr::WellFormedUtf8(text)));
}

void SetLogFile(const std::string& path, const std::string& banner)
{
    const juce::File file = path.empty() ? juce::File() : nr::ToJuceFile(path);
    Sink().Replace(file, nr::ToJuceString(banner));
}

bool HasLogFile()
{
    return Sink().HasFile();
}

void SetLogDiscard(bool discard)
{
    Sink().SetDiscard(discard);
}

} // namespace nr
