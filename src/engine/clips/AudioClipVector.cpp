#include "engine/clips/AudioClipVector.h"

#include "engine/UnheardBuild.h"
#include "foundation/basics/Debug.h"
#include "foundation/persist/VLXPersistDDX.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITimeManager.h"

#include <algorithm>

namespace nr
{

AudioClipVector::AudioClipVector(IEngine* engineIn) : engine(engineIn), start(0), end(0) {}

AudioClipVector::~AudioClipVector() = default;

std::unique_lock<std::recursive_mutex> AudioClipVector::LockEngine()
{
    return UnheardBuild::LockEngine(engine);
}

double AudioClipVector::Seconds(const Time& t)
{
    if (auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr)
        return tm->ToSeconds(t).float64();
    if (t.IsInSeconds())
        return t.float64();
    return t.IsInSamples() ? t.float64() / 44100.0 : 0.0;
}

Time AudioClipVector::Earlier(const Time& a, const Time& b)
{
    if (auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr)
        return tm->Min(a, b);
    return Seconds(b) > Seconds(a) ? a : b;
}

Time AudioClipVector::Later(const Time& a, const Time& b)
{
    if (auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr)
        return tm->Max(a, b);
    return Seconds(a) > Seconds(b) ? a : b;
}

std::int32_t AudioClipVector::AddAudioClip(const AudioClip& clip, bool overwrite)
{
    auto copy = std::make_unique<AudioClip>(clip);
    if (!folder.empty())
        copy->SetFolder(folder);

    // The bounds and the older clips' new regions are worked out first, the regions on copies of the clips that
    // nothing plays; the engine's mutex is then held only while the list grows and the clips take their new
    // regions, which allocates nothing.
    const Time newEnd = Later(end, clip.GetEndTime());
    const Time newStart = Earlier(start, clip.GetStartTime());
    std::vector<std::pair<AudioClip*, std::unique_ptr<AudioClip>>> trimmed;
    if (overwrite)
        trimmed = TrimmedCopies(clip);
    // A full list grows into room allocated here, so that under the mutex the clips only change places.
    std::vector<std::unique_ptr<AudioClip>> grown;
    if (clips.size() == clips.capacity())
        grown.reserve(std::max<size_t>(8, clips.size() * 2));
    auto lock = LockEngine();
    if (grown.capacity() > 0)
    {
        for (auto& older : clips)
            grown.push_back(std::move(older));
        clips.swap(grown); // grown keeps the old, empty storage, freed with it after the lock
    }
    end = newEnd;
    start = newStart;
    for (auto& [older, edited] : trimmed)
        older->SwapRegions(*edited); // edited keeps the old regions, freed after the lock
    clips.push_back(std::move(copy));
    return static_cast<std::int32_t>(clips.size() - 1);
}

std::vector<std::pair<AudioClip*, std::unique_ptr<AudioClip>>> AudioClipVector::TrimmedCopies(const AudioClip& clip)
{
    std::vector<std::pair<AudioClip*, std::unique_ptr<AudioClip>>> trimmed;
    auto& newClip = const_cast<AudioClip&>(clip);
    for (auto& listed : clips)
    {
        // A clip without audio cannot place its regions in time; it is kept as it was loaded.
        if (!listed->HasAudio())
            continue;
        auto older = std::make_unique<AudioClip>(*listed);
        const UnheardBuild unheard; // the copy is edited, which nothing plays
        bool changed = false;
        for (int nr = 0; nr < newClip.GetNumRegions(); ++nr)
        {
            const double ns = Seconds(newClip.GetRegionStartTime(nr));
            const double ne = Seconds(newClip.GetRegionEndTime(nr));
            struct Split
            {
                Time position;
                double from, to;
            };
            std::vector<Split> splits;
            for (int i = 0; i < older->GetNumRegions();)
            {
                const double es = Seconds(older->GetRegionStartTime(i));
                const double ee = Seconds(older->GetRegionEndTime(i));
                if (ns > ee || ne <= es)
                {
                    ++i;
                    continue;
                }
                changed = true;
                if (ns <= es && ee <= ne)
                {
                    older->RemoveRegion(i);
                }
                else if (ns <= es)
                {
                    older->SetRegionStartTime(i, Time::Seconds(ne));
                    ++i;
                }
                else if (ee <= ne)
                {
                    older->SetRegionEndTime(i, Time::Seconds(ns));
                    ++i;
                }
                else
                {
                    // The new region lies inside this one: keep the part before it here and play the part
                    // after it from a further region of the same audio.
                    const Region region = older->GetRegion(i);
                    const double position = Seconds(region.GetRegionStartTime());
                    splits.push_back({region.GetRegionStartTime(), ne - position, ee - position});
                    older->SetRegionEndTime(i, Time::Seconds(ns));
                    ++i;
                }
            }
            for (const auto& split : splits)
                (void)older->AddRegion(split.position, Time::Seconds(split.from), Time::Seconds(split.to));
            if (older->GetNumRegions() == 0)
            {
                changed = changed || !older->IsDeleted();
                older->SetDeleted(true);
            }
        }
        if (changed)
            trimmed.emplace_back(listed.get(), std::move(older));
    }
    return trimmed;
}

namespace
{

/** Walks the regions of every clip with audio, under the clip's mutex: keep(clip, i) trims region i and says
    whether it stays. A region it does not keep is removed; a clip left without regions is marked deleted. */
template <typename Clips, typename Keep> void CropRegions(Clips& clips, Keep&& keep)
{
    for (auto& clip : clips)
    {
        if (!clip->HasAudio())
            continue;
        std::lock_guard<std::recursive_mutex> clipLock(clip->GetMutex());
        for (int i = 0; i < clip->GetNumRegions();)
        {
            if (keep(*clip, i))
                ++i;
            else
                clip->RemoveRegion(i);
        }
        if (clip->GetNumRegions() == 0)
            clip->SetDeleted(true);
    }
}

} // namespace

Result AudioClipVector::CropEnd(Time t)
{
    if (engine == nullptr || engine->GetTimeManager() == nullptr)
        return kResult_NotFound;
    auto lock = LockEngine();
    const double limit = Seconds(t);
    CropRegions(clips,
                [&](AudioClip& clip, int i)
                {
                    if (limit <= Seconds(clip.GetRegionStartTime(i)))
                        return false;
                    if (Seconds(clip.GetRegionEndTime(i)) > limit)
                        clip.SetRegionEndTime(i, t);
                    return true;
                });
    return kResult_Success;
}

Result AudioClipVector::CropStart(Time t)
{
    if (engine == nullptr || engine->GetTimeManager() == nullptr)
        return kResult_NotFound;
    auto lock = LockEngine();
    const double limit = Seconds(t);
    CropRegions(clips,
                [&](AudioClip& clip, int i)
                {
                    if (Seconds(clip.GetRegionEndTime(i)) <= limit)
                        return false;
                    if (Seconds(clip.GetRegionStartTime(i)) < limit)
                        clip.SetRegionStartTime(i, t);
                    return true;
                });
    return kResult_Success;
}

void AudioClipVector::UpdateBounds()
{
    auto lock = LockEngine();
    start = Time(0);
    end = Time(0);
    for (auto& clip : clips)
    {
        if (clip->GetNumRegions() == 0)
            continue;
        end = Later(end, clip->GetEndTime());
        start = Earlier(start, clip->GetStartTime());
    }
}

std::int64_t AudioClipVector::GetStartSamples()
{
    auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    return tm != nullptr ? tm->ToSamples(start).int64() : 0;
}

std::int64_t AudioClipVector::GetEndSamples()
{
    auto* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    return tm != nullptr ? tm->ToSamples(end).int64() : 0;
}

void AudioClipVector::SetFolder(const std::string& newFolder)
{
    folder = newFolder;
    for (auto& clip : clips)
        clip->SetFolder(newFolder);
}

AudioClip* AudioClipVector::GetAudioClip(int index)
{
    if (index < 0 || index >= static_cast<int>(clips.size()))
        return nullptr;
    return clips[size_t(index)].get();
}

Result AudioClipVector::Persist(std::uint16_t version, VLXPersistDDX& ddx)
{
    if (version != 0)
        return kResult_Error;
    const auto listed = [](const auto& clip) { return !clip->IsDeleted(); };
    auto count = static_cast<std::int32_t>(std::count_if(clips.begin(), clips.end(), listed));
    NR_PERSIST(ddx.PersistInt32(&count));
    if (ddx.IsStoring())
    {
        for (auto& clip : clips)
            if (listed(clip))
                NR_PERSIST(ddx.PersistObject(clip.get()));
        return kResult_Success;
    }

    {
        auto lock = LockEngine();
        clips.clear();
    }
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto clip = std::make_unique<AudioClip>(engine);
        clip->SetFolder(folder);
        const Result result = ddx.PersistObject(clip.get());
        // A clip whose chunk was read whole but whose file is missing or refused stays as an entry without
        // audio, so that the next save writes it back instead of dropping it and every clip after it.
        if (result != kResult_Success && result != kResult_NotReadable)
            return result;
        if (result == kResult_NotReadable)
            dbg_message("AudioClipVector::Persist -- clip " + std::to_string(i) + " has no audio; kept");
        auto lock = LockEngine();
        clips.push_back(std::move(clip));
    }
    return kResult_Success;
}

std::vector<std::unique_ptr<AudioClip>> AudioClipVector::DropDeletedClips(const std::set<std::string>& files)
{
    std::vector<std::unique_ptr<AudioClip>> dropped;
    const auto named = [&files](const auto& clip)
    { return clip->IsDeleted() && files.count(clip->GetFile().getFullPathName().toStdString()) != 0; };
    // The list changes only under the engine's mutex, taken only when there is a clip to drop.
    if (std::none_of(clips.begin(), clips.end(), named))
        return dropped;
    auto lock = LockEngine();
    for (auto it = clips.begin(); it != clips.end();)
    {
        if (named(*it))
        {
            dropped.push_back(std::move(*it));
            it = clips.erase(it);
        }
        else
        {
            ++it;
        }
    }
    return dropped;
}

Result AudioClipVector::OnPersistEnd(VLXPersistDDX& ddx)
{
    if (ddx.IsStoring())
        return kResult_Success;
    auto lock = LockEngine();
    for (auto& clip : clips)
    {
        end = Later(end, clip->GetEndTime());
        start = Earlier(start, clip->GetStartTime());
    }
    return kResult_Success;
}

} // namespace nr
