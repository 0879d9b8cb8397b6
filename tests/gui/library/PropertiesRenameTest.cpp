/*
 * Drives a rename through the properties panel against a real controller, its library and a real
 * cloud client, and checks each place the new name must reach. The document must be saved and its
 * write finished before the panel opens, since the library row comes from that write. The idea's
 * pending mark is then cleared, so that the mark found at the end can only stem from the rename.
 */
#include "LibraryTestSupport.h"

#include "cloud/CloudSync.h"
#include "controller/NRController.h"
#include "foundation/basics/ProgramKind.h"
#include "gui/library/IdeaPropertiesComponent.h"
#include "interfaces/IEngine.h"

#include <gtest/gtest.h>

namespace
{

/** The panel over the real controller and library: a rename saved in the panel reaches the open document,
    the library row and, with the write it starts, the list of ideas waiting for upload. */
TEST(PropertiesRename, ARenameReachesTheDocumentTheLibraryAndThePendingList)
{
    nr::test::Look();
    nr::SetProgramKind(nr::ProgramKind::Plugin); // no audio device
    (void)nr::test::UseFreshIdeasRoot();
    nr::Config().SetRecordingExtension(".flac");
    {
        auto controller = std::make_unique<nr::NRController>(std::make_unique<nr::CloudSync>());
        nr::AudioFormat format;
        // The engine gets its format by hand before it starts: 44100 Hz, blocks of 512 and
        // channels 0 and 1 in each direction.
        format.sampleRate = 44100.0;
        format.blockSize = 512;
        format.inputChannels.setRange(0, 2, true);
        format.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(controller->GetEngine()->SetAudioFormat(format), nr::kResult_Success);
        ASSERT_EQ(controller->GetEngine()->Start(), nr::kResult_Success);
        ASSERT_EQ(controller->CreateOrLoadModel("", false, juce::Uuid::null(), false), nr::kResult_Success);
        int track = -1;
        ASSERT_EQ(controller->AddTrack(&track), nr::kResult_Success);
        ASSERT_EQ(controller->SaveModel(), nr::kResult_Success);
        ASSERT_TRUE(controller->WaitForSaves(10000)); // the library row follows the document's write
        juce::Uuid idea;
        ASSERT_EQ(controller->GetIdeaUuid(idea), nr::kResult_Success);
        auto* cloud = dynamic_cast<nr::CloudSync*>(controller->GetCloudSync());
        ASSERT_NE(cloud, nullptr);
        // Without this, a mark left by the first save would let the last check pass even if the
        // rename set none.
        ASSERT_EQ(cloud->setIdeaPending(idea, false), nr::kResult_Success);
        ASSERT_FALSE(cloud->isIdeaPending(idea));

        IdeaPropertiesComponent panel;
        panel.SetController(controller.get());
        panel.setSize(320, 480);
        panel.setVisible(true);
        // The same text form of the UUID serves as the panel's idea and as the key of the library
        // lookup below.
        const std::string hex = idea.toString().toStdString();
        panel.SetIdea(hex);
        ASSERT_TRUE(panel.GetNameEditor().isEnabled()) << "the open idea in its own folder is editable";
        // Passing false keeps the editor from announcing the change, so the handler is called by
        // hand on the next line and runs at once.
        panel.GetNameEditor().setText("Renamed River", false);
        panel.textEditorTextChanged(panel.GetNameEditor());
        panel.textEditorReturnKeyPressed(panel.GetNameEditor());
        ASSERT_TRUE(panel.GetSaveButton().isEnabled());
        // Calling the handler directly saves within this call, whereas triggerClick would wait for
        // the message loop.
        panel.buttonClicked(&panel.GetSaveButton());
        EXPECT_FALSE(panel.isVisible());

        std::string name;
        ASSERT_EQ(controller->GetIdeaName(name), nr::kResult_Success);
        EXPECT_EQ(name, "Renamed River");
        nr::IdeaInfo row;
        ASSERT_EQ(controller->GetIdeaDatabase()->GetIdeaByUuid(hex, row), nr::kResult_Success);
        EXPECT_EQ(row.name, "Renamed River");
        EXPECT_FALSE(controller->IsModified());       // "Save Changes" writes the document itself
        ASSERT_TRUE(controller->WaitForSaves(10000)); // so does the pending upload
        EXPECT_TRUE(cloud->isIdeaPending(idea)) << "the renamed idea waits for upload";

        controller->Shutdown(false);
        controller.reset();
    }
    // Messages still queued after the controller is gone are delivered here, before the next test
    // starts.
    nr::test::PumpPending();
    // The program kind is shared by the whole process, so later tests need it put back.
    nr::SetProgramKind(nr::ProgramKind::Standalone);
}

} // namespace
