#include "controller/PreviewRenders.h"

#include "controller/ControllerFiles.h"
#include "controller/OfflineRender.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/json/JsonReader.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/IdeasCache.h"

#include <cmath>

namespace nr
{

PreviewRenders::PreviewRenders(BackgroundJobs& jobList) : jobs(jobList) {}

void PreviewRenders::Start(const std::string& documentPath, double rate, const std::string& extension)
{
    // A render of an older state is not waited for: cancelled, it stops at its next block, and this one
    // replaces it. The job holds nothing of the controller.
    (void)jobs.CancelOwner(&owner);
    (void)jobs.Start("renderPreview", &owner,
                     [documentPath, rate, extension](BackgroundJob& job)
                     {
                         dbg_message("INRController::RenderPreviewForIdea " +
                                     ToFile(documentPath).getFileName().toStdString());
                         (void)Render(documentPath, rate, extension, [&job] { return job.ShouldStop(); });
                     });
}

bool PreviewRenders::IsRendering() const
{
    return jobs.Count("renderPreview", &owner) != 0;
}

bool PreviewRenders::Wait(int timeoutMs)
{
    return jobs.WaitForOwner(&owner, timeoutMs);
}

void PreviewRenders::End(int timeoutMs)
{
    (void)jobs.CancelOwner(&owner);
    if (!jobs.WaitForOwner(&owner, timeoutMs))
        dbg_message("ERROR: NRController -- the preview render has not stopped within the wait limit");
}

Result PreviewRenders::Render(const std::string& documentPath, double rate, const std::string& extension,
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
        auto parsed = json::ParseOrVoid(json);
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

} // namespace nr
