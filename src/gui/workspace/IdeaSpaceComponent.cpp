/*
 * Holds the library's ideas in memory together with the selection and the sync marks, and answers
 * lookups by UUID text. RefreshIdeas replaces the list from the controller's database. A database
 * change only queues that re-read, which then runs on the message thread if the component still
 * exists.
 */
#include "gui/workspace/IdeaSpaceComponent.h"

#include "foundation/settings/AppConfig.h"
#include "interfaces/INRController.h"
#include "interfaces/ResultCodes.h"

namespace
{

// The text is JUCE's 32 lower-case digits without dashes. Records are matched by plain string
// comparison, so they must hold the same form.
std::string Hex(const juce::Uuid& uuid)
{
    return uuid.toString().toStdString();
}

} // namespace

IdeaSpaceComponent::IdeaSpaceComponent()
{
    setName("IdeaSpace");
    addAndMakeVisible(syncButton);
    addAndMakeVisible(newIdeaButton);
    newIdeaButton.addListener(this);
}

void IdeaSpaceComponent::buttonClicked(juce::Button* button)
{
    if (button == &newIdeaButton)
        listeners.Notify([](Listener& l) { l.NewIdeaClicked(); });
}

// Clearing the flag turns a re-read that is still queued into a no-op.
IdeaSpaceComponent::~IdeaSpaceComponent()
{
    newIdeaButton.removeListener(this);
    *alive = false;
}

void IdeaSpaceComponent::SetCloudSync(nr::ICloudSyncController* client)
{
    cloudSync = client;
    syncButton.SetCloudSync(client);
}

void IdeaSpaceComponent::SetIdeas(std::vector<nr::IdeaInfo> list)
{
    ideas = std::move(list);
    repaint();
}

bool IdeaSpaceComponent::GetIdea(const juce::Uuid& idea, nr::IdeaInfo& out) const
{
    const std::string text = Hex(idea);
    for (const auto& info : ideas)
    {
        if (info.uuid == text)
        {
            out = info;
            return true;
        }
    }
    return false;
}

void IdeaSpaceComponent::UpdateIdea(const nr::IdeaInfo& info)
{
    for (auto& listed : ideas)
        if (listed.uuid == info.uuid)
            listed = info;
    repaint();
}

void IdeaSpaceComponent::SelectIdea(const juce::Uuid& idea)
{
    selected = idea;
    repaint();
}

bool IdeaSpaceComponent::IsIdeaSyncMarked(const juce::Uuid& idea) const
{
    return syncing.count(Hex(idea)) > 0;
}

void IdeaSpaceComponent::MarkIdeaSynced(const juce::Uuid& idea)
{
    const std::string text = Hex(idea);
    for (auto& info : ideas)
        if (info.uuid == text)
            info.has_cloud_state = false;
    repaint();
}

void IdeaSpaceComponent::BeginIdeaSync(const juce::Uuid& idea)
{
    syncing.insert(Hex(idea));
    repaint();
}

void IdeaSpaceComponent::EndIdeaSync(const juce::Uuid& idea)
{
    // The nil UUID removes all marks, those set for single ideas included.
    if (idea.isNull())
        syncing.clear();
    else
        syncing.erase(Hex(idea));
    repaint();
}

void IdeaSpaceComponent::RefreshIdeas(int)
{
    nr::IDatabaseController* database = controller != nullptr ? controller->GetIdeaDatabase() : nullptr;
    if (database == nullptr)
        return;
    std::vector<nr::IdeaInfo> list;
    const int order = nr::AppConfig::instance()->GetIdeaSpaceSort();
    // The list is replaced only after a successful read; a failed one leaves the old ideas in
    // place.
    if (database->GetIdeas(list, order, std::string()) == nr::kResult_Success)
        SetIdeas(std::move(list));
}

bool IdeaSpaceComponent::ClearIdeaTileBusy(const juce::Uuid& idea)
{
    nr::IdeaInfo info;
    return GetIdea(idea, info);
}

void IdeaSpaceComponent::IdeaDatabaseChanged()
{
    // The queued call may outlive the component, so it holds only a weak pointer to the flag and
    // checks it before touching any member.
    std::weak_ptr<bool> weak = alive;
    juce::MessageManager::callAsync([this, weak] {
        if (auto flag = weak.lock(); flag != nullptr && *flag)
            RefreshIdeas(0);
    });
}

void IdeaSpaceComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff001e23u));
}

void IdeaSpaceComponent::resized()
{
    const int side = std::min(55, std::min(getWidth(), getHeight()));
    syncButton.setBounds(getWidth() - side, 0, side, side);
    // At 320 wide the sync button takes 55 and this one its full 120. At 150 wide only 150 - 55 -
    // 20 = 75 remain, which keeps the two apart.
    newIdeaButton.setBounds(10, 10, std::min(120, std::max(0, getWidth() - side - 20)), std::min(35, getHeight()));
}
