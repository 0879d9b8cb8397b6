#pragma once

#include "interfaces/IdeaInfo.h"

#include <vector>

namespace nr
{

/** Sets is_local when the document file lies in its idea folder in the ideas root (the folder is the file
    name up to its last full stop; a name without one lies directly in the ideas root), and has_cloud_state
    when "<uuid>_cloud.json" lies in the ideas cache folder. Touches no other field; never fails. */
void FillIdeaFileFlags(IdeaInfo& info);

/** The same for every record, looking the two folders up once. */
void FillIdeaFileFlags(std::vector<IdeaInfo>& infos);

} // namespace nr
