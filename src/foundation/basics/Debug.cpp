#include "foundation/basics/Debug.h"

#include <iostream>
#include <memory>
#include <mutex>

namespace nr
{

namespace
{

/** Owns the file logger. JUCE's own messages reach it too: a forwarding logger stays installed as
    JUCE's current logger for the life of the process, and every write and every swap of the file
    logger happens under one mutex, so a logger is never deleted while another thread writes to it. */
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
        const std::lock_guard<std::mutex> lock(mutex);
        if (fileLogger != nullptr)
            fileLogger->logMessage(message);
        else
            std::cerr << message << '\n';
    }

    void Replace(std::unique_ptr<juce::FileLogger> next)
    {
        std::unique_ptr<juce::FileLogger> previous;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            previous = std::move(fileLogger);
            fileLogger = std::move(next);
        }
        // The old logger is closed outside the lock; nobody can reach it any more.
    }

    bool HasFile()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return fileLogger != nullptr;
    }

private:
    std::mutex mutex;
    std::unique_ptr<juce::FileLogger> fileLogger;
};

// Never destroyed: singletons torn down at exit (in an order nobody controls) may still log.
LogSink& Sink()
{
    static LogSink* const sink = new LogSink();
    return *sink;
}

} // namespace

void dbg_message(const std::ostringstream& stream) { dbg_message(stream.str()); }

void dbg_message(const std::string& text) { Sink().logMessage(juce::String::fromUTF8(text.c_str())); }

void SetLogFile(const std::string& path, const std::string& banner)
{
    std::unique_ptr<juce::FileLogger> next;
    if (!path.empty())
    {
        const juce::File file(juce::String::fromUTF8(path.c_str()));
        file.getParentDirectory().createDirectory();
        // A negative size limit keeps an existing log whole and writes on after it.
        next = std::make_unique<juce::FileLogger>(file, juce::String::fromUTF8(banner.c_str()), -1);
    }
    Sink().Replace(std::move(next));
}

bool HasLogFile() { return Sink().HasFile(); }

} // namespace nr
