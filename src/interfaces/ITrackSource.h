#pragma once

namespace nr
{

class AudioClipVector;
class ClipProcessorSource;

/** What is particular to the processor of one track: the clip list it plays, its recording state (a
    recording track plays nothing) and its embedded clip source, through which callers reach the track's
    own loop range. */
class ITrackSource
{
public:
    virtual ~ITrackSource() = default;
    /** The clips to play; not owned. */
    virtual void SetAudioClipVector(AudioClipVector* clips) = 0;
    virtual void SetRecording(bool recording) = 0;
    virtual ClipProcessorSource* GetClipSource() = 0;
};

} // namespace nr
