#pragma once

#include "../library/LibraryTestSupport.h"

#include "AudioFileSupport.h"
#include "TestSupport.h"
#include "cloud/CloudSync.h"
#include "controller/NRController.h"
#include "foundation/basics/ProgramKind.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace nr::test
{

/** The main view over the real controller and engine, as a user meets it: no audio device (the plug-in's
    kind), 44.1 kHz stereo in 512-sample blocks, a new idea open. A test adds tracks of imported audio, then
    shows the view. */
class RealControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Look();
        SetProgramKind(ProgramKind::Plugin); // no audio device
        (void)UseFreshIdeasRoot();
        controller = std::make_unique<NRController>(std::make_unique<CloudSync>());
        AudioFormat format;
        format.sampleRate = 44100.0;
        format.blockSize = 512;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(controller->GetEngine()->SetAudioFormat(format), kResult_Success);
        ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), kResult_Success);
    }

    void TearDown() override
    {
        if (controller != nullptr)
        {
            controller->SetMainComponent(nullptr);
            controller->Shutdown(false);
        }
        view.reset();
        controller.reset();
        PumpPending();
        SetProgramKind(ProgramKind::Standalone);
    }

    /** A new track holding a stereo WAV of length samples at 44.1 kHz, written as name into the test's folder
        and imported by copy; returns once the import's job has placed it. */
    void AddImportedTrack(const juce::String& name, std::int64_t length,
                          const std::function<float(int, std::int64_t)>& sample)
    {
        int track = -1;
        ASSERT_EQ(controller->AddTrack(&track), kResult_Success);
        const juce::File wav = folder / name;
        ASSERT_TRUE(WriteWav(wav, 2, length, 44100.0, sample));
        ASSERT_EQ(controller->ImportAudioFile(track, wav.getFullPathName().toStdString(), true, 0), kResult_Success);
        ASSERT_TRUE(controller->WaitForImports(20000)); // a copied import is placed once its job has ended
    }

    /** The main view at width x height, shown by the controller. */
    void ShowView(int width, int height)
    {
        view = std::make_unique<MainContentComponent>();
        view->setSize(width, height);
        controller->SetMainComponent(view.get());
    }

    TempFolder folder;
    std::unique_ptr<NRController> controller;
    std::unique_ptr<MainContentComponent> view;
};

} // namespace nr::test
