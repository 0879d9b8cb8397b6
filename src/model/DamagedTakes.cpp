#include "model/DamagedTakes.h"

#include "engine/clips/PeakFile.h"
#include "engine/formats/AudioFileWriter.h"
#include "engine/formats/CheckedAudioFormat.h"
#include "engine/formats/ConversionFile.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "interfaces/IEngine.h"
#include "model/Idea.h"
#include "model/Track.h"

#include <map>
#include <memory>

#include <sys/stat.h>

namespace nr
{

namespace
{

bool IsTakePlainFile(const juce::File& file)
{
    struct stat info = {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

/** Writes what reader decodes into a fresh file through format; false (and nothing left) when it cannot. */
bool WriteWhatDecodes(IEngine& engine, juce::AudioFormatReader& reader, const juce::File& take, const juce::File& to)
{
    auto* format = engine.GetFileFormat(take.getFileExtension(), true);
    if (format == nullptr)
        return false;
    (void)to.deleteFile();
    bool written = false;
    {
        auto writer = MakeAudioFileWriter(*format, to, reader.sampleRate, static_cast<int>(reader.numChannels),
                                          static_cast<int>(reader.bitsPerSample));
        written = writer != nullptr && writer->writeFromAudioReader(reader, 0, reader.lengthInSamples);
    }
    if (!written)
        (void)to.deleteFile();
    return written;
}

} // namespace

bool WriteAnewWhatDecodes(IEngine& engine, const juce::File& file)
{
    auto* formats = engine.GetAudioFormatManager();
    const juce::File fresh = ConversionFile::TemporaryFor(file);
    {
        std::unique_ptr<juce::AudioFormatReader> reader(formats != nullptr ? formats->createReaderFor(file) : nullptr);
        if (reader == nullptr || !WriteWhatDecodes(engine, *reader, file, fresh))
            return false;
    }
    if (fresh.moveFileTo(file))
        return true;
    (void)fresh.deleteFile();
    return false;
}

std::vector<DamagedTake> SetAsideDamagedTakes(Idea& idea, IEngine& engine)
{
    std::vector<DamagedTake> damaged;
    auto* formats = engine.GetAudioFormatManager();
    const auto folderPath = ToJuceString(idea.GetAudioFolder());
    if (formats == nullptr || !juce::File::isAbsolutePath(folderPath))
        return damaged;
    const juce::File folder(folderPath);

    // The clips of each file: a file may be played by more than one.
    std::map<juce::String, std::vector<AudioClip*>> clipsOfFile;
    for (int t = 0; t < idea.GetNumTracks(); ++t)
        if (Track* track = idea.GetTrack(t))
        {
            auto& clips = track->GetClips();
            for (int c = 0; c < clips.GetNumAudioClips(); ++c)
                if (AudioClip* clip = clips.GetAudioClip(c); clip != nullptr && !clip->IsDeleted())
                    clipsOfFile[clip->GetFile().getFullPathName()].push_back(clip);
        }

    for (const auto& [path, clips] : clipsOfFile)
    {
        const juce::File take(path);
        if (take.getParentDirectory() != folder || !IsTakePlainFile(take))
            continue;
        auto reader = clips.front()->GetAudioReader();
        if (reader == nullptr)
        {
            if (juce::FileInputStream(take).failedToOpen())
                continue; // out of reach now (its rights, the disk), not shown to be damaged
            // It opens now: a disk that answered the load's open with an error a moment ago gets one more reader
            // before the take counts as damaged.
            for (AudioClip* clip : clips)
                clip->SetAudioReader(std::shared_ptr<juce::AudioFormatReader>(formats->createReaderFor(take)), true);
            reader = clips.front()->GetAudioReader();
        }
        const bool unreadable = reader == nullptr;
        if (!unreadable && !reader->metadataValues.containsKey(CheckedAudioFormat::kShortFileKey))
            continue;

        DamagedTake found;
        found.name = take.getFileName();
        found.keptAs = take.getSiblingFile(take.getFileName() + ".damaged").getNonexistentSibling(false);
        // What decodes is written beside it first (under the name a killed conversion's leftover has, which the
        // next opening removes), so that a failure leaves everything as it was.
        const juce::File fresh = ConversionFile::TemporaryFor(take);
        if (!unreadable)
        {
            std::unique_ptr<juce::AudioFormatReader> own(formats->createReaderFor(take));
            if (own == nullptr || !WriteWhatDecodes(engine, *own, take, fresh))
            {
                dbg_message("ERROR: SetAsideDamagedTakes -- " + take.getFullPathName().toStdString() +
                            " ends early and could not be written anew; left as it is");
                continue;
            }
            found.keptSamples = own->lengthInSamples;
            found.sampleRate = own->sampleRate;
        }
        for (AudioClip* clip : clips)
            clip->SetAudioReader(nullptr, false); // the file is let go of before it moves
        if (!take.moveFileTo(found.keptAs))
        {
            dbg_message("ERROR: SetAsideDamagedTakes -- " + take.getFullPathName().toStdString() +
                        " could not be set aside");
            (void)fresh.deleteFile();
            continue;
        }
        (void)GetPeakFile(take).deleteFile(); // drawn from the damaged file
        if (!unreadable && fresh.moveFileTo(take))
        {
            for (AudioClip* clip : clips)
                clip->SetAudioReader(std::shared_ptr<juce::AudioFormatReader>(formats->createReaderFor(take)), true);
        }
        dbg_message("ERROR: SetAsideDamagedTakes -- " + take.getFullPathName().toStdString() +
                    (unreadable ? " cannot be read"
                                : " ends early (" + std::to_string(found.keptSamples) + " samples decode, kept)") +
                    "; set aside as " + found.keptAs.getFileName().toStdString());
        damaged.push_back(found);
    }
    return damaged;
}

} // namespace nr
