// Conversions and imports: the file work runs as background jobs, and the result is placed on the message
// thread, on the idea it was started for.
#include "controller/ControllerFiles.h"
#include "controller/ImportQueue.h"
#include "controller/NRController.h"

#include "dsp/WaveEnvelope.h"
#include "engine/Engine.h"
#include "engine/TakeJournal.h"
#include "engine/clips/ClipFile.h"
#include "engine/clips/PeakFile.h"
#include "engine/formats/AudioFileReport.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/ConversionFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"
#include "model/UnnamedIdeaFiles.h"

#include <cmath>

namespace nr
{

namespace
{

std::string Quoted(const juce::File& file)
{
    return "\"" + file.getFileName().toStdString() + "\"";
}

/** A rate in whole hertz, all its digits (4294967295, not 4.29497e+09). */
std::string Hertz(double rate)
{
    return std::abs(rate) < 1e15 ? std::to_string(std::llround(rate)) : juce::String(rate, 0).toStdString();
}

/** link: the number of the Ogg chain's link that gives the rate, or 0 for the file as a whole. */
std::string RefusedRateText(const juce::File& file, double rate, int link)
{
    const std::string who =
        link > 0 ? Quoted(file) + " joins several streams, and its stream " + std::to_string(link) : Quoted(file);
    return who + " gives a sample rate of " + Hertz(rate) +
           " Hz, which no audio interface or encoder uses (Norvane reads " +
           juce::String(CheckedAudioFormat::kLowestSampleRate, 0).toStdString() + " to " +
           juce::String(CheckedAudioFormat::kHighestSampleRate, 0).toStdString() + " Hz), so it was not imported.";
}

/** Why an import that read nothing was refused: a rate no interface uses, a format or encoding Norvane does not
    read (named), or bytes that are no audio it knows. */
std::string RefusedText(const PendingImport& import)
{
    if (import.report.refusedRate > 0.0)
        return RefusedRateText(import.source, import.report.refusedRate, import.report.refusedLink);
    if (!import.report.unsupported.empty())
        return Quoted(import.source) + " is " + import.report.unsupported +
               ", which Norvane does not read, so it was not imported.";
    return Quoted(import.source) + " could not be read as audio, so it was not imported.";
}

std::string Seconds(std::int64_t samples, double rate)
{
    return juce::String(rate > 0.0 ? double(samples) / rate : 0.0, 2).toStdString() + " s";
}

/** What the user is told of a file of more than two channels, which a track plays mixed down to stereo. */
std::string MixedDownText(const juce::File& file, int channels)
{
    const std::string held = Quoted(file) + " holds " + std::to_string(channels) + " channels";
    if (channels == 6 || channels == 8)
        return held + " (" + (channels == 6 ? "5.1" : "7.1") +
               " surround) and a track plays two: they were mixed down to stereo, the centre, the surrounds and the "
               "low-frequency channel 3 dB down, so every channel is heard.";
    return held + " and a track plays two: they were spread from left to right at equal power, so every channel is "
                  "heard.";
}

/** The journal of a take's converted file: the take's own journal (or, when it has none, one placing it on
    track at time) naming the converted file, marked converted or not. */
TakeJournal ConvertedTakeJournal(const juce::File& take, const juce::File& convertedFile, int track, std::int64_t time,
                                 bool converted)
{
    TakeJournal journal;
    if (!TakeJournal::Read(TakeJournal::For(take), journal))
    {
        journal.track = track;
        journal.start = time;
    }
    journal.take = convertedFile.getFileName();
    journal.converted = converted;
    return journal;
}

} // namespace

void NRController::TellWhereTheImportDiffers(const juce::File& source, const AudioFileReport& report)
{
    const std::string name = Quoted(source);
    std::string title, text;
    if (report.damaged)
    {
        title = "Import Incomplete";
        text = name + " is damaged in places: what could not be decoded was left out" +
               (report.shortFile ? ", it ends early" : "") + ", and the rest was imported.";
    }
    else if (report.unsized)
    {
        title = "Import Notice";
        text = "The header of " + name +
               " gives no length (it was written as a stream, or its recording stopped before the length was "
               "written): the audio it holds, to the end of the file, was imported.";
    }
    else if (report.shortFile)
    {
        title = "Import Incomplete";
        text = name + " ends before the length its header gives: the audio it holds was imported.";
    }
    else if (report.ReadsBeyondClaim())
    {
        const double claimedRate = report.claimedRate > 0.0 ? report.claimedRate : report.rate;
        const std::int64_t claimed = report.claimedLength >= 0 ? report.claimedLength : report.length;
        title = "Import Notice";
        text = "The header of " + name + " gives " + Seconds(claimed, claimedRate) + " of audio at " +
               juce::String(claimedRate, 0).toStdString() + " Hz, but its audio runs " +
               Seconds(report.length, report.rate) + " at " + juce::String(report.rate, 0).toStdString() +
               " Hz: all of it was imported, as it runs.";
    }
    else if (report.channels <= 2)
    {
        return;
    }
    if (report.channels > 2)
    {
        // A track plays stereo: the file's channels were mixed down, and the user learns how.
        title = title.empty() ? "Import Notice" : title;
        text += (text.empty() ? "" : " ") + MixedDownText(source, report.channels);
    }
    (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, title, text, [](int) {});
}

Result NRController::ImportAudioFile(int track, const std::string& path, bool convert, std::int64_t time)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    const juce::File source = ToFile(path);
    if (!convert)
    {
        // A file of the idea's own (a take, a merge): placed here, at once.
        if (time == -1)
            time = t->GetClips().GetEndSamples();
        AudioFileReport report;
        if (engine != nullptr && source.existsAsFile())
            report = ExamineAudioFile(*engine->GetAudioFormatManager(), source, false);
        return PlaceImportedFile(track, source, source, false, time, report);
    }

    const juce::File folder = ToFile(t->GetAudioFolder());
    // A pipe, a device or a socket: opening a pipe that nobody writes to would never return.
    if (source.exists() && !source.isDirectory() && !ImportQueue::IsRegularFile(source))
    {
        TellNotAFile(source);
        return kResult_NotReadable;
    }
    if (!source.existsAsFile() || folder == juce::File() || engine == nullptr)
        return kResult_SourceFileMissing;
    // The copy or conversion into the idea's folder and the peak pass read the whole file: a job does them,
    // so a long file never holds up the window; it is placed here once done.
    juce::Uuid idea;
    (void)GetIdeaUuid(idea);
    return imports->StartImport(*engine, idea, track, time, source, folder);
}

void NRController::RemoveUnfinishedConversionsOfOpenIdea()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return;
    const juce::File folder = ToFile(document->GetIdea()->GetAudioFolder());
    if (folder == juce::File())
        return;
    // The destinations of this run's imports and conversions still running are reserved until they end.
    if (const int removed = ConversionFile::RemoveUnfinished(folder, imports->GetReservedFiles()); removed > 0)
        dbg_message("NRController -- removed " + std::to_string(removed) + " unfinished conversion file(s) from " +
                    folder.getFullPathName().toStdString());
}

void NRController::RemoveUnnamedFilesOfOpenIdea()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    if (!HasIdea())
        return;
    const juce::Uuid idea = document->GetIdea()->GetAttributes().GetUUID();
    // A download puts the idea's files in place one by one before its document: they are left to it. A save or
    // job of this process that still writes the idea may be about to name them.
    if ((cloud != nullptr && cloud->IsIdeaSyncing(idea)) || IdeaLocks::IsBeingWritten(idea))
        return;
    std::set<juce::String> busy = imports->GetReservedFiles();
    busy.insert(imports->GetTakesConverting().begin(), imports->GetTakesConverting().end());
    const auto unnamed = FindUnnamedIdeaFiles(*document->GetIdea(), document->getFile(), busy);
    if (unnamed.empty())
        return;
    std::set<std::string> paths;
    for (const auto& file : unnamed)
        paths.insert(file.getFullPathName().toStdString());
    clipFiles.Delete(paths, document->getFile().getSiblingFile("Audio"));
    int removed = 0;
    for (const auto& file : unnamed)
        if (!file.exists())
        {
            (void)TakeJournal::For(file).deleteFile();
            ++removed;
        }
    dbg_message("NRController -- removed " + std::to_string(removed) + " file(s) of " +
                document->getFile().getFileName().toStdString() + " that its saved document does not name");
}

bool NRController::WaitForImports(int timeoutMs)
{
    return imports->Wait(timeoutMs);
}

void NRController::CancelConversions()
{
    JUCE_ASSERT_MESSAGE_THREAD;
    dbg_message("NRController -- the user stopped the imports and conversions under way");
    imports->CancelAll();
}

void NRController::TellNotAFile(const juce::File& source)
{
    dbg_message("NRController::ImportAudioFile -- " + source.getFullPathName().toStdString() +
                " is not a regular file; not read");
    (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Import Failed",
                         "\"" + source.getFileName().toStdString() +
                             "\" is not a regular file (it is a pipe, a device or a socket), so it was not imported.",
                         [](int) {});
}

void NRController::FinishImport(PendingImport& import)
{
    juce::Uuid open;
    const bool sameIdea = GetIdeaUuid(open) == kResult_Success && open == import.idea;
    if (import.converted != kResult_Success || !sameIdea || GoodTrack(import.track) == nullptr)
    {
        ImportQueue::DeleteImported(import.destination);
        if (import.converted == kResult_Incomplete || !sameIdea)
        {
            dbg_message("NRController::ImportAudioFile -- the import of " +
                        import.source.getFullPathName().toStdString() +
                        " ended with its idea closed; nothing was placed");
            return;
        }
        if (import.notAFile)
            TellNotAFile(import.source);
        else if (import.converted != kResult_Success && import.source.existsAsFile())
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Import Failed", RefusedText(import), [](int) {});
        return;
    }
    std::int64_t time = import.time;
    if (time == -1)
        time = GoodTrack(import.track)->GetClips().GetEndSamples();
    (void)PlaceImportedFile(import.track, import.source, import.destination, true, time, import.report);
}

Result NRController::PlaceImportedFile(int track, const juce::File& source, const juce::File& file, bool copied,
                                       std::int64_t time, const AudioFileReport& report)
{
    auto* t = GoodTrack(track);
    if (t == nullptr)
        return kResult_Error;
    if (t->AddAudioClip(file.getFullPathName().toStdString(), copied, time) < 0)
    {
        // The user learns which file failed and why; a take of ours that held nothing is gone by then and
        // needs no word.
        if (source.existsAsFile())
            (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Import Failed",
                                 "\"" + source.getFileName().toStdString() +
                                     "\" is not audio Norvane can read, or holds none, so it was not imported.",
                                 [](int) {});
        return kResult_Error;
    }
    ClipsChanged();
    TellWhereTheImportDiffers(source, report);
    return kResult_Success;
}

Result NRController::Transcode(const std::string& source, const std::string& destination)
{
    const juce::File from = ToFile(source);
    if (!from.existsAsFile())
        return kResult_SourceFileMissing;
    if (engine == nullptr)
        return kResult_Error;
    return engine->ConvertFile(from, ToFile(destination));
}

bool NRController::NeedsTranscode(const std::string& path)
{
    const juce::File file = ToFile(path);
    if (!file.existsAsFile() || engine == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader(engine->GetAudioFormatManager()->createReaderFor(file));
    if (reader == nullptr)
        return false;
    return file.getFileExtension() != ".mp3" && reader->sampleRate > 48000.0;
}

Result NRController::StartTranscode(const std::string& source, const std::string& destination, int track,
                                    std::int64_t time)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    // The conversion belongs to the idea open now: it is placed there, and only there.
    juce::Uuid idea = juce::Uuid::null();
    (void)GetIdeaUuid(idea);
    imports->StartConversion(
        ToFile(source), ToFile(destination),
        // The idea is not opened anew while the job may write into its folder: the hold goes with the job's work.
        [this, source, destination, writing = IdeaLocks::HoldWhileWriting(idea)](BackgroundJob& job)
        {
            const Result converted = Transcode(source, destination); // stops at its next block once cancelled
            if (converted == kResult_Incomplete && job.ShouldStop())
                dbg_message("NRController -- stopped converting " + source +
                            "; the take is recovered when its idea opens again");
            return converted;
        },
        [this, idea, source, destination, track, time](Result converted)
        { FinishConversion(idea, source, destination, converted, track, time); });
    return kResult_Success;
}

void NRController::FinishConversion(const juce::Uuid& idea, const std::string& source, const std::string& destination,
                                    Result converted, int track, std::int64_t time)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    const juce::File take = ToFile(source);
    const juce::File result = ToFile(destination);
    const bool stoppedByUser = imports->WasCancelled(take);
    imports->ConversionFinished(take, result);
    if (converted == kResult_Incomplete && stoppedByUser)
    {
        // The user stopped it: the take is placed as recorded.
        dbg_message("NRController -- the conversion of " + source + " was stopped; placing the take as recorded");
        if (PlaceTake(idea, source, track, time))
            MarkTakeStopped(take);
        return;
    }
    if (converted == kResult_Incomplete)
        return; // stopped: the take keeps its journal, and the next opening of its idea places it

    // A take that cannot be converted is not lost: the user is told and the original take is placed.
    std::string placed = destination;
    if (converted != kResult_Success || !result.existsAsFile())
    {
        dbg_message("ERROR: NRController -- could not convert " + source + " (" + std::to_string(converted) +
                    "); placing the original take");
        (void)ShowMessageBox(kBoxButtons_Ok, kBoxIcon_Warning, "Conversion Failed",
                             "The recording could not be converted to 48 kHz. The original recording was placed on "
                             "the track instead.",
                             [](int) {});
        placed = source;
    }
    if (!idea.isNull() && IsOpenIdea(idea))
    {
        // The converted file stands for the recorded one now: the journal passes to it (marked stopped, as a
        // placed take's is until a save names it), or the next opening would recover the recording as a second
        // take.
        if (!PlaceTake(idea, placed, track, time))
            return;
        if (placed == source)
            MarkTakeStopped(take);
        else
        {
            TakeJournal journal = ConvertedTakeJournal(take, result, track, time, false);
            journal.stopped = true;
            if (journal.Write(TakeJournal::For(result)))
                (void)TakeJournal::For(take).deleteFile();
        }
        return;
    }
    if (placed == source)
        return; // the take's own journal places it when its idea opens again
    // Its idea is not open (another one is, or none): the converted take waits in the idea's folder with a
    // journal of its own, and the idea's next opening places it where the recording started.
    TakeJournal journal = ConvertedTakeJournal(take, result, track, time, true);
    std::unique_ptr<juce::AudioFormatReader> reader(
        engine != nullptr ? engine->GetAudioFormatManager()->createReaderFor(result) : nullptr);
    journal.sampleRate = reader != nullptr ? reader->sampleRate : 0.0;
    if (journal.Write(TakeJournal::For(result)))
        (void)TakeJournal::For(take).deleteFile();
    else
        dbg_message("ERROR: NRController -- could not keep the converted take " + destination +
                    " for its idea; the "
                    "recording is placed as recorded when the idea opens again");
}

bool NRController::PlaceTake(const juce::Uuid& idea, const std::string& file, int track, std::int64_t time)
{
    if (idea.isNull() || !IsOpenIdea(idea))
        return false;
    // Placing marks the idea modified and measures it.
    return ImportAudioFile(track, file, false, time) == kResult_Success;
}

void NRController::FinishTranscode(const juce::Uuid& idea, const std::string& destination, int track, std::int64_t time)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    (void)PlaceTake(idea, destination, track, time);
    if (auto* attached = relay.View())
        attached->HideTranscodeWait();
}

} // namespace nr
