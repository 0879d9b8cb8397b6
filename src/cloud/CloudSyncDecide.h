#pragma once

// The plan of a sync pass, idea by idea and file by file: what is sent or fetched, decided from the names,
// revisions and times the service lists and the files on disk, without a request. The passes carry it out.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

namespace nr
{

/** What an ideas answer says the service holds: the idea JSON of each idea in a kept state (0, 1, 4, 6), by
    its "UUID", and the modification times of its stored files by name (of onlyId alone when that is given). */
struct CloudIdeaIndex
{
    std::map<juce::String, juce::var> ideaJson;
    std::map<juce::String, std::map<juce::String, std::int64_t>> fileTimes;

    /** From an answer whose "Result" is 0; empty otherwise. */
    static CloudIdeaIndex Read(const juce::var& answer, const juce::String& onlyId);
};

/** One entry of an idea's "Files" in the upload pass. */
struct UploadFilePlan
{
    enum class Step
    {
        Skip,   // an empty entry
        Refuse, // an unsafe name, or a listed preview without its render: the idea's upload failed
        Send,   // sent once the target exists (see Sends)
    };
    Step step = Step::Skip;
    juce::File target;        // the document's folder, or its "Audio" folder for audio
    bool preview = false;     // the idea's preview, made from the render
    juce::File transcodeFrom; // the render to make the preview from first, when it is another file

    /** Where the listed name leads, from the document and the render's file name ("<base><extension>"). */
    static UploadFilePlan Make(const juce::String& listed, const juce::File& document, const juce::String& renderName);

    /** Once the target exists, modified at modifiedMs: whether it goes out. A take (audio in "Audio", not the
        preview) the service holds at least as new (cloudTimes, by file name; may be null) is not sent again;
        the document is not sent after one of the idea's files failed, so the idea stays modified. */
    bool Sends(const juce::File& document, std::int64_t modifiedMs,
               const std::map<juce::String, std::int64_t>* cloudTimes, bool failedBefore) const;
};

/** One idea of a download answer, and whether its entry may be taken at all. */
struct DownloadIdeaPlan
{
    juce::var ideaJson;
    juce::String uuidText, name;
    juce::File document; // "<uuid>.nr" in the idea's own folder under the ideas root
    int cloudRevision = 0;
    /** Why the entry is not taken (a state other than 0 or 4, a document name other than the idea's own);
        empty when it is. */
    juce::String refusal;

    static DownloadIdeaPlan Make(const juce::var& entry, const juce::File& ideasRoot);
};

/** One entry of an idea's "Files" in a download answer. */
struct DownloadFilePlan
{
    enum class Step
    {
        Skip,   // nothing to fetch: no name or address, the file is here at that revision, or not wanted
        Refuse, // an unsafe name or an address outside the service: the idea's download failed
        Fetch,
    };
    Step step = Step::Skip;
    juce::String refusal; // for the log
    juce::URL url;
    juce::File target;    // the document's folder, or its "Audio" folder for audio
    bool checked = false; // name and address passed: the target's folders are made as a download needs them
    std::int64_t modificationMs = 0;
    int revision = 0;

    /** From the entry, the idea's document and its local revision. A file is here when it or, for the
        preview, the local "<uuid>.wav" exists; without the document, only the preview is fetched unless the
        pass is for this one idea. */
    static DownloadFilePlan Make(const juce::var& file, const juce::File& document, int localRevision, bool singleIdea,
                                 bool documentPresent);
};

/** The target of an idea's file: the document's own folder, its "Audio" folder for audio (not made here). */
juce::File IdeaFileTarget(const juce::File& document, const juce::String& fileName);
/** The idea's preview: named by the document's base name, with a supported audio extension. */
bool IsIdeaPreview(const juce::File& file, const juce::File& document);
/** A name with the extension of a supported audio format (compared without regard to case). */
bool IsSupportedAudioName(const juce::String& name);

} // namespace nr
