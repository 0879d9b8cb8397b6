#pragma once

#include "interfaces/IdeaInfo.h"
#include "interfaces/ResultCodes.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace nr
{
class INRController;
}

/** What the main view's idea actions ask of the controller, decided without a window: opening a listed idea
    for its screen or its properties, duplicating one, a new idea with four tracks. A listed idea's document
    is opened only under its plain own name (IdeaDocumentPaths). Without a controller nothing happens.
    Message thread only. */
class IdeaActions
{
public:
    /** Finds a listed idea: kResult_Success and its record, or another code when it is not listed. */
    using Lookup = std::function<nr::Result(const juce::Uuid& idea, nr::IdeaInfo& info)>;

    explicit IdeaActions(nr::INRController* controller) : controller(controller) {}

    /** Opens the selected idea unless it is the open one (an idea only in the cloud not while a sync runs),
        telling the user when another instance has it open; then asks for the idea screen when the open
        document lies in its own folder. */
    void OpenForScreen(const juce::Uuid& selected, const Lookup& listed);
    /** Opens the idea the properties panel is to show unless it is open already (a local idea only). False
        when it has to be opened and is not listed: the panel then stays hidden. */
    bool OpenForProperties(const juce::Uuid& idea, const Lookup& listed);
    /** Duplicates the library's idea; a successful copy from the idea screen goes back to the idea space. */
    void Duplicate(const juce::Uuid& idea, bool ideaScreenShows);
    /** A new idea with at least four tracks on the idea screen; kResult_Success without a controller, else
        the controller's code for the new idea. */
    nr::Result NewIdea();

    /** Whether the open document lies in its own idea folder (the idea screen can show it). */
    bool OpenDocumentIsInItsFolder() const;

    static constexpr int kTracksOfANewIdea = 4;
    static constexpr const char* kIdeaInUseTitle = "Idea In Use";

private:
    nr::INRController* const controller;
};
