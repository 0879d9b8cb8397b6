#pragma once

#include "interfaces/NRTypes.h"

#include <juce_core/juce_core.h>

#include <string>

namespace nr
{

/** The web-service client as the idea model and the screens see it. */
class ICloudSyncController
{
public:
    virtual ~ICloudSyncController() = default;

    /** True while a sync of the idea runs; the all-zero UUID asks whether any sync runs. Message thread
        (the sync button polls it twice a second) or the controller's threads. */
    virtual bool IsIdeaSyncing(const juce::Uuid& uuid) = 0;

    /** Reads "<base name of documentFile>[_cloud].json" in the ideas cache folder: revision = its "Revision"
        (0 when absent) and, when modified is given, *modified = its "Modified". 9 when the file does not
        exist. */
    virtual Result GetCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision,
                                        bool* modified) = 0;
};

} // namespace nr
