#pragma once

#include "interfaces/BoxAnswer.h"
#include "interfaces/IMainView.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nr
{

/** The controller's way to its main view. It holds the attached view, which is only ever touched on the message
    thread: calls made elsewhere are posted there and find the view attached by then (or none). It also keeps
    what outlives a view: the message boxes still open (each answered once, with 0 when released), the hint
    bubble's rules, the display mode last set and the view's bounds between runs.

    Threads: View, ShowMessageBox, the blurb calls, GetDisplayMode and the bounds may be called from any thread;
    Attach, ShowUpdateNotice and IdeaSpace on the message thread only. */
class ViewRelay
{
public:
    /** post queues a call for the message thread and drops it once the owner is gone (false when it could not be
        queued); the relay lives as long as that owner. */
    explicit ViewRelay(std::function<bool(std::function<void()>)> post);
    /** Answers the boxes still open with 0. */
    ~ViewRelay();

    ViewRelay(const ViewRelay&) = delete;
    ViewRelay& operator=(const ViewRelay&) = delete;

    /** The attached view, or null. Any thread, but only the message thread may use it. */
    IMainView* View() const { return view.load(); }
    /** Makes view (null: none) the one calls reach. Message thread. */
    void Attach(IMainView* newView);
    /** The attached view's idea space, or null. Message thread. */
    IIdeaSpaceView* IdeaSpace() const;

    /** Runs call with the view attached when it runs: at once on the message thread, else posted; not at all
        without a view. */
    void Call(std::function<void(IMainView&)> call);
    /** The same with the view's idea space, when it has one. */
    void CallIdeaSpace(std::function<void(IIdeaSpaceView&)> call);

    /** Logs the box and, with a view attached, shows it on the message thread; false without a view. Never
        waits: the callback (if any) gets the answer on the message thread, or 0 when the box is released. */
    bool ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                        std::function<void(int)> callback);
    /** Answers every open box with its default 0 (its callback runs once; a later answer changes nothing). */
    void ReleaseOpenBoxes();

    /** Shows the hint bubble with a link unless one is shown already; its kind stays as it was. */
    void ShowBlurbWithLink(const std::string& text, const std::string& linkText, const std::string& linkAddress,
                           int kind);
    /** Shows the hint bubble as kind, replacing one shown; not the sync button's while the update notice is up. */
    void ShowBlurbText(const std::string& text, int kind);
    /** Fades a shown bubble out; the update notice is gone with it. */
    void HideBlurb();
    /** The bubble's anchor kind; the sync button's without a view. */
    int GetBlurbKind() const;
    /** Offers a product update as the sync button's hint (dropped when another hint is up) and remembers it is
        offered, so that no other sync-button hint replaces it. Message thread. */
    void ShowUpdateNotice(const std::string& version, const std::string& address);
    /** The update notice is no longer on screen. */
    void ForgetUpdateNotice() { updateNoticeShowing = false; }
    bool IsUpdateNoticeShowing() const { return updateNoticeShowing.load(); }

    /** The view's mode on the message thread when one is attached, else the mode last kept. */
    int GetDisplayMode() const;
    /** The mode last kept: the one to show when a view comes, and the one other threads read. */
    int KeptDisplayMode() const { return keptMode.load(); }
    void KeepDisplayMode(int mode) { keptMode = mode; }

    void SetBounds(const juce::Rectangle<int>& bounds);
    juce::Rectangle<int> GetBounds() const;
    /** Keeps the attached view's window bounds (nothing without a view). Message thread. */
    void RememberBounds();
    /** Keeps the bounds and mode stored in the settings (the kept ones stay when none are stored). */
    void LoadStoredViewData();
    /** Moves the kept bounds to 0,0 (a plug-in's view has no place of its own). */
    void ForgetViewPosition();

    /** Runs fn while holding the relay's locks, for tests that show a path never waits for them. */
    void WhileHoldingLocks(const std::function<void()>& fn);

private:
    static bool OnMessageThread();
    /** Runs call at once on the message thread, else posts it. */
    void Run(std::function<void()> call);

    std::function<bool(std::function<void()>)> post;
    std::atomic<IMainView*> view{nullptr};
    std::atomic<bool> updateNoticeShowing{false};
    std::atomic<int> keptMode{0};

    mutable std::mutex boundsMutex; // guards bounds: the plug-in's host reads and sets them on its own threads
    juce::Rectangle<int> bounds;

    std::mutex boxesMutex; // guards openBoxes: a box may be asked for on any thread
    std::vector<std::shared_ptr<BoxAnswer>> openBoxes;
};

} // namespace nr
