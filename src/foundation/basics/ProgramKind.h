#pragma once

namespace nr
{

/** Which shell runs this process. The standalone program and the plug-in share one library; the
    few behaviours that differ (log banner, count-in, device listening, latencies) ask this. The
    shell sets it once at start-up, before it creates the controller. */
enum class ProgramKind
{
    Standalone,
    Plugin
};

void SetProgramKind(ProgramKind kind);
ProgramKind GetProgramKind();
inline bool IsPlugin()
{
    return GetProgramKind() == ProgramKind::Plugin;
}

} // namespace nr
