#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nr
{

class INRController;
class Time;

/** The idea space (the library grid) as the controller sees it. Message thread only. */
class IIdeaSpaceView
{
public:
    virtual ~IIdeaSpaceView() = default;

    /** Adds the idea (nil: every idea) to the syncing set: its tile shows busy and the busy animation runs. */
    virtual void BeginIdeaSync(const juce::Uuid& idea) = 0;
    /** Removes the idea (nil: every idea) from the syncing set, looks its local files up again and refreshes
        its tile's cloud state; the animation stops once the set is empty. */
    virtual void EndIdeaSync(const juce::Uuid& idea) = 0;
    /** Re-queries the library and rebuilds the tiles when the list changed. */
    virtual void RefreshIdeas(int reason) = 0;
    /** Clears the busy mark of the idea's tile (the syncing set is left alone) and repaints the tile and the
        idea space; false when no tile shows that idea. */
    virtual bool ClearIdeaTileBusy(const juce::Uuid& idea) = 0;
};

/** The main view (the window's content) as the controller sees it: the only screen the controller talks
    to. The screens implement it; the controller never includes a screen's header.

    Threads: the controller calls every operation on the message thread (it marshals calls made on other
    threads), except the ones marked "any thread", which it reads or writes from worker threads as well and
    which the view therefore keeps in atomics or copies under its own lock. */
class IMainView
{
public:
    virtual ~IMainView() = default;

    /** Hands the controller to every screen; null detaches them all. */
    virtual void SetController(INRController* controller) = 0;
    /** True while a controller is attached (see SetController). Any thread. */
    virtual bool HasController() = 0;
    /** Binds the open idea's screens and panels. */
    virtual void ModelLoaded() = 0;
    /** Unbinds them; no idea is open any more. */
    virtual void ModelClosed() = 0;

    /** 0 idea space, 1 idea screen, 2 settings, 3 account. */
    virtual void SetDisplayMode(int mode) = 0;
    /** The mode shown. Any thread. */
    virtual int GetDisplayMode() = 0;
    /** The idea screen's wide-layout flag (the view is wider than high). Any thread. */
    virtual bool IsWideLayout() = 0;
    /** The bounds the controller keeps between runs: the window's in the standalone program, the view's own in
        a plug-in editor. */
    virtual juce::Rectangle<int> GetWindowBounds() = 0;
    /** The nine idea colours (ARGB) of the properties panel. Any thread. */
    virtual std::vector<std::uint32_t> GetIdeaColours() = 0;

    /** Shows a message box without a modal loop: buttons kind 1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel, else
        OK; icon 1 question, 2 warning, 3 information, else none. onAnswer must be called exactly once on the
        message thread: with the answer (non-zero for OK or Yes), or with 0 when the box goes away unanswered
        (the view is deleted, the controller detached). */
    virtual void ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                                std::function<void(int)> onAnswer) = 0;

    /** Shows (show true) the one hint bubble at the anchor of kind (0 Play, 1 Record, 2 the idea space's sync
        button) with an optional link button, or fades it out (show false). */
    virtual void ShowBlurb(const std::string& text, const std::string& linkText, const std::string& linkAddress,
                           int kind, bool show) = 0;
    /** Fades a shown bubble out. */
    virtual void HideBlurb() = 0;
    /** The bubble's anchor kind; 2 initially. Any thread. */
    virtual int GetBlurbKind() = 0;
    virtual void SetBlurbKind(int kind) = 0;
    /** Whether a bubble is shown. Any thread. */
    virtual bool IsBlurbShown() = 0;
    virtual void SetBlurbShown(bool shown) = 0;

    /** The saved idea's tile is looked up in the library again and refreshed. */
    virtual void IdeaSaved(const juce::Uuid& idea) = 0;
    /** The selected idea's name is shown in the transport bar. */
    virtual void IdeaSelected(const std::string& name) = 0;
    /** The log-on finished (a LoginResult): stores the user name, updates the account screen and, on success,
        asks the controller for display mode 0. */
    virtual void LoginCompleted(int result) = 0;
    /** Hands the account-creation status (-1 on a transport failure) to the open account-creation form;
        false when none is open. */
    virtual bool HandleAccountCreationResult(int status) = 0;
    /** Fills the open account-creation form's language and country lists; false when none is open. */
    virtual bool SetLanguagesAndCountries(const std::map<int, std::string>& languages,
                                          const std::map<std::string, std::string>& countries) = 0;

    /** The transport bar's record handler; false makes the track lanes leave recording mode. */
    virtual void RecordClicked(bool recording) = 0;
    /** Sets the record button without notification. */
    virtual void SetRecordButton(bool on) = 0;
    /** Sets the settings screen's input-monitoring switch without notification. */
    virtual void SetInputEchoButton(bool on) = 0;
    virtual void SelectedTrackChanged(int newTrack, int previousTrack) = 0;

    /** Moves the transport bar to the time. */
    virtual void SetTransportPosition(const Time& time) = 0;
    /** Sets the transport bar's timeline range to 0 .. durationSeconds and redraws it. */
    virtual void UpdateTransportRange(double durationSeconds) = 0;
    /** Keeps the track view's visible span (samples) and, unless the user drags the timeline slider and when
        the slider is the three-value kind, sets its range to centreSeconds -/+ half of spanSeconds. */
    virtual void SetVisibleTimeSpan(int spanSamples, double spanSeconds, double centreSeconds) = 0;
    /** Lays the idea screen's panel out again. */
    virtual void RefreshIdeaViewPanel() = 0;
    /** Sets the effect panels back to their default presets after a merge and repaints the idea screen. */
    virtual void ResetEffectPanelPresets() = 0;

    /** true: shows the cloud-sync wait screen over the idea screen and asks the controller for mode 1; false:
        deletes it when one exists. */
    virtual void ShowCloudSyncWait(bool show) = 0;
    /** Covers the view with a new quit wait screen (replacing any previous one) that ends the program when
        every sync has ended or was cancelled. */
    virtual void ShowQuitSyncWait() = 0;
    /** Deletes the quit wait screen when one exists. */
    virtual void DeleteQuitSyncWait() = 0;
    /** Shows the "Transcoding audio..." wait screen over the whole view (replacing any previous one). */
    virtual void ShowTranscodeWait() = 0;
    /** Removes and deletes the transcode wait screen when one is shown. */
    virtual void HideTranscodeWait() = 0;

    /** The idea space, or null while it does not exist. */
    virtual IIdeaSpaceView* GetIdeaSpace() = 0;
};

} // namespace nr
