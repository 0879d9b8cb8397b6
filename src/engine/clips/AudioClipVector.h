#pragma once

#include "engine/clips/AudioClip.h"
#include "foundation/persist/VLXPersistObject.h"
#include "foundation/time/Time.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nr
{

class IEngine;

/** The audio of one track: its clips in the order they were added, the folder their files live in and the
    earliest start and latest end over them. Adding a clip with overwrite punches it in over the older clips'
    regions; a clip left without regions is marked deleted. A save leaves deleted clips out of the document; once
    that document is on the disk, its saver drops them (DropDeletedClips) and deletes their files.

    The audio thread walks the list (through the clip source) while it holds the engine's mutex, so every
    change to which clips the list holds is made under that mutex; a clip's regions are guarded by the clip's
    own mutex. Saved as chunk 'aclp': the clip count, then the clips. */
class AudioClipVector : public VLXPersistObject
{
public:
    static constexpr std::uint32_t kChunkID = MakeChunkID("aclp");

    explicit AudioClipVector(IEngine* engine);
    ~AudioClipVector() override;

    AudioClipVector(const AudioClipVector&) = delete;
    AudioClipVector& operator=(const AudioClipVector&) = delete;

    /** Stores a copy of clip (in the list's folder) and returns its index. With overwrite, the older clips'
        regions give way wherever the new clip's regions lie: removed, shortened or split in two. Clips
        without audio keep their regions. */
    std::int32_t AddAudioClip(const AudioClip& clip, bool overwrite);
    /** Trim every region to start no earlier (CropStart) or end no later (CropEnd) than t; regions wholly
        outside go. The list's own start and end stay. 9 without a time manager. */
    Result CropStart(Time t);
    Result CropEnd(Time t);
    /** Recompute start and end from the clips that have regions; start is never later than 0. */
    void UpdateBounds();
    /** Start and end in samples, truncated; 0 without a time manager. */
    std::int64_t GetStartSamples();
    std::int64_t GetEndSamples();
    Time GetStartTime() const { return start; }
    Time GetEndTime() const { return end; }
    /** The track's audio folder, also given to every clip. */
    void SetFolder(const std::string& folder);
    std::string GetFolder() const { return folder; }
    /** The clip at index, or null when out of range. */
    AudioClip* GetAudioClip(int index);
    int GetNumAudioClips() const { return static_cast<int>(clips.size()); }
    IEngine* GetEngine() const { return engine; }

    std::uint32_t GetChunkID() const override { return kChunkID; }
    int NeedTOCEntry() const override { return 0; }
    /** Storing writes the clips not marked deleted and changes nothing: the list and every file stay as they
        are, since the document may never reach the disk (a failed write) or is a render's copy. Loading keeps a
        clip whose file is missing or refused as an entry without audio (saved back as it was) and goes on with
        the next one. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;
    /** Removes from the list the clips marked deleted whose file (AudioClip::GetFile, full path) is in files, and
        hands them back to be freed outside the engine's mutex. Their files are left alone. */
    std::vector<std::unique_ptr<AudioClip>> DropDeletedClips(const std::set<std::string>& files);
    /** After loading: start and end take in every clip's bounds. */
    Result OnPersistEnd(VLXPersistDDX& ddx) override;

private:
    std::unique_lock<std::recursive_mutex> LockEngine();
    /** For every listed clip with audio whose regions clip's regions overlap: a copy with the overlapped parts
        removed, shortened or split off (marked deleted when no region is left), beside the clip it replaces. */
    std::vector<std::pair<AudioClip*, std::unique_ptr<AudioClip>>> TrimmedCopies(const AudioClip& clip);
    double Seconds(const Time& t);
    Time Earlier(const Time& a, const Time& b);
    Time Later(const Time& a, const Time& b);

    std::vector<std::unique_ptr<AudioClip>> clips; // owned; addresses stay while the clip is listed
    IEngine* engine = nullptr;
    std::string folder;
    Time start;
    Time end;
};

} // namespace nr
