#include "SaveQueue.h"

#include "controller/IdeaLocks.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace nr
{

SaveQueue::SaveQueue(Written written, Completed completed, PostCompletion post)
    : onWritten(std::move(written)), onCompleted(std::move(completed)), postCompletion(std::move(post)),
      writes(std::make_unique<BackgroundJobs>("NRController writes", 1))
{
}

SaveQueue::~SaveQueue() = default;

void SaveQueue::Add(std::shared_ptr<PendingSave> save)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    inProgress.fetch_add(1);
    savesInFlight.push_back(save);
    if (!save->write)
    {
        save->writing.reset();
        save->done = true;
        CompleteFinished();
        return;
    }
    // Until the write ends, whoever has the idea open meanwhile, no controller of this process or other process
    // opens the idea anew: it would read the old document and remove this write's files as left over.
    save->writing = IdeaLocks::HoldWhileWriting(save->uuid);
    const auto job = writes->Start("SaveModel", this,
                                   [this, save](BackgroundJob&)
                                   {
                                       Write(*save);
                                       if (postCompletion)
                                           postCompletion();
                                   });
    if (job == nullptr)
    {
        // The owner is going: the write runs here rather than not at all.
        Write(*save);
        CompleteFinished();
    }
}

bool SaveQueue::Wait(int timeoutMs)
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    const bool done = savesInFlight.empty() || writes->WaitUntilIdle(timeoutMs);
    CompleteFinished();
    return done && savesInFlight.empty();
}

bool SaveQueue::IsSaving(const juce::Uuid& idea) const
{
    JUCE_ASSERT_MESSAGE_THREAD;
    return std::any_of(savesInFlight.begin(), savesInFlight.end(),
                       [&idea](const std::shared_ptr<PendingSave>& save) { return save->uuid == idea; });
}

bool SaveQueue::IsSaving(const juce::File& file) const
{
    JUCE_ASSERT_MESSAGE_THREAD;
    return std::any_of(savesInFlight.begin(), savesInFlight.end(),
                       [&file](const std::shared_ptr<PendingSave>& save) { return save->file == file; });
}

bool SaveQueue::WaitForWrites(int timeoutMs)
{
    return writes->WaitUntilIdle(timeoutMs);
}

void SaveQueue::Write(PendingSave& save)
{
    save.written = NRDocument::WriteSnapshot(save.snapshot, save.modificationTime);
    save.snapshot.bytes = {};
    if (save.written.wasOk())
        for (const auto& journal : save.journals)
            (void)journal.deleteFile();
    if (save.written.wasOk() && onWritten)
        onWritten(save);
    save.writing.reset(); // nothing of the idea is written any more: it may be opened again
    save.done = true;
}

void SaveQueue::CompleteFinished()
{
    jassert(juce::MessageManager::existsAndIsLockedByCurrentThread());
    while (!savesInFlight.empty() && savesInFlight.front()->done.load())
    {
        const auto save = savesInFlight.front();
        savesInFlight.pop_front();
        if (onCompleted)
            onCompleted(*save);
        inProgress.fetch_sub(1);
        if (save->after)
            save->after(save->write && save->written.wasOk());
    }
}

} // namespace nr
