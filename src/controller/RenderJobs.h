#pragma once

#include "controller/OfflineRender.h"
#include "foundation/basics/BackgroundJobs.h"
#include "interfaces/ResultCodes.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace nr
{

/** The work of the export and merge jobs. Each renders a copy of the idea that the message thread took
    (OfflineRender::Source) on the job's thread, and hands back an outcome that the message thread completes;
    nothing of the open idea is reached. */
class RenderJobs
{
public:
    /** What an export job hands back: until it has ended, that it was stopped. */
    struct ExportOutcome
    {
        Result result = kResult_Incomplete;
        std::vector<std::string> files;
        std::vector<std::string> failed;     // files that could not be written (or came out holding no audio)
        std::vector<std::string> notMade;    // files not rendered because audio they hold could not be read
        std::vector<std::string> unreadable; // the clip files those could not read
    };

    /** What a merge job hands back. Its file goes with it unless the merge placed it: a merge stopped, dropped,
        failed or never delivered (its controller went first) leaves nothing behind. */
    struct MergeOutcome
    {
        ~MergeOutcome();
        /** Deletes the render unless the merge placed it. Called where the merge ends without placing it, so that
            the file is gone when the merge reports its end, not only once the job lets go of its outcome. */
        void DiscardRender();

        Result result = kResult_Incomplete;
        juce::Uuid idea;
        std::vector<int> merged;
        std::vector<std::string> content; // the merged tracks' content when the copy was taken
        int target = 0;
        juce::File file;
        double gain = 1.0; // the merged clip's gain (OfflineRender::RenderMerge)
        bool placed = false;
    };

    /** Renders source into folder, the mix alone (mix) or each of tracks alone, as ExportFileName names them
        after name and extension: a file is listed only when its render succeeded and holds audio; the others
        are listed as not made, with the clip files they could not read, or as failed. */
    static void Export(const OfflineRender::Source& source, const std::vector<int>& tracks, bool mix,
                       const juce::File& folder, const std::string& name, const std::string& extension,
                       ExportOutcome& outcome, BackgroundJob& job);

    /** Renders the mix of outcome's merged tracks (every track with allTracks) of source, as it reaches the
        master chain, into the first free numbered file of folder named prefix with extension, with the headroom
        OfflineRender::RenderMerge gives it. */
    static void Merge(const OfflineRender::Source& source, bool allTracks, const juce::File& folder,
                      const std::string& prefix, const std::string& extension, MergeOutcome& outcome,
                      BackgroundJob& job);
};

} // namespace nr
