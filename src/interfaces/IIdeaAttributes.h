#pragma once

#include "interfaces/NRTypes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <set>
#include <string>

namespace nr
{

/** What the library, the screens and the web service know about an idea apart from its audio: identity,
    name, file name, icon, notes, colour, tags, times, counters, view modes and the devices of the last save.
    Strings are UTF-8 byte strings. Used from the message thread and the controller's worker threads. */
class IIdeaAttributes
{
public:
    virtual ~IIdeaAttributes() = default;

    virtual juce::Uuid GetUUID() = 0;
    virtual void SetUUID(const juce::Uuid& uuid) = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& name) = 0;
    /** A full path right after a new idea is made, the document file's name alone once it was saved. */
    virtual std::string GetFileName() = 0;
    virtual void SetFileName(const std::string& fileName) = 0;
    virtual std::string GetIconFileName() = 0;
    virtual void SetIconFileName(const std::string& fileName) = 0;
    virtual std::string GetNotes() = 0;
    virtual void SetNotes(const std::string& notes) = 0;
    /** Red in bits 0-7, green in 8-15, blue in 16-23. */
    virtual int GetColor() = 0;
    virtual void SetColor(int color) = 0;
    virtual int GetTimesSaved() = 0;
    virtual void SetTimesSaved(int count) = 0;
    virtual int GetTimesOpened() = 0;
    virtual void SetTimesOpened(int count) = 0;
    /** Inserts every tag text into the caller's set. */
    virtual void GetTags(std::set<std::string>& out) = 0;
    /** Replaces the tags with one tag per text. */
    virtual void SetTags(const std::set<std::string>& tags) = 0;
    virtual void SetTimelineMode(int mode) = 0;
    virtual int GetTimelineMode() = 0;
    virtual void SetSnapMode(int mode) = 0;
    virtual int GetSnapMode() = 0;
    /** Milliseconds since 1970-01-01 UTC. */
    virtual const std::int64_t& GetModificationTime() = 0;
    virtual void SetModificationTime(std::int64_t timeMs) = 0;
    virtual const std::int64_t& GetCreationTime() = 0;
    virtual void SetCreationTime(std::int64_t timeMs) = 0;
    virtual std::string GetRecordDevice() = 0;
    virtual void SetRecordDevice(const std::string& name) = 0;
    virtual std::string GetPlaybackDevice() = 0;
    virtual void SetPlaybackDevice(const std::string& name) = 0;
    /** Tracks that hold audio, or all of them while input monitoring is on. */
    virtual int GetNumTracksUsed() = 0;
    /** The idea metadata JSON; withFiles adds the preview file to "Files". Always 0. */
    virtual Result ToJson(std::string& out, bool withFiles) = 0;
};

} // namespace nr
