#include "IdeaLocks.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/IdeaLock.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace nr
{

namespace
{

/** The ideas attached in some controller of this process, with the controllers that have each one: a
    controller's close removes only its own entry, so one instance closing an idea never makes it look free
    while another still has it open. */
std::mutex openIdeasMutex;
std::map<juce::Uuid, std::set<const IdeaLocks*>>& OpenIdeas()
{
    static std::map<juce::Uuid, std::set<const IdeaLocks*>> ideas;
    return ideas;
}

/** The ideas this process holds against other processes: one lock per idea, shared by the controllers of this
    process that have it open (between them the open-ideas set decides). */
struct HeldIdea
{
    std::unique_ptr<IdeaLock> lock;
    int holders = 0;
};
std::mutex heldIdeasMutex;
std::map<juce::Uuid, HeldIdea>& HeldIdeas()
{
    static std::map<juce::Uuid, HeldIdea> ideas;
    return ideas;
}

/** The saves and jobs of this process that may still write each idea's files (under heldIdeasMutex). */
std::map<juce::Uuid, int>& WritingIdeas()
{
    static std::map<juce::Uuid, int> ideas;
    return ideas;
}

/** Holds idea for one more controller of this process; false when another process holds it. */
bool HoldIdea(const juce::Uuid& idea)
{
    // The user's own data folder: the machine-wide temporary folder is shared by every user, and the idea's
    // own folder is uploaded by the sync.
    const juce::File folder = ToJuceFile(Config().GetDataFolder(true)).getChildFile("Locks");
    const std::lock_guard<std::mutex> lock(heldIdeasMutex);
    if (auto found = HeldIdeas().find(idea); found != HeldIdeas().end())
    {
        ++found->second.holders;
        return true;
    }
    auto ideaLock = std::make_unique<IdeaLock>(folder, idea);
    const IdeaLock::State state = ideaLock->Acquire();
    if (state == IdeaLock::State::HeldElsewhere)
        return false;
    if (state == IdeaLock::State::Unavailable)
        dbg_message("ERROR: NRController -- cannot lock " + ideaLock->GetFile().getFullPathName().toStdString() +
                    "; the idea is opened without the check against other processes");
    HeldIdeas()[idea] = HeldIdea{std::move(ideaLock), 1};
    return true;
}

/** One controller of this process lets go of idea; the last one removes the lock file and unlocks it. */
void LetGoOfIdea(const juce::Uuid& idea)
{
    const std::lock_guard<std::mutex> lock(heldIdeasMutex);
    if (auto found = HeldIdeas().find(idea); found != HeldIdeas().end() && --found->second.holders <= 0)
        HeldIdeas().erase(found);
}

/** A save's or a job's hold on an idea it may still write: one more holder of the idea's lock between processes
    (none when another process has the idea, which was then opened here without the check), and a count that
    refuses every new claim of the idea in this process. */
class WriteHold
{
public:
    explicit WriteHold(const juce::Uuid& ideaIn) : idea(ideaIn), locked(HoldIdea(ideaIn))
    {
        const std::lock_guard<std::mutex> lock(heldIdeasMutex);
        ++WritingIdeas()[idea];
    }
    ~WriteHold()
    {
        {
            const std::lock_guard<std::mutex> lock(heldIdeasMutex);
            if (auto found = WritingIdeas().find(idea); found != WritingIdeas().end() && --found->second <= 0)
                WritingIdeas().erase(found);
        }
        if (locked)
            LetGoOfIdea(idea);
    }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    const juce::Uuid idea;
    const bool locked;
};

} // namespace

IdeaLocks::~IdeaLocks()
{
    LetGoOfLocks(true);
}

void IdeaLocks::Track(const juce::Uuid& idea, bool open)
{
    if (idea.isNull())
        return;
    if (open && idea != lockedIdea)
    {
        LetGoOfLocks(false);
        if (idea == claimedIdea)
            std::swap(lockedIdea, claimedIdea);
        else if (HoldIdea(idea))
            lockedIdea = idea;
        else
            dbg_message("ERROR: NRController -- the idea " + idea.toDashedString().toStdString() +
                        " is open in another process as well");
    }
    else if (!open && idea == lockedIdea)
        LetGoOfLocks(false);
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    auto& ideas = OpenIdeas();
    if (open)
        ideas[idea].insert(this);
    else if (auto found = ideas.find(idea); found != ideas.end())
    {
        found->second.erase(this);
        if (found->second.empty())
            ideas.erase(found);
    }
}

bool IdeaLocks::Claim(const juce::Uuid& idea)
{
    if (idea.isNull() || idea == lockedIdea || idea == claimedIdea)
        return true;
    LetGoOfClaim();
    // An opening would read the old document and take the files a save or job still writes for unnamed ones.
    if (IsBeingWritten(idea))
        return false;
    if (!HoldIdea(idea))
        return false;
    claimedIdea = idea;
    return true;
}

void IdeaLocks::LetGoOfClaim()
{
    if (!claimedIdea.isNull())
        LetGoOfIdea(claimedIdea);
    claimedIdea = juce::Uuid::null();
}

void IdeaLocks::LetGoOfLocks(bool claimToo)
{
    if (!lockedIdea.isNull())
        LetGoOfIdea(lockedIdea);
    lockedIdea = juce::Uuid::null();
    if (claimToo)
        LetGoOfClaim();
}

bool IdeaLocks::IsOpenElsewhere(const juce::Uuid& idea) const
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    const auto found = OpenIdeas().find(idea);
    if (found == OpenIdeas().end())
        return false;
    return found->second.size() > (found->second.count(this) != 0 ? 1u : 0u);
}

std::shared_ptr<const void> IdeaLocks::HoldWhileWriting(const juce::Uuid& idea)
{
    if (idea.isNull())
        return nullptr;
    return std::make_shared<WriteHold>(idea);
}

bool IdeaLocks::IsBeingWritten(const juce::Uuid& idea)
{
    const std::lock_guard<std::mutex> lock(heldIdeasMutex);
    return WritingIdeas().count(idea) != 0;
}

bool IdeaLocks::IsTracked(const juce::Uuid& idea)
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    return OpenIdeas().count(idea) != 0;
}

void IdeaLocks::ClearOpenIdeas()
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    OpenIdeas().clear();
}

void IdeaLocks::WhileHoldingOpenIdeas(const std::function<void()>& fn)
{
    const std::lock_guard<std::mutex> lock(openIdeasMutex);
    fn();
}

} // namespace nr
