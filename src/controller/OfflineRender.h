#pragma once

#include "foundation/time/TimeSignature.h"
#include "interfaces/NRTypes.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nr
{

class Engine;
class IEngine;
class Idea;
class NRDocument;

/** An idea rendered away from the live audio: a copy of the idea, loaded into a document of its own and played
    by an engine of its own that never joins the audio device and drives its own transport. Nothing the user
    does to the live transport reaches the render, and the render takes none of the live engine's locks.

    Threads: Snapshot runs on the message thread, which owns the open idea; the rest runs on the one worker
    thread (a job) that makes, uses and destroys the render. */
class OfflineRender
{
public:
    /** What a render takes from the live side: plain values, read on the message thread. */
    struct Source
    {
        /** The idea's document as a save writes it; empty: the render reads documentPath as last saved. */
        std::vector<unsigned char> document;
        /** Where the idea's document lives: its "Audio" folder beside it holds the clips' files. */
        std::string documentPath;
        /** The folder the live idea's clips read their files from, when it is not yet the "Audio" folder beside
            the document (a copy of the idea whose audio is still being copied); empty: that one. */
        std::string audioFolder;
        double sampleRate = 44100.0;
        /** The live tempo and signature; a tempo of 0 keeps the idea's own. */
        double tempo = 0.0;
        TimeSignature signature;
    };

    /** Message thread: document (the open one) written into memory with the live engine's rate, tempo and
        signature, and the folder its clips read from. The error code of the writing when it fails. */
    [[nodiscard]] static Result Snapshot(NRDocument& document, IEngine& live, Source& out);

    OfflineRender();
    ~OfflineRender();

    OfflineRender(const OfflineRender&) = delete;
    OfflineRender& operator=(const OfflineRender&) = delete;

    /** Loads source into this render's document and readies its engine. 9 when the document's file is
        missing (a source without bytes), 11 when it cannot be read. */
    [[nodiscard]] Result Load(const Source& source);
    /** The loaded idea; null before a Load succeeded. */
    Idea* GetIdea();
    /** The end of the idea's audio (the latest clip end over its tracks), in samples at the render's rate. */
    std::int64_t GetAudioEndSamples();

    /** Renders the idea from its first sample to the end of its audio (the master limiter's look-ahead
        compensated) into file (stereo, the format of the file's extension, at bits per sample as
        Engine::Bounce takes them): every track as the idea wires them when tracks is empty, else only the listed
        tracks mixed (wired to the master chain alone for this render). shouldStop is asked before every block:
        true ends the render with 17, file untouched. progress (optional) hears the share rendered, 0..1. 3
        before a Load; else the engine's bounce code. */
    [[nodiscard]] Result Render(const juce::File& file, const std::vector<int>& tracks,
                                const std::function<bool()>& shouldStop, const std::function<void(float)>& progress,
                                int bits = 16);

    /** As Render, for a merge: the mix is rendered as floats first (beside file, removed after), then written
        into file at 24 bits (the format's deepest when it has not 24) at a level chosen from its measured peak:
        1, or the largest power of two below 1 that keeps every sample below full scale, so nothing is clipped and
        samples of 16-bit takes keep their exact values. gain receives what makes the level up (1 / level): the
        merged clip plays with it (AudioClip::SetGain). 1 when the float render cannot be read back or file
        cannot be written; else Render's code. */
    [[nodiscard]] Result RenderMerge(const juce::File& file, const std::vector<int>& tracks,
                                     const std::function<bool()>& shouldStop,
                                     const std::function<void(float)>& progress, double& gain);

    /** After a Load, for a merge: the renders hold the tracks' mix as it reaches the master chain: without the
        master equaliser, reverb and limiter and without "Master Gain". The merged take is played through them
        again, as the tracks were: rendered into it as well, they would act twice. 3 before a Load. */
    [[nodiscard]] Result LeaveOutMasterChain();

    /** True when file holds audio frames this render's formats can read: a render that failed or wrote nothing
        does not. */
    bool HoldsAudio(const juce::File& file);

    /** Tests only: hook (null: none) is called on the render's thread at every rendered block with the share
        rendered so far, so that a test can act at a chosen moment of a render. Set while no render runs. */
    static void SetBlockHookForTests(std::function<void(float)> hook);

private:
    /** How late the idea's output comes: the master limiter's look-ahead while it clips, else 0. */
    int LatencySamples();
    /** Connects output 0 of every listed track's source to the idea's sink (connect) or removes that link. */
    void Wire(const std::vector<int>& tracks, bool connect);

    std::unique_ptr<Engine> engine;
    std::unique_ptr<NRDocument> document;
    bool loaded = false;
};

} // namespace nr
