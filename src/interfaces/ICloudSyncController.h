#pragma once

#include "interfaces/NRTypes.h"

#include <string>

namespace nr
{

/** The web-service client as the idea model sees it. */
class ICloudSyncController
{
public:
    virtual ~ICloudSyncController() = default;

    /** Reads "<base name of documentFile>[_cloud].json" in the ideas cache folder: revision = its "Revision"
        (0 when absent) and, when modified is given, *modified = its "Modified". 9 when the file does not
        exist. */
    virtual Result GetCloudIdeaRevision(const std::string& documentFile, bool cloudState, int& revision,
                                        bool* modified) = 0;
};

} // namespace nr
