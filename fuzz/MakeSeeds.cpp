// Writes the seed inputs of every fuzz target from real objects, saved the way the program saves them:
//   nr-fuzz-seeds <corpus folder>
// writes <corpus folder>/<Target>/seed-*. Inputs found by fuzzing are added to the corpus beside them.
#include "FuzzSupport.h"

#include "dsp/DSPChain.h"
#include "dsp/WaveEnvelope.h"
#include "engine/Engine.h"
#include "engine/IdeaSink.h"
#include "engine/ProcessorGraph.h"
#include "engine/TrackSource.h"
#include "foundation/time/Time.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Set once by main before the first seed is written; every target's folder is made below it.
juce::File gRoot;

// The target's folder is made on first use and a seed of the same name is replaced, so a second
// run renews the seeds and leaves other inputs in the folder alone. A failed write is reported on
// standard error, since PrivateHome sends standard output to /dev/null, and the run goes on with
// the next seed.
void Write(const char* target, const char* name, const void* data, std::size_t size)
{
    const auto folder = gRoot.getChildFile(target);
    (void)folder.createDirectory();
    if (!folder.getChildFile(name).replaceWithData(data, size))
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
}

void Write(const char* target, const char* name, const std::vector<std::uint8_t>& bytes)
{
    Write(target, name, bytes.data(), bytes.size());
}

// Writes size() bytes, so zero bytes inside the text are kept and no terminator is added.
void Write(const char* target, const char* name, const std::string& text)
{
    Write(target, name, text.data(), text.size());
}

/** The bytes of object inside a holder chunk: what LoadHeld reads. */
std::vector<std::uint8_t> Held(nr::VLXPersistStream& object)
{
    nr::fuzz::Holder holder(&object);
    nr::test::MemoryStream stream;
    (void)holder.Save(&stream, false);
    return stream.bytes;
}

/** The short take the clip-list and peak-file targets use: 0.1 s of mono audio at 44.1 kHz. */
void WriteTake(const juce::File& file)
{
    // The writer puts the final lengths into the WAV header when it is destroyed on return, so
    // callers may open the file as soon as this function is back.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 16, {}, 0));
    juce::AudioBuffer<float> buffer(1, 4410);
    // A step of 0.05 radians per sample is a tone of about 351 Hz (44100 * 0.05 / 2 pi), at a
    // quarter of full scale.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(0, i, 0.25f * std::sin(0.05f * float(i)));
    (void)writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: nr-fuzz-seeds <corpus folder>\n");
        return 2;
    }
    gRoot = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    (void)nr::fuzz::PrivateHome();
    // Built after PrivateHome, so it starts with HOME already in the temporary folder, and before
    // the documents, so it outlives the graphs that are given its address.
    nr::Engine engine;

    // Document, idea, track source, idea sink, clip list: one idea with two tracks, tags and a take.
    {
        nr::NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
        document.GetProcessorGraph()->SetEngine(&engine);
        document.CreateIdea("");
        auto* idea = document.GetIdea();
        for (int t = 0; t < 2; ++t)
        {
            int index = -1;
            (void)idea->AddTrack(index);
        }
        idea->GetAttributes().SetNotes("verse in D");
        idea->GetAttributes().SetTags({"demo", "guitar"});
        (void)idea->SetMasterPreset(1, "Hall");
        const auto audio = juce::File(idea->GetAudioFolder());
        // The take must exist before the clip that names it is added. The ClipList target keeps a
        // file of the same name in its own folder, so the stored clip may find audio there.
        WriteTake(audio.getChildFile("take.wav"));
        // Only the first track gets a clip and a preset; the second stays as AddTrack made it, so
        // the seeds hold both kinds.
        auto* track = idea->GetTrack(0);
        (void)track->AddAudioClip(audio.getChildFile("take.wav").getFullPathName().toStdString(), false, 22050);
        (void)track->SetPreset(2, "Overdrive");
        (void)document.saveDocument(document.getFile());
        // The Document target reads a whole file from disk, so its seed is the saved file read
        // back, not a held chunk.
        juce::MemoryBlock bytes;
        (void)document.getFile().loadFileAsData(bytes);
        Write("Document", "seed-idea-with-take", bytes.getData(), bytes.getSize());

        // These targets load through LoadHeld, so each object is saved again on its own inside a
        // holder, after all the edits above.
        Write("Idea", "seed-idea-with-take", Held(*idea));
        Write("ClipList", "seed-one-take", Held(track->GetClips()));
        Write("Processor", "seed-track-source", Held(*track->GetTrackSource()));
        Write("IdeaSink", "seed-master", Held(*idea->GetIdeaSink()));
        nr::DSPChain* chain = nullptr;
        if (track->GetTrackSource()->GetDSPChain(chain) == nr::kResult_Success && chain != nullptr)
        {
            // The EffectChain target loads a chain straight from the stream, so it is saved bare;
            // a holder chunk around it would not match.
            nr::test::MemoryStream stream;
            (void)chain->Save(&stream, false);
            Write("EffectChain", "seed-track-chain", stream.bytes);
        }
        nr::DSPChain* master = nullptr;
        if (idea->GetIdeaSink()->GetDSPChain(master) == nr::kResult_Success && master != nullptr)
        {
            nr::test::MemoryStream stream;
            (void)master->Save(&stream, false);
            Write("EffectChain", "seed-master-chain", stream.bytes);
        }

        std::string json;
        (void)idea->GetAttributes().ToJson(json, true);
        Write("IdeaJson", "seed-idea", json);
        // No closing zero byte here: the IdeaJson target adds it when it writes the cloud-state
        // file.
        Write("IdeaJson", "seed-cloud-state", std::string(R"({"Revision": 3, "Modified": true})"));
        nr::NRDocument second(".nr", "*.nr", "Open Idea", "Save Idea");
        second.GetProcessorGraph()->SetEngine(&engine);
        second.CreateIdea("");
        std::string other;
        (void)second.GetIdea()->GetAttributes().ToJson(other, false);
        // The target splits its input at zero bytes, so this gives two texts. The separator is
        // built by count because a "\0" literal would append nothing. The target also keeps the
        // texts in a set, where two equal ones would become one, hence a second idea.
        Write("LibraryReconcile", "seed-two-ideas", json + std::string(1, '\0') + other);
    }

    // An empty idea document: no tracks.
    {
        nr::NRDocument document(".nr", "*.nr", "Open Idea", "Save Idea");
        document.GetProcessorGraph()->SetEngine(&engine);
        document.CreateIdea("");
        (void)document.saveDocument(document.getFile());
        juce::MemoryBlock bytes;
        (void)document.getFile().loadFileAsData(bytes);
        Write("Document", "seed-empty-idea", bytes.getData(), bytes.getSize());
    }

    // Times of every format.
    {
        nr::Time samples = nr::Time::Samples(std::int64_t(44100));
        nr::Time seconds = nr::Time::Seconds(1.5);
        // Left as constructed, to store a time that was never given a value.
        nr::Time none;
        nr::Time musical;
        musical.SetMeasureBeatTick(nr::MeasureBeatTick(2, 3, 240));
        Write("Time", "seed-measure-beat-tick", Held(musical));
        Write("Time", "seed-samples", Held(samples));
        Write("Time", "seed-seconds", Held(seconds));
        Write("Time", "seed-none", Held(none));
    }

    // The peak file of the short take, as the clip computes it.
    {
        // The next ScratchFolder call empties this folder, so the take and its peaks must be read
        // before then.
        const auto folder = nr::fuzz::ScratchFolder();
        const auto take = folder.getChildFile("take.wav");
        WriteTake(take);
        juce::WavAudioFormat wav;
        // The reader takes over the released stream, and the true argument has it deleted if the
        // file cannot be opened.
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(take.createInputStream().release(), true));
        nr::WaveEnvelope envelope;
        const auto peaks = folder.getChildFile("take.nrpeaks");
        (void)envelope.readFile(*reader, peaks);
        // The seed is what readFile left at the peaks path, not the envelope in memory.
        juce::MemoryBlock bytes;
        (void)peaks.loadFileAsData(bytes);
        Write("PeakFile", "seed-take", bytes.getData(), bytes.getSize());
    }
    // A short sound in each format the import reads, ours for MP3.
    {
        // 2205 frames are 50 ms. Where a format keeps that exact length, the AudioImport target
        // reads blocks at 0 and 2048 and one near the end at 157, but none from the middle, which
        // needs more than 16384.
        juce::AudioBuffer<float> buffer(2, 2205);
        // The right channel runs one sample ahead of the left, so the two differ and a stereo
        // coder has a difference to store.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, 0.25f * std::sin(0.05f * float(i + c)));
        nr::Engine engine;
        for (const char* extension : {".wav", ".aiff", ".flac", ".ogg", ".mp3"})
        {
            auto* format = engine.GetFileFormat(extension, true);
            juce::MemoryBlock bytes;
            {
                // The writer owns the memory stream. Both must be gone before bytes is used: only
                // then is the header or last frame written and the block cut to its true size.
                std::unique_ptr<juce::AudioFormatWriter> writer(
                    format != nullptr
                        ? format->createWriterFor(new juce::MemoryOutputStream(bytes, false), 44100.0, 2, 16, {}, 0)
                        : nullptr);
                // An extension without a format or a writer gets no seed; the others are still
                // written.
                if (writer == nullptr)
                    continue;
                (void)writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
            }
            // The extension only tells the seeds apart: the target gets bytes without a name and
            // tries every known format on them.
            Write("AudioImport", (std::string("seed-sound") + extension).c_str(), bytes.getData(), bytes.getSize());
        }
    }
    std::printf("seeds written to %s\n", gRoot.getFullPathName().toRawUTF8());
    return 0;
}
