#include "controller/ControllerFiles.h"
#include "controller/NRController.h"
#include "controller/OfflineRender.h"

#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/IdeasCache.h"
#include "model/NRDocument.h"

#include <cmath>

namespace nr
{

namespace
{

/** How long a sync waits for the preview it uploads next, and a closing controller for a cancelled render (it
    stops at its next block of a thousand samples, once its copy of the idea is loaded). */
constexpr int kRenderWaitLimitMs = 60000;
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

/** Renders the preview of the idea stored at documentPath, as last saved, on an offline render, and marks the
    idea's client JSON modified so that the next sync uploads it. An idea with less than one full second of audio
    gets none (0). 9 missing file, 11 unreadable document, else the render's code (17 when stopped). Any thread
    but the message thread. */
Result RenderPreviewOfDocument(const std::string& documentPath, double rate, const std::string& extension,
                               const std::function<bool()>& shouldStop)
{
    OfflineRender render;
    OfflineRender::Source source;
    source.documentPath = documentPath;
    source.sampleRate = rate;
    const Result loaded = render.Load(source);
    if (loaded == kResult_NotFound)
        return kResult_NotFound;
    if (loaded != kResult_Success)
        return kResult_NotReadable;
    if (!(std::trunc(double(render.GetAudioEndSamples()) / rate) > 0.0))
        return kResult_Success; // less than one full second: no preview is due

    auto* idea = render.GetIdea();
    const juce::File documentFile = ToFile(documentPath);
    juce::File audioFolder = ToFile(idea->GetAudioFolder());
    if (audioFolder == juce::File())
        audioFolder = documentFile.getSiblingFile("Audio");
    (void)audioFolder.createDirectory();
    const juce::File preview =
        audioFolder.getChildFile(documentFile.getFileNameWithoutExtension() + ToJuceString(extension));
    dbg_message("NRController: renderPreview() " + preview.getFileName().toStdString());

    // The render replaces the file only when complete. A failed one leaves no preview (an old one would no
    // longer match the idea); a stopped one leaves the file to the render that replaced it.
    const Result rendered = render.Render(preview, {}, shouldStop, nullptr);
    if (rendered != kResult_Success)
    {
        if (rendered != kResult_Incomplete)
            (void)preview.deleteFile();
        return rendered;
    }

    // The client idea JSON is marked modified so that the next sync uploads the new preview.
    std::string json;
    if (idea->GetAttributes().ToJson(json, true) == kResult_Success)
    {
        auto parsed = juce::JSON::parse(ToJuceString(json));
        if (auto* object = parsed.getDynamicObject())
        {
            object->setProperty("Modified", 1);
            const auto name = documentFile.getFileNameWithoutExtension() + ".json";
            if (WriteIdeasCacheJsonFile(name.toStdString(), juce::JSON::toString(parsed, false).toStdString()) !=
                kResult_Success)
                dbg_message("ERROR: NRController::renderPreview -- could not write " + name.toStdString());
        }
    }
    return kResult_Success;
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

    // A render of an older state is not waited for: cancelled, it stops at its next block, and this one
    // replaces it. The job holds nothing of this controller.
    (void)jobs->CancelOwner(&previewJobs);
    const double rate = RenderRate(engine.get());
    const std::string extension = Config().GetRenderExtension();
    (void)jobs->Start("renderPreview", &previewJobs,
                      [path, rate, extension](BackgroundJob& job)
                      {
                          dbg_message("INRController::RenderPreviewForIdea " +
                                      ToFile(path).getFileName().toStdString());
                          (void)RenderPreviewOfDocument(path, rate, extension, [&job] { return job.ShouldStop(); });
                      });
    return kResult_Success;
}

bool NRController::IsRenderingPreview()
{
    return jobs->Count("renderPreview", &previewJobs) != 0;
}

void NRController::WaitForPreviewRender()
{
    // A sync waits here for the preview it uploads next; a render is an offline bounce of the idea, much
    // faster than the idea plays, so the bound is generous.
    if (!jobs->WaitForOwner(&previewJobs, kRenderWaitLimitMs))
        dbg_message("ERROR: NRController::WaitForPreviewRender -- the preview render still runs after " +
                    std::to_string(kRenderWaitLimitMs) + " ms; not waiting longer");
}

void NRController::EndPreviewRender()
{
    (void)jobs->CancelOwner(&previewJobs);
    if (!jobs->WaitForOwner(&previewJobs, kRenderWaitLimitMs))
        dbg_message("ERROR: NRController -- the preview render has not stopped within the wait limit");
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
    return RenderPreviewOfDocument(documentPath, RenderRate(engine.get()), Config().GetRenderExtension(),
                                   [this] { return jobs->ShouldStop() || juce::Thread::currentThreadShouldExit(); });
}

} // namespace nr
