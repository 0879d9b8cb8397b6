/*
 * Stands in for the main view in tests and lets them check afterwards what was asked of it.
 * Notifications pass through Record, which logs the name and checks the thread; a few methods also
 * keep their arguments in public fields. Message boxes take one of two paths: the preset reply is
 * posted to the message loop, or the callback queues until AnswerBox runs it. A test therefore
 * sets reply and holdAnswers before the box is shown, and must let the loop run before a posted
 * reply arrives. Queries answer from fields or constants and leave no entry in the log.
 */
#pragma once

#include "interfaces/IMainView.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace nr::test
{

/** A main view that records every call with the thread it arrived on and answers message boxes with a set
    reply (or holds them until the test answers). Blurb kind, shown flag and display mode are kept as a real
    view keeps them. */
class FakeMainView : public IMainView
{
public:
    // One message box as it was shown. The copies kept in boxes have an empty onAnswer, so a box
    // read from Boxes() can be inspected but not answered through it.
    struct Box
    {
        int kind = 0, icon = 0;
        std::string title, text;
        std::function<void(int)> onAnswer;
    };

    /** The names of the calls so far, in call order. */
    std::vector<std::string> Calls() const
    {
        // Returns a copy made under the lock, so the caller can walk it while other threads go on
        // recording.
        const std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int CallCount(const std::string& name) const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Matches the whole name, so ShowBlurb with show false counts under "FadeBlurb" and not
        // under "ShowBlurb".
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
    /** Number of calls that arrived off the message thread (a view must never see one). */
    int CallsOffMessageThread() const { return offMessageThread.load(); }
    /** Boxes shown so far. */
    std::vector<Box> Boxes() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return boxes;
    }
    /** Answers the oldest box still open (holdAnswers); false when none is open. Message thread. */
    bool AnswerBox(int answer)
    {
        std::function<void(int)> onAnswer;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (openBoxes.empty())
                return false;
            // The callback is moved out and its entry erased under the lock, but it runs only
            // after the lock is released. It may show another box, and ShowMessageBox takes the
            // same non-recursive mutex, so calling it inside the block would deadlock.
            onAnswer = std::move(openBoxes.front());
            openBoxes.erase(openBoxes.begin());
        }
        onAnswer(answer);
        return true;
    }

    void SetController(INRController* c) override
    {
        Record("SetController");
        // Only the pointer is kept, with no ownership; passing null makes HasController answer
        // false again.
        controller = c;
    }
    bool HasController() override { return controller.load() != nullptr; }
    void ModelLoaded() override { Record("ModelLoaded"); }
    void ModelClosed() override { Record("ModelClosed"); }
    void SetDisplayMode(int mode) override
    {
        Record("SetDisplayMode");
        displayMode = mode;
        // The history keeps repeats: setting modes 1, 1, 2 leaves {1, 1, 2} here while
        // GetDisplayMode answers 2.
        displayModes.push_back(mode);
    }
    int GetDisplayMode() override { return displayMode.load(); }
    bool IsWideLayout() override { return wideLayout.load(); }
    juce::Rectangle<int> GetWindowBounds() override { return windowBounds; }
    std::vector<std::uint32_t> GetIdeaColours() override { return {0xff00bbccu, 0xffef0600u}; }

    void ShowMessageBox(int kind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> onAnswer) override
    {
        // Record locks the mutex itself, so it has to finish before this method takes the lock.
        Record("ShowMessageBox");
        const std::lock_guard<std::mutex> lock(mutex);
        boxes.push_back({kind, icon, title, text, nullptr});
        if (holdAnswers)
            openBoxes.push_back(std::move(onAnswer));
        else
            juce::MessageManager::callAsync([onAnswer, r = reply] { onAnswer(r); });
    }

    void ShowBlurb(const std::string& text, const std::string&, const std::string&, int kind, bool show) override
    {
        // One method gives two log names, chosen by show. Text and kind are stored either way, so
        // blurbTexts also holds the texts of fades; blurbKind and blurbShown are left to their own
        // setters.
        Record(show ? "ShowBlurb" : "FadeBlurb");
        const std::lock_guard<std::mutex> lock(mutex);
        blurbTexts.push_back(text);
        blurbKinds.push_back(kind);
    }
    void HideBlurb() override { Record("HideBlurb"); }
    int GetBlurbKind() override { return blurbKind.load(); }
    // Not logged: a test sees the change through GetBlurbKind or the field.
    void SetBlurbKind(int kind) override { blurbKind = kind; }
    bool IsBlurbShown() override { return blurbShown.load(); }
    void SetBlurbShown(bool shown) override { blurbShown = shown; }

    void IdeaSaved(const juce::Uuid&) override { Record("IdeaSaved"); }
    void IdeaSelected(const std::string&) override { Record("IdeaSelected"); }
    void LoginCompleted(int) override { Record("LoginCompleted"); }
    // The comma records the call first and then yields false as the result.
    bool HandleAccountCreationResult(int) override { return Record("HandleAccountCreationResult"), false; }
    bool SetLanguagesAndCountries(const std::map<int, std::string>&, const std::map<std::string, std::string>&) override
    {
        return Record("SetLanguagesAndCountries"), false;
    }
    void RecordClicked(bool) override { Record("RecordClicked"); }
    void SetRecordButton(bool) override { Record("SetRecordButton"); }
    void SetInputEchoButton(bool) override { Record("SetInputEchoButton"); }
    void SelectedTrackChanged(int newTrack, int previousTrack) override
    {
        Record("SelectedTrackChanged");
        lastSelection = {newTrack, previousTrack};
    }
    void SetTransportPosition(const Time&) override { Record("SetTransportPosition"); }
    void UpdateTransportRange(double seconds) override
    {
        Record("UpdateTransportRange");
        transportRange = seconds;
    }
    void SetVisibleTimeSpan(int, double, double) override { Record("SetVisibleTimeSpan"); }
    void RefreshIdeaViewPanel() override { Record("RefreshIdeaViewPanel"); }
    void ResetEffectPanelPresets() override { Record("ResetEffectPanelPresets"); }
    // The flag picks the logged name, so showing and hiding can be counted apart.
    void ShowCloudSyncWait(bool show) override { Record(show ? "ShowCloudSyncWait" : "HideCloudSyncWait"); }
    void ShowQuitSyncWait() override { Record("ShowQuitSyncWait"); }
    void DeleteQuitSyncWait() override { Record("DeleteQuitSyncWait"); }
    void ShowTranscodeWait() override { Record("ShowTranscodeWait"); }
    void HideTranscodeWait() override { Record("HideTranscodeWait"); }
    IIdeaSpaceView* GetIdeaSpace() override { return nullptr; }

    std::atomic<INRController*> controller{nullptr};
    std::atomic<int> displayMode{0};
    std::atomic<bool> wideLayout{false};
    std::atomic<int> blurbKind{2};
    std::atomic<bool> blurbShown{false};
    juce::Rectangle<int> windowBounds{10, 20, 320, 480};
    /** The answer given to every box unless holdAnswers is set. */
    int reply = 1;
    bool holdAnswers = false;
    std::vector<int> displayModes;
    std::vector<std::string> blurbTexts;
    std::vector<int> blurbKinds;
    // Holds {new, previous} from the latest SelectedTrackChanged, and {-2, -2} until the first
    // one.
    std::pair<int, int> lastSelection{-2, -2};
    // Stays at -1.0 until UpdateTransportRange is called.
    double transportRange = -1.0;

private:
    void Record(const char* name)
    {
        // The thread is checked on the caller's side before the name is logged. The counter is
        // atomic, so CallsOffMessageThread can read it without the mutex.
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offMessageThread;
        const std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(name);
    }

    // Guards calls, boxes, openBoxes and the blurb lists; mutable so the const readers can lock
    // it.
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Box> boxes;
    // Callbacks of held boxes, oldest first; AnswerBox takes them from the front.
    std::vector<std::function<void(int)>> openBoxes;
    std::atomic<int> offMessageThread{0};
};

} // namespace nr::test
