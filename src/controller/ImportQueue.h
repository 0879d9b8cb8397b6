#pragma once

#include "engine/formats/AudioFileReport.h"
#include "foundation/basics/BackgroundJobs.h"
#include "interfaces/NRTypes.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace nr
{

class IEngine;

/** An import on its way: made on the message thread, filled by its job (until done), placed on the message
    thread in the order the imports were asked for. */
struct PendingImport
{
    juce::Uuid idea;
    int track = 0;
    std::int64_t time = 0;
    juce::File source;
    juce::File destination;
    std::shared_ptr<BackgroundJob> job;
    Result converted = kResult_Error;
    AudioFileReport report; // what reading the source found
    bool notAFile = false;  // the source was no regular file (a pipe, a device): nothing of it was read
    bool cancelled = false; // the user stopped it (message thread): nothing of it is placed
    /** The idea's hold while the job may write its files (IdeaLocks); let go of as the job's work ends. */
    std::shared_ptr<const void> writing;
    std::atomic<bool> done{false};
};

/** The imports and conversions of one controller. An import copies or converts a file into the idea's audio
    folder and makes its peak file in an "ImportAudioFile" job; it is placed on the message thread in the order
    the imports were asked for. A take's conversion runs as a "Transcode" job. The queue reserves the files they
    are making (a file appears only when complete), knows the takes under conversion, and keeps the wait screen
    up while any runs (an import's only once it has run for a moment). The user can stop them all from the wait
    screen; only regular files are imported (a pipe with no writer would hold the job in its open for good).

    Threads: the message thread, apart from the jobs' work. */
class ImportQueue : private juce::Timer
{
public:
    /** What the queue asks of its owner. */
    struct Hooks
    {
        /** Message thread: places a finished import on its idea, or drops it and tells the user why. */
        std::function<void(PendingImport&)> place;
        /** Message thread: the wait screen shows, and hides again after the last import or conversion. */
        std::function<void()> showWait;
        std::function<void()> hideWait;
        /** Any thread: runs call on the message thread, and not at all once the owner is gone. */
        std::function<void(std::function<void()>)> post;
    };

    ImportQueue(BackgroundJobs& jobs, Hooks hooks);
    ~ImportQueue() override;

    ImportQueue(const ImportQueue&) = delete;
    ImportQueue& operator=(const ImportQueue&) = delete;

    /** A new file in folder named after source's base name with the recording extension, made unique with a
        number in brackets, and kept from every other conversion until the one it is for has ended. */
    juce::File ReserveConvertedFileName(const juce::File& folder, const juce::File& source);
    /** The files promised to the imports and conversions still running (full paths). */
    const std::set<juce::String>& GetReservedFiles() const { return reservedFiles; }
    /** The takes under conversion (full paths). */
    const std::set<juce::String>& GetTakesConverting() const { return takesConverting; }

    /** True when file is a regular file or a link to one: what an import may read. A pipe, a device or a
        socket is not (opening a pipe that nobody writes to never returns), nor is a folder. */
    static bool IsRegularFile(const juce::File& file);
    /** Deletes what an import made of file: the file, its peak file and its import journal. */
    static void DeleteImported(const juce::File& file);

    /** Copies or converts source into folder, and makes its peak file, with engine's formats in a job, to be
        placed on track at time of idea; kResult_State when the jobs are ending. */
    Result StartImport(IEngine& engine, const juce::Uuid& idea, int track, std::int64_t time, const juce::File& source,
                       const juce::File& folder);
    /** Waits up to timeoutMs for the imports under way (the cancelled ones among them, which remove what they
        made as they end) and places what they made; true when none is left. */
    bool Wait(int timeoutMs);
    /** Places the imports whose jobs are done, in the order they were asked for. */
    void CompleteFinished();
    /** Stops the imports started for idea (it closes): nothing of them is placed. */
    void CancelImportsOf(const juce::Uuid& idea);
    /** The user stops every import and conversion under way: their jobs are cancelled, nothing of an import is
        placed, and the wait screen hides at once, even while a job has yet to return from a read; the files
        they were making stay reserved until their jobs end. */
    void CancelAll();
    /** True when the take's conversion was stopped by CancelAll; asked before ConversionFinished. */
    bool WasCancelled(const juce::File& take) const;

    /** A take's conversion into destination: the destination is reserved, the take is under conversion and the
        wait screen shows at once. work runs as a "Transcode" job; done follows it on the message thread with
        its code (and calls ConversionFinished). When no job can start (the jobs are ending), done runs here with
        kResult_Incomplete. */
    void StartConversion(const juce::File& take, const juce::File& destination,
                         std::function<Result(BackgroundJob&)> work, std::function<void(Result)> done);
    /** A take's conversion ended: its take and destination are let go of, and the wait screen hides after the
        last import or conversion. */
    void ConversionFinished(const juce::File& take, const juce::File& destination);

private:
    /** The import job's work; reaches nothing of the open idea. */
    static void RunImport(IEngine& engine, PendingImport& import, BackgroundJob& job);
    /** The wait screen: shown while conversions and imports run (an import's only when it takes longer than a
        moment), hidden when the last one ended. */
    void ConversionStarted(bool showAtOnce);
    void ShowConversionWait();
    void ConversionEnded();
    /** Lets go of the reservations of cancelled imports whose jobs have returned. */
    void ReleaseCancelledImports();
    /** Shows the wait screen once an import has run for a moment. */
    void timerCallback() override;

    BackgroundJobs& jobs;
    const Hooks hooks;
    // Takes under conversion, files promised to a conversion, the imports in the order asked for, and the wait
    // screen they share.
    std::set<juce::String> takesConverting;
    std::set<juce::String> reservedFiles;
    std::deque<std::shared_ptr<PendingImport>> importsInFlight;
    // Cancelled imports whose jobs have not returned yet: their destinations stay reserved until they do.
    std::vector<std::shared_ptr<PendingImport>> cancelledImports;
    // The take conversions running, by take: their jobs, and whether the user stopped them.
    struct Conversion
    {
        std::shared_ptr<BackgroundJob> job;
        bool cancelled = false;
    };
    std::map<juce::String, Conversion> conversions;
    int conversionsRunning = 0; // imports and conversions under way that the user has not stopped
    bool conversionWaitShown = false;
};

} // namespace nr
