#include "controller/ControllerFiles.h"
#include "controller/NRController.h"
#include "controller/PreviewRenders.h"

#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"

namespace nr
{

namespace
{

/** How long a preview asked for on the message thread waits for the document writes under way. */
constexpr int kPreviewWaitForSaveMs = 10000;

/** The rate previews are rendered at: the live engine's, else 44100 Hz. */
double RenderRate(IEngine* engine)
{
    AudioFormat format;
    if (engine != nullptr && engine->GetAudioFormat(format) == kResult_Success && format.sampleRate > 0.0)
        return format.sampleRate;
    return 44100.0;
}

} // namespace

Result NRController::renderPreview()
{
    // Only the document's path is read of the open idea (elsewhere than on the message thread, its published
    // copy, so any thread may ask): the job renders the file as last saved, and itself skips an idea with less
    // than one full second of audio.
    const std::string path = GetDocumentPath();
    if (path.empty() || engine == nullptr || !ToFile(path).existsAsFile())
        return kResult_Success;
    // The job reads the document from its file: asked on the message thread, the saves still being written
    // land first (small documents, so this wait is short; it is bounded by a disk that stopped answering).
    // Elsewhere the file read is the last one written whole (a save replaces the file only once written).
    if (OnMessageThread() && !WaitForSaves(kPreviewWaitForSaveMs))
        return kResult_Error;
    previews->Start(path, RenderRate(engine.get()), Config().GetRenderExtension());
    return kResult_Success;
}

bool NRController::IsRenderingPreview()
{
    return previews->IsRendering();
}

void NRController::WaitForPreviewRender()
{
    // A sync waits here for the preview it uploads next.
    if (!previews->Wait(PreviewRenders::kWaitLimitMs))
        dbg_message("ERROR: NRController::WaitForPreviewRender -- the preview render still runs after " +
                    std::to_string(PreviewRenders::kWaitLimitMs) + " ms; not waiting longer");
}

Result NRController::RenderPreviewForIdea(const std::string& documentPath)
{
    const juce::File file = ToFile(documentPath);
    dbg_message("INRController::RenderPreviewForIdea " + file.getFileName().toStdString());
    if (!file.existsAsFile())
        return kResult_NotFound;
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return kResult_State; // a render must not block the user interface
    // On the calling thread, on an engine of its own: the open idea keeps playing, and this controller's
    // document and engine are not touched. It stops early once the controller's jobs are being stopped.
    return PreviewRenders::Render(documentPath, RenderRate(engine.get()), Config().GetRenderExtension(),
                                  [this] { return jobs->ShouldStop() || juce::Thread::currentThreadShouldExit(); });
}

} // namespace nr
