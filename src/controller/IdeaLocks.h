#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace nr
{

/** One controller's hold on the ideas it opens: within this process the set of open ideas (with the
    controllers that have each one open), and against other processes a lock per idea that the controllers of
    this process share (between them the open-ideas set decides).

    An idea is held twice over at most: the open one (Track), and one being opened (Claim), whose lock the
    opening hands over to Track or lets go of. Message thread, apart from the open-ideas queries, which take
    the process-wide set's mutex. */
class IdeaLocks
{
public:
    IdeaLocks() = default;
    /** Lets go of both ideas' locks; the open-ideas set keeps its entries until they are closed or cleared. */
    ~IdeaLocks();

    IdeaLocks(const IdeaLocks&) = delete;
    IdeaLocks& operator=(const IdeaLocks&) = delete;

    /** Enters (open) or removes this holder's entry for idea in the open-ideas set; an opened idea's lock
        between processes is taken over from the claim, or taken (logged when another process has it). */
    void Track(const juce::Uuid& idea, bool open);
    /** Takes the idea's lock between processes for an opening; true when this holder has it or another holder
        of this process has it open, false when another process has it or a save or job of this process may
        still write its files. */
    bool Claim(const juce::Uuid& idea);
    /** Lets go of an unused claim. */
    void LetGoOfClaim();
    /** Lets go of the open idea's lock between processes and, with claimToo, of an unused claim. */
    void LetGoOfLocks(bool claimToo);
    /** True when another holder of this process has the idea open. */
    bool IsOpenElsewhere(const juce::Uuid& idea) const;

    /** Keeps the idea's lock between processes, and every new claim of it in this process refused, until the
        returned hold goes: taken by a save or a job that may write the idea's files, whoever has the idea open
        meanwhile. Null for the null idea. Any thread; the hold may go on any thread. */
    static std::shared_ptr<const void> HoldWhileWriting(const juce::Uuid& idea);
    /** True while a hold of HoldWhileWriting on the idea is kept. Any thread. */
    static bool IsBeingWritten(const juce::Uuid& idea);

    /** True when some holder of this process has the idea open. Any thread. */
    static bool IsTracked(const juce::Uuid& idea);
    /** Empties the process-wide open-ideas set. */
    static void ClearOpenIdeas();
    /** Runs fn while holding the open-ideas set's mutex, for tests that show a path never waits for it. */
    static void WhileHoldingOpenIdeas(const std::function<void()>& fn);

private:
    // The open idea and the one being opened; null when none.
    juce::Uuid lockedIdea = juce::Uuid::null();
    juce::Uuid claimedIdea = juce::Uuid::null();
};

} // namespace nr
