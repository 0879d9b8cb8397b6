#pragma once

#include "interfaces/ParameterID.h"

namespace nr
{

/** The small kinds the controller and the views pass to each other as int, by name. */

/** The main view's screens (its display mode). */
enum DisplayMode : int
{
    kDisplayMode_IdeaSpace = 0,
    kDisplayMode_Idea = 1,
    kDisplayMode_Settings = 2,
    kDisplayMode_Account = 3
};

/** The buttons of a message box; any other value shows OK alone. */
enum BoxButtons : int
{
    kBoxButtons_Ok = 0,
    kBoxButtons_OkCancel = 1,
    kBoxButtons_YesNo = 2,
    kBoxButtons_YesNoCancel = 3
};

/** The icon of a message box; any other value shows none. */
enum BoxIcon : int
{
    kBoxIcon_None = 0,
    kBoxIcon_Question = 1,
    kBoxIcon_Warning = 2,
    kBoxIcon_Information = 3
};

/** The kind of the hint bubble: where it points. */
enum HintKind : int
{
    kHint_Play = 0,
    kHint_Record = 1,
    kHint_SyncButton = 2 // the idea space's sync button; also the update notice and the wait hints
};

/** What a sync tells the controller about one idea (the nil UUID: every idea). */
enum IdeaSyncEvent : int
{
    kIdeaSync_DownloadStarting = 0, // the download waits until the controller let go of the idea
    kIdeaSync_Downloaded = 1,
    kIdeaSync_UploadStarting = 2,
    kIdeaSync_Uploaded = 3
};

/** The outcome of a log-on, as the cloud client hands it to the controller and the controller to the view. */
enum LoginResult : int
{
    kLogin_Failed = 0,          // the service refused the user name or password
    kLogin_Succeeded = 1,       // the service returned a session key
    kLogin_Unreachable = 2,     // the service did not answer at all
    kLogin_TooManyAttempts = 3, // the service refused more attempts for now (see GetLogOnWaitMs)
    kLogin_Busy = 4,            // the service was too busy to check the password (see GetLogOnWaitMs)
    kLogin_ServiceError = 5     // the service answered, but with neither a session key nor a refusal
};

/** Parameters the controller and the screens address by number: a track's volume, pan and mute, and the
    metronome's tempo. */
constexpr ParameterID kTrackVolumeParameter{0, 0, 0};
constexpr ParameterID kTrackPanParameter{0, 1, 0};
constexpr ParameterID kTrackMuteParameter{0, 2, 0};
constexpr ParameterID kMetronomeTempoParameter{0, 9, 0};

} // namespace nr
