#pragma once

#include "foundation/basics/BackgroundJobs.h"
#include "interfaces/NRTypes.h"

#include <functional>
#include <string>

namespace nr
{

/** The preview renders of one controller: each renders an idea's document, as last saved, on an offline render
    of its own into the idea's audio folder, as a "renderPreview" job. A newer render replaces an older one
    still running (which stops at its next block); nothing of the open idea is reached. */
class PreviewRenders
{
public:
    /** How long a wait for a render lasts at most: a render is an offline bounce of the idea, much faster than
        the idea plays, and a cancelled one stops at its next block of a thousand samples once its copy of the
        idea is loaded. */
    static constexpr int kWaitLimitMs = 60000;

    explicit PreviewRenders(BackgroundJobs& jobs);

    PreviewRenders(const PreviewRenders&) = delete;
    PreviewRenders& operator=(const PreviewRenders&) = delete;

    /** Renders the preview of the document at documentPath at rate, named after the document with extension, in
        a job; a render still running is cancelled first. */
    void Start(const std::string& documentPath, double rate, const std::string& extension);
    /** True while a render started here runs. */
    bool IsRendering() const;
    /** Waits up to timeoutMs for the renders started here; true when none runs. */
    bool Wait(int timeoutMs);
    /** Cancels the renders started here and waits for them (timeoutMs, then logged). */
    void End(int timeoutMs = kWaitLimitMs);

    /** Renders the preview of the idea stored at documentPath, as last saved, and marks the idea's client JSON
        modified so that the next sync uploads it. An idea with less than one full second of audio gets none (0).
        9 missing file, 11 unreadable document, else the render's code (17 when stopped). Any thread but the
        message thread. */
    static Result Render(const std::string& documentPath, double rate, const std::string& extension,
                         const std::function<bool()>& shouldStop);

private:
    BackgroundJobs& jobs;
    // The owner the renders are started under: they are cancelled and waited for apart from the other jobs.
    const char owner = 0;
};

} // namespace nr
