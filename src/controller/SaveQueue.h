#pragma once

#include "foundation/basics/BackgroundJobs.h"
#include "model/NRDocument.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nr
{

/** A save on its way to the disk. Made and completed on the message thread; between the two only the write
    job touches it (written and modificationTime, then done). */
struct PendingSave
{
    juce::Uuid uuid;
    juce::File file;
    bool modified = false; // the idea had changes (a modified save updates the library and the upload list)
    bool inFolder = false; // the document lies in its idea folder
    bool write = false;    // a snapshot was taken and is written
    NRDocument::Snapshot snapshot;
    std::string rowJson;              // the library row's JSON ("ModificationTimeMs" becomes the written file's time)
    std::vector<juce::File> journals; // of the takes the document names: removed once it is written
    /** The idea's hold while its write may still touch its files (IdeaLocks); let go of as the write ends. */
    std::shared_ptr<const void> writing;
    /** Message thread, last: whether the document is on the disk (false also for a save that wrote nothing). */
    std::function<void(bool)> after;
    juce::Result written = juce::Result::ok();
    std::int64_t modificationTime = 0;
    std::atomic<bool> done{false};
};

/** The document writes of one controller. A save is gathered on the message thread (Add), written by a job
    (one thread, so the writes of one file land in the order of its saves) and completed back on the message
    thread, in the order the saves were made, whatever order their writes ended in.

    Threads: Add, Wait and CompleteFinished run on the message thread; onWritten and postCompletion on the
    write job's thread. */
class SaveQueue
{
public:
    /** The write job's part after a document is on the disk (library row, pending upload). */
    using Written = std::function<void(PendingSave&)>;
    /** The message thread's part of a finished save, before its after (the idea learns the outcome). */
    using Completed = std::function<void(PendingSave&)>;
    /** Called by the write job when a write ended: should have CompleteFinished run on the message thread. */
    using PostCompletion = std::function<void()>;

    SaveQueue(Written onWritten, Completed onCompleted, PostCompletion postCompletion);
    ~SaveQueue();

    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    /** Message thread: queues save's write (a save that writes nothing completes once those before it did).
        Once the queue is going the write runs on the calling thread rather than not at all. */
    void Add(std::shared_ptr<PendingSave> save);
    /** Message thread: waits up to timeoutMs for the writes under way and completes what follows them; true
        when no save is left. */
    bool Wait(int timeoutMs);
    /** Waits up to timeoutMs until no write is queued or running, without completing them. Any thread but the
        write job's. */
    bool WaitForWrites(int timeoutMs);
    /** Completes the saves whose writes are done, in the order they were made. Message thread. */
    void CompleteFinished();
    /** True from a save's Add to its completion. Any thread. */
    bool IsSaving() const { return inProgress.load() != 0; }
    /** Message thread: whether a save of idea is between its Add and its completion. */
    bool IsSaving(const juce::Uuid& idea) const;
    /** Message thread: whether a save that writes file is between its Add and its completion. */
    bool IsSaving(const juce::File& file) const;

private:
    /** The write job's part of a save: the file, the journals it makes needless, then onWritten. */
    void Write(PendingSave& save);

    const Written onWritten;
    const Completed onCompleted;
    const PostCompletion postCompletion;
    // The saves made and not yet completed, oldest first (message thread).
    std::deque<std::shared_ptr<PendingSave>> savesInFlight;
    std::atomic<int> inProgress{0};
    // The document writes: one thread, so the writes of one file land in the order of its saves.
    std::unique_ptr<BackgroundJobs> writes;
};

} // namespace nr
