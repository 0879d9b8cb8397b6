#include "controller/ImportQueue.h"

#include "controller/IdeaLocks.h"

#include "dsp/WaveEnvelope.h"
#include "engine/TakeJournal.h"
#include "engine/clips/ClipFile.h"
#include "engine/clips/PeakFile.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/RegularFileStream.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/IEngine.h"
#include "interfaces/ResultCodes.h"
#include "model/DamagedTakes.h"

#include <algorithm>

#include <sys/stat.h>

namespace nr
{

namespace
{

/** How long an import runs before the wait screen covers the view: shorter ones never show it. */
constexpr int kImportWaitDelayMs = 300;

/** A reader that passes another's samples through and reports how far the reading got to its job: the peak
    pass of an import walks the whole file once. A cancelled job's reads fail at once, so the pass ends
    soon (its peak file is then discarded). */
class ProgressReader : public juce::AudioFormatReader
{
public:
    ProgressReader(juce::AudioFormatReader& sourceIn, BackgroundJob& jobIn, double fromIn, double spanIn)
        : juce::AudioFormatReader(nullptr, sourceIn.getFormatName()), source(sourceIn), job(jobIn), from(fromIn),
          span(spanIn)
    {
        sampleRate = source.sampleRate;
        bitsPerSample = source.bitsPerSample;
        lengthInSamples = source.lengthInSamples;
        numChannels = source.numChannels;
        usesFloatingPointData = source.usesFloatingPointData;
    }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        if (job.ShouldStop())
            return false;
        if (lengthInSamples > 0)
            job.SetProgress(from + span * double(startSampleInFile) / double(lengthInSamples));
        return source.readSamples(destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    juce::AudioFormatReader& source;
    BackgroundJob& job;
    const double from, span;
};

} // namespace

ImportQueue::ImportQueue(BackgroundJobs& jobList, Hooks hooksIn) : jobs(jobList), hooks(std::move(hooksIn)) {}

ImportQueue::~ImportQueue()
{
    stopTimer();
}

juce::File ImportQueue::ReserveConvertedFileName(const juce::File& folder, const juce::File& source)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto extension = juce::String(Config().GetRecordingExtension());
    if (extension.isEmpty())
        extension = ".flac";
    // Free on the disk and not promised to a conversion still running (its file appears only when complete).
    const auto base = source.getFileNameWithoutExtension();
    juce::File file = folder.getChildFile(base + extension);
    for (int n = 2; file.exists() || reservedFiles.count(file.getFullPathName()) != 0; ++n)
        file = folder.getChildFile(base + " (" + juce::String(n) + ")" + extension);
    reservedFiles.insert(file.getFullPathName());
    return file;
}

void ImportQueue::ConversionStarted(bool showAtOnce)
{
    ++conversionsRunning;
    if (showAtOnce)
        ShowConversionWait();
    else if (!conversionWaitShown && !isTimerRunning())
        startTimer(kImportWaitDelayMs);
}

void ImportQueue::ShowConversionWait()
{
    if (conversionWaitShown)
        return;
    conversionWaitShown = true;
    if (hooks.showWait)
        hooks.showWait();
}

void ImportQueue::ConversionEnded()
{
    if (--conversionsRunning > 0 || !conversionWaitShown)
        return;
    conversionWaitShown = false;
    if (hooks.hideWait)
        hooks.hideWait();
}

void ImportQueue::timerCallback()
{
    stopTimer();
    if (conversionsRunning > 0)
        ShowConversionWait();
}

void ImportQueue::DeleteImported(const juce::File& file)
{
    (void)ClipFile::Delete(file, file.getParentDirectory()); // made for the import in the idea's audio folder
    (void)TakeJournal::For(file).deleteFile();
}

bool ImportQueue::IsRegularFile(const juce::File& file)
{
    struct stat info = {};
    return file != juce::File() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

Result ImportQueue::StartImport(IEngine& engine, const juce::Uuid& idea, int track, std::int64_t time,
                                const juce::File& source, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto pending = std::make_shared<PendingImport>();
    pending->idea = idea;
    pending->track = track;
    pending->time = time;
    pending->source = source;
    pending->destination = ReserveConvertedFileName(folder, source);
    // The idea is not opened anew while the job may write into its folder, also once it is closed here.
    pending->writing = IdeaLocks::HoldWhileWriting(idea);
    pending->job = jobs.Start("ImportAudioFile", this,
                              [this, &engine, pending](BackgroundJob& job)
                              {
                                  RunImport(engine, *pending, job);
                                  // Stopped by the user: what it made goes, also when nobody places it.
                                  if (job.IsCancelled())
                                      DeleteImported(pending->destination);
                                  pending->writing.reset();
                                  pending->done = true;
                                  hooks.post([this] { CompleteFinished(); });
                              });
    if (pending->job == nullptr)
    {
        pending->writing.reset();
        reservedFiles.erase(pending->destination.getFullPathName());
        return kResult_State;
    }
    ConversionStarted(false);
    importsInFlight.push_back(pending);
    return kResult_Success;
}

void ImportQueue::RunImport(IEngine& engine, PendingImport& import, BackgroundJob& job)
{
    // Opened once here, without a wait, and checked on what was opened: the path may name something else by now
    // (a pipe, which the reads would wait on for good), or at any moment after. Every read of the source goes
    // through the pinned path, which names this open file and nothing else.
    bool notRegular = false;
    const auto opened = RegularFileStream::Open(import.source, &notRegular);
    if (opened == nullptr)
    {
        import.notAFile = notRegular && !import.source.isDirectory();
        import.converted = kResult_SourceFileMissing;
        return;
    }
    const juce::File source = opened->GetPinnedPath();
    // Marked as an import before it exists: should the program end before a save names it, the idea's next
    // opening removes it.
    TakeJournal journal;
    journal.take = import.destination.getFileName();
    journal.track = import.track;
    journal.start = import.time;
    journal.imported = true;
    if (!journal.Write(TakeJournal::For(import.destination)))
        dbg_message("ERROR: ImportQueue -- could not mark " + import.destination.getFullPathName().toStdString() +
                    " as an import");
    auto* formats = engine.GetAudioFormatManager();
    // What the file claims against what it holds, decoded whole where only that shows damage: the user is told
    // when the audio placed differs from the claim or could not all be decoded.
    const auto stopping = [&job] { return job.ShouldStop(); };
    import.report = ExamineAudioFile(*formats, source, true, stopping);
    if (job.ShouldStop())
    {
        import.converted = kResult_Incomplete;
        (void)TakeJournal::For(import.destination).deleteFile();
        return;
    }
    import.converted = engine.ConvertFile(source, import.destination); // progress 0..1 while it converts
    if (import.converted != kResult_Success)
        (void)TakeJournal::For(import.destination).deleteFile();
    if (import.converted != kResult_Success || job.ShouldStop())
        return;
    // A file that ends before its header's length may have been copied as it is: the idea's copy is made whole,
    // so that it is not taken for a damaged recording when its idea next opens.
    if (import.report.shortFile)
    {
        std::unique_ptr<juce::AudioFormatReader> copied(formats->createReaderFor(import.destination));
        const bool stillShort =
            copied != nullptr && copied->metadataValues.containsKey(CheckedAudioFormat::kShortFileKey);
        copied.reset();
        if (stillShort && !WriteAnewWhatDecodes(engine, import.destination))
            dbg_message("ERROR: ImportQueue -- " + import.destination.getFullPathName().toStdString() +
                        " keeps its header's claim");
    }
    // The peak file the clip opens is made here, so placing the clip reads nothing of the audio.
    if (std::unique_ptr<juce::AudioFormatReader> reader(formats->createReaderFor(import.destination));
        reader != nullptr)
    {
        const double from = job.GetProgress() > 0.0 ? 0.5 : 0.0;
        ProgressReader progress(*reader, job, from, 1.0 - from);
        WaveEnvelope envelope;
        if (envelope.readFile(progress, GetPeakFile(import.destination), import.destination) == 0 || job.ShouldStop())
            (void)GetPeakFile(import.destination).deleteFile(); // cut short: the clip makes its own
    }
    // Done with the file: from now on an opening of its idea that finds it unnamed may remove it.
    journal.importEnded = true;
    if (!journal.Write(TakeJournal::For(import.destination)))
        dbg_message("ERROR: ImportQueue -- could not mark the import of " +
                    import.destination.getFullPathName().toStdString() + " as ended");
    job.SetProgress(1.0);
}

bool ImportQueue::Wait(int timeoutMs)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(std::max(0, timeoutMs));
    // The cancelled ones too: their jobs remove what they made as they end.
    std::vector<std::shared_ptr<PendingImport>> waited(importsInFlight.begin(), importsInFlight.end());
    waited.insert(waited.end(), cancelledImports.begin(), cancelledImports.end());
    for (const auto& import : waited)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (import->job != nullptr && !jobs.Wait(*import->job, now < deadline ? int(deadline - now) : 0))
            break;
    }
    CompleteFinished();
    return importsInFlight.empty() && cancelledImports.empty();
}

void ImportQueue::CancelImportsOf(const juce::Uuid& idea)
{
    for (const auto& import : importsInFlight)
        if (import->idea == idea && import->job != nullptr)
            import->job->Cancel();
}

void ImportQueue::CancelAll()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    for (const auto& import : importsInFlight)
        if (!import->cancelled)
        {
            import->cancelled = true;
            if (import->job != nullptr)
                import->job->Cancel();
            --conversionsRunning;
        }
    for (auto& [take, conversion] : conversions)
        if (!conversion.cancelled)
        {
            conversion.cancelled = true;
            if (conversion.job != nullptr)
                conversion.job->Cancel();
            --conversionsRunning;
        }
    // A cancelled import no longer holds up the ones asked for after it.
    CompleteFinished();
    if (conversionsRunning > 0)
        return;
    stopTimer();
    if (conversionWaitShown)
    {
        conversionWaitShown = false;
        if (hooks.hideWait)
            hooks.hideWait();
    }
}

bool ImportQueue::WasCancelled(const juce::File& take) const
{
    const auto found = conversions.find(take.getFullPathName());
    return found != conversions.end() && found->second.cancelled;
}

namespace
{

/** The import's work has returned, or its job was dropped before it ran (a job cancelled while queued). */
bool Ended(const PendingImport& import)
{
    return import.done.load() || (import.job != nullptr && import.job->IsFinished());
}

} // namespace

void ImportQueue::ReleaseCancelledImports()
{
    for (auto it = cancelledImports.begin(); it != cancelledImports.end();)
    {
        if (!Ended(**it))
        {
            ++it;
            continue;
        }
        reservedFiles.erase((*it)->destination.getFullPathName());
        it = cancelledImports.erase(it);
    }
}

void ImportQueue::CompleteFinished()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    ReleaseCancelledImports();
    while (!importsInFlight.empty() && (Ended(*importsInFlight.front()) || importsInFlight.front()->cancelled))
    {
        const auto import = importsInFlight.front();
        importsInFlight.pop_front();
        if (import->cancelled)
        {
            // Nothing of it is placed; its file stays reserved while its job may still write it.
            if (Ended(*import))
                reservedFiles.erase(import->destination.getFullPathName());
            else
                cancelledImports.push_back(import);
            DeleteImported(import->destination);
            continue;
        }
        reservedFiles.erase(import->destination.getFullPathName());
        ConversionEnded();
        if (hooks.place)
            hooks.place(*import);
    }
}

void ImportQueue::StartConversion(const juce::File& take, const juce::File& destination,
                                  std::function<Result(BackgroundJob&)> work, std::function<void(Result)> done)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    reservedFiles.insert(destination.getFullPathName());
    takesConverting.insert(take.getFullPathName());
    ConversionStarted(true);
    const auto job = jobs.Start("Transcode", this,
                                [this, work, done](BackgroundJob& job)
                                {
                                    const Result converted = work(job);
                                    hooks.post([done, converted] { done(converted); });
                                });
    if (job == nullptr)
    {
        done(kResult_Incomplete);
        return;
    }
    conversions[take.getFullPathName()].job = job;
}

void ImportQueue::ConversionFinished(const juce::File& take, const juce::File& destination)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    takesConverting.erase(take.getFullPathName());
    reservedFiles.erase(destination.getFullPathName());
    const auto found = conversions.find(take.getFullPathName());
    const bool cancelled = found != conversions.end() && found->second.cancelled;
    if (found != conversions.end())
        conversions.erase(found);
    if (!cancelled)
        ConversionEnded();
}

} // namespace nr
