#pragma once

#include "gui/look/SyncButton.h"
#include "gui/workspace/ScreenListeners.h"
#include "interfaces/IDatabaseController.h"
#include "interfaces/IMainView.h"
#include "interfaces/IdeaInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <string>
#include <vector>

namespace nr
{
class ICloudSyncController;
class INRController;
}

/** The idea space: the library of ideas. This version keeps the library's list and the selection, the
    sync marks, the "New Idea" button and the sync button that the main view anchors bubbles to; the grid of tiles, sorting and
    search come with the idea space's own work. */
class IdeaSpaceComponent : public juce::Component,
                           public nr::IIdeaSpaceView,
                           public nr::IDatabaseController::Listener,
                           public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void NewIdeaClicked() = 0;
        virtual void IdeaSelected(const std::string& name) = 0;
        virtual void OpenIdeaClicked() = 0;
        virtual void ShowPropertiesClicked(const juce::Uuid& idea) = 0;
    };

    IdeaSpaceComponent();
    ~IdeaSpaceComponent() override;

    void addListener(Listener* listener) { listeners.Add(listener); }
    void removeListener(Listener* listener) { listeners.Remove(listener); }
    void SetController(nr::INRController* controller) { this->controller = controller; }
    void SetCloudSync(nr::ICloudSyncController* cloudSync);
    nr::ICloudSyncController* GetCloudSync() const { return cloudSync; }

    /** The listed ideas, in the order shown. */
    void SetIdeas(std::vector<nr::IdeaInfo> ideas);
    const std::vector<nr::IdeaInfo>& GetIdeas() const { return ideas; }
    /** The listed record of the idea; false when it is not listed. */
    bool GetIdea(const juce::Uuid& idea, nr::IdeaInfo& out) const;
    /** Replaces the listed record with the same UUID. */
    void UpdateIdea(const nr::IdeaInfo& info);
    /** The selected idea; the nil UUID when none. */
    juce::Uuid GetSelectedIdea() const { return selected; }
    /** Selects the idea (nil: none) without telling the listeners. */
    void SelectIdea(const juce::Uuid& idea);
    /** The syncing marks (nil: every idea). */
    bool IsIdeaSyncMarked(const juce::Uuid& idea) const;
    /** Clears the idea's cloud badge. */
    void MarkIdeaSynced(const juce::Uuid& idea);

    SyncButton& GetSyncButton() { return syncButton; }
    juce::TextButton& GetNewIdeaButton() { return newIdeaButton; }
    void buttonClicked(juce::Button* button) override;

    // nr::IIdeaSpaceView
    void BeginIdeaSync(const juce::Uuid& idea) override;
    void EndIdeaSync(const juce::Uuid& idea) override;
    /** Reads the library again through the controller's idea database, in the stored sort order. */
    void RefreshIdeas(int reason) override;
    bool ClearIdeaTileBusy(const juce::Uuid& idea) override;

    // nr::IDatabaseController::Listener: may come from any thread; the re-read happens on the message thread.
    void IdeaDatabaseChanged() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    nr::ScreenListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    nr::ICloudSyncController* cloudSync = nullptr;
    std::vector<nr::IdeaInfo> ideas;
    juce::Uuid selected = juce::Uuid::null();
    std::set<std::string> syncing; // UUID texts; the nil text marks every idea
    SyncButton syncButton;
    juce::TextButton newIdeaButton{"New Idea"};
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
