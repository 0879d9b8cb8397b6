#include "controller/NRController.h"
#include "controller/ControllerFiles.h"

#include "cloud/NRJuceThread.h"
#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/IdeasCache.h"
#include "model/NRDocument.h"
#include "foundation/basics/JuceText.h"

#include <cmath>

namespace nr
{

namespace
{

/** How long a preview asked for on the message thread waits for the document writes under way. */
constexpr int kPreviewWaitForSaveMs = 10000;

} // namespace

Result NRController::renderPreview()
{
    if (!HasIdea() || engine == nullptr || !document->getFile().existsAsFile())
        return kResult_Success;
    const double seconds = engine->GetTimeManager()->ToSeconds(GetIdeaDuration()).float64();
    if (!(std::trunc(seconds) > 0.0))
        return kResult_Success; // less than one full second: no preview is due

    if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
        return RenderPreviewInline();

    // The render reads the document from its file: the saves still being written land first (small
    // documents, so this wait is short; it is bounded by a disk that stopped answering).
    if (!WaitForSaves(kPreviewWaitForSaveMs))
        return kResult_Error;
    // A render of an older state is not waited for: asked to exit, it stops at its next block (so this wait is
    // short, and bounded), and the new render replaces it.
    EndPreviewRender();
    const std::string path = GetDocumentPath();
    auto thread = std::make_unique<NRJuceThread<std::function<int()>>>(
        "renderPreview", std::function<int()>([this, path] { return int(RenderPreviewForIdea(path)); }));
    thread->startThread();
    const std::lock_guard<std::mutex> lock(renderMutex);
    renderThread = std::move(thread);
    return kResult_Success;
}

Result NRController::RenderPreviewInline()
{
    auto* idea = document->GetIdea();
    const juce::File documentFile = document->getFile();
    juce::File audioFolder = ToFile(idea->GetAudioFolder());
    if (audioFolder == juce::File())
        audioFolder = documentFile.getSiblingFile("Audio");
    (void)audioFolder.createDirectory();
    const juce::File preview = audioFolder.getChildFile(documentFile.getFileNameWithoutExtension() +
                                                        juce::String(Config().GetRenderExtension()));
    dbg_message("NRController: renderPreview() " + preview.getFileName().toStdString());
    if (preview.exists())
        (void)preview.deleteFile();

    const Result bounced = engine->Bounce(preview);
    if (bounced != kResult_Success)
        return bounced;

    // The client idea JSON is marked modified so that the next sync uploads the new preview.
    std::string json;
    if (idea->GetAttributes().ToJson(json, true) == kResult_Success)
    {
        auto parsed = juce::JSON::parse(nr::ToJuceString(json));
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

bool NRController::IsRenderingPreview()
{
    const std::lock_guard<std::mutex> lock(renderMutex);
    return renderThread != nullptr && renderThread->isThreadRunning();
}

void NRController::WaitForPreviewRender()
{
    std::unique_ptr<juce::Thread> finished;
    {
        const std::lock_guard<std::mutex> lock(renderMutex);
        finished = std::move(renderThread);
    }
    // Only a sync thread waits here, for the preview it uploads next; a render is an offline bounce of the
    // idea, so the wait is bounded by the idea's length, and it stops early when its thread is asked to exit.
    if (finished != nullptr)
        (void)finished->waitForThreadToExit(-1);
}

Result NRController::RenderPreviewForIdea(const std::string& documentPath)
{
    const juce::File file = ToFile(documentPath);
    dbg_message("INRController::RenderPreviewForIdea " + file.getFileName().toStdString());
    if (!file.existsAsFile())
        return kResult_NotFound;
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return kResult_State; // a render must not block the user interface

    // A controller of its own, with its own engine: the open idea keeps playing meanwhile. It leaves the
    // process-wide open-ideas set alone, so an idea open elsewhere never looks free because of it.
    NRController renderer(nullptr);
    renderer.tracksOpenIdeas = false;
    (void)renderer.Startup();

    auto loaded = std::make_unique<NRDocument>(".nr", "*.nr", "Open Idea", "Save Idea", "Norvane", "1.0.1");
    loaded->SetController(&renderer);
    loaded->CreateIdea(documentPath);
    if (loaded->loadFrom(file, false, false).failed())
        return kResult_NotReadable;

    renderer.SetModel(std::move(loaded));
    const Result rendered = renderer.renderPreview();
    renderer.SetModel(nullptr);
    return rendered;
}

} // namespace nr
