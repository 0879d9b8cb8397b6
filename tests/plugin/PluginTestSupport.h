#pragma once

#include "controller/NRController.h"
#include "foundation/basics/JuceText.h"
#include "interfaces/ResultCodes.h"
#include "plugin/PluginStateBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nr::test
{

/** A new idea saved by a controller of its own, which is gone again: the idea's uuid and document path. */
inline std::pair<juce::Uuid, std::string> SavedIdea()
{
    NRController maker(0, 0, false);
    EXPECT_EQ(maker.StartupController(), kResult_Success);
    EXPECT_EQ(maker.NewIdea(false), kResult_Success);
    juce::Uuid idea;
    EXPECT_EQ(maker.GetIdeaUuid(idea), kResult_Success);
    const std::string path = maker.GetDocumentPath();
    EXPECT_EQ(maker.SaveModel(path), kResult_Success);
    maker.SetModel(nullptr);
    maker.Shutdown(false);
    return {idea, path};
}

/** A host's state block naming a new saved idea under name. */
inline PluginStateBlock SavedIdeaState(const std::string& name)
{
    const auto [idea, path] = SavedIdea();
    PluginStateBlock state;
    state.name = name;
    state.uuid = idea;
    state.fileName = ToJuceFile(path).getFileName().toStdString();
    return state;
}

} // namespace nr::test
