#pragma once

#include "interfaces/NRTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nr
{

class ICloudSyncController;
class IDatabaseController;
class IEngine;

/** The controller as the lower layers see it: the engine, the idea database, the cloud client, the open
    idea's modified flag, input echo, the audio latency and what a new idea or a track needs from the
    screens. The one implementation owns the engine, the open document and the cloud client. */
class INRController
{
public:
    virtual ~INRController() = default;

    /** The controller's engine, or null before it exists. The time manager reaches its engine, and through
        it the transport and the audio format, only this way. */
    virtual IEngine* GetEngine() = 0;
    /** The process-wide idea database (created and opened on first use). */
    virtual IDatabaseController* GetIdeaDatabase() = 0;
    /** The cloud client, or null for a controller made without cloud use. */
    virtual ICloudSyncController* GetCloudSync() = 0;
    /** Sets or clears the open document's changed flag, updates the idea's duration and tells the
        model-changed listeners (nothing for a temporary preview idea when setting). */
    virtual void SetModified(bool modified) = 0;
    /** The names of the idea icon library; never empty. */
    virtual std::vector<std::string> GetIdeaIconNames() = 0;
    /** ARGB idea colours offered by the main view; empty while no main view is attached. */
    virtual std::vector<std::uint32_t> GetIdeaColours() = 0;
    /** The track's main colour or its second copy (ARGB); 0 for a bad index or without an idea. */
    virtual std::uint32_t GetTrackColour(int trackIndex, bool secondCopy) = 0;
    /** The track's second colour (ARGB). */
    virtual std::uint32_t GetTrackColourAlt(int trackIndex) = 0;
    /** The "InputEcho" setting. */
    virtual bool GetInputEcho() = 0;
    /** Stores "InputEcho" and switches the selected track's input monitoring. */
    virtual void SetInputEcho(bool on) = 0;
    /** "AudioLatency" when above 0, else the device's input plus output latency, in samples; 0 in the
        plug-ins. */
    virtual int GetAudioLatency() = 0;

    /** A message box for the user: buttons kind (1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel, else OK), icon
        (1 question, 2 warning, 3 information), title, text, and an optional callback that receives the
        answer (non-zero for OK or Yes). Without a callback a caller off the message thread waits for the
        answer. Returns false when the request was dropped because no view can show it: then no answer
        and no callback will ever come. The default has no view. */
    virtual bool ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                                std::function<void(int)> callback)
    {
        return false;
    }
    /** Logs on through the cloud client; called on the cloud client's log-on thread. */
    virtual bool Login(const std::string& user, const std::string& password, bool checkStatus) { return false; }
    /** The log-on outcome (1 success, 0 failure), on the message thread. */
    virtual void OnLoginResult(int result) {}
    /** The account-creation status (-1 when the request failed), on the message thread. */
    virtual void OnAccountCreated(int status) {}
    /** The language (id to name) and country (name to abbreviation) lists, on the message thread. */
    virtual void OnLanguagesAndCountries(const std::map<int, std::string>& languages,
                                         const std::map<std::string, std::string>& countries)
    {
    }
};

} // namespace nr
