#include "controller/ViewRelay.h"

#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "interfaces/ViewKinds.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace nr
{

namespace
{

/** What a box is, for the log: a question when it offers a choice, else by its icon. A box tells the user
    something; the failure behind it, if any, is logged where it happened. */
std::string BoxKind(int buttonsKind, int icon)
{
    switch (buttonsKind)
    {
    case kBoxButtons_OkCancel:
        return "question (OK/Cancel)";
    case kBoxButtons_YesNo:
        return "question (Yes/No)";
    case kBoxButtons_YesNoCancel:
        return "question (Yes/No/Cancel)";
    default:
        break;
    }
    switch (icon)
    {
    case kBoxIcon_Warning:
        return "warning";
    case kBoxIcon_Information:
        return "information";
    case kBoxIcon_Question:
        return "question";
    default:
        return "message";
    }
}

} // namespace

ViewRelay::ViewRelay(std::function<bool(std::function<void()>)> postToOwner) : post(std::move(postToOwner)) {}

ViewRelay::~ViewRelay()
{
    ReleaseOpenBoxes();
}

bool ViewRelay::OnMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

void ViewRelay::Run(std::function<void()> call)
{
    if (OnMessageThread())
        call();
    else
        (void)post(std::move(call));
}

void ViewRelay::Attach(IMainView* newView)
{
    JUCE_ASSERT_MESSAGE_THREAD;
    view = newView;
}

IIdeaSpaceView* ViewRelay::IdeaSpace() const
{
    auto* attached = view.load();
    return attached != nullptr ? attached->GetIdeaSpace() : nullptr;
}

void ViewRelay::Call(std::function<void(IMainView&)> call)
{
    Run(
        [this, call = std::move(call)]
        {
            if (auto* attached = view.load())
                call(*attached);
        });
}

void ViewRelay::CallIdeaSpace(std::function<void(IIdeaSpaceView&)> call)
{
    Run(
        [this, call = std::move(call)]
        {
            if (auto* space = IdeaSpace())
                call(*space);
        });
}

bool ViewRelay::ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                               std::function<void(int)> callback)
{
    dbg_message("NRController::ShowMessageBox -- " + BoxKind(buttonsKind, icon) + " shown to the user: " + title +
                ": " + text);
    if (view.load() == nullptr)
        return false;

    // Never waits: a box without callback only tells the user something; a caller that needs the answer
    // passes a callback, which gets it (or 0 when the box is released unanswered) on the message thread.
    // The posted message, the view's answer and the list of open boxes each hold the answer: the first to give
    // it wins (a release answers 0, the default of every box).
    auto request = std::make_shared<BoxAnswer>(std::move(callback));
    {
        const std::lock_guard<std::mutex> lock(boxesMutex);
        openBoxes.erase(std::remove_if(openBoxes.begin(), openBoxes.end(), [](const auto& r) { return r->IsGiven(); }),
                        openBoxes.end());
        openBoxes.push_back(request);
    }

    Run(
        [this, request, buttonsKind, icon, title, text]
        {
            auto* attached = view.load();
            if (attached == nullptr)
            {
                (void)request->Give(0);
                return;
            }
            attached->ShowMessageBox(buttonsKind, icon, title, text,
                                     [request](int answer) { (void)request->Give(answer); });
        });
    return true;
}

void ViewRelay::ReleaseOpenBoxes()
{
    std::vector<std::shared_ptr<BoxAnswer>> releasing;
    {
        const std::lock_guard<std::mutex> lock(boxesMutex);
        releasing.swap(openBoxes);
    }
    for (auto& request : releasing)
        (void)request->Give(0);
}

void ViewRelay::ShowBlurbWithLink(const std::string& text, const std::string& linkText, const std::string& linkAddress,
                                  int kind)
{
    // The view is reached on the message thread only (it may be detached and deleted there at any time).
    if (!OnMessageThread())
    {
        (void)post([=] { ShowBlurbWithLink(text, linkText, linkAddress, kind); });
        return;
    }
    auto* attached = view.load();
    if (attached == nullptr || attached->IsBlurbShown())
        return;
    attached->SetBlurbShown(true);
    attached->ShowBlurb(text, linkText, linkAddress, kind, true);
}

void ViewRelay::ShowBlurbText(const std::string& text, int kind)
{
    if (!OnMessageThread())
    {
        (void)post([=] { ShowBlurbText(text, kind); });
        return;
    }
    auto* attached = view.load();
    if (attached == nullptr || (kind == kHint_SyncButton && updateNoticeShowing.load()))
        return;
    attached->SetBlurbKind(kind);
    attached->ShowBlurb(text, std::string(), std::string(), kind, true);
    attached->SetBlurbShown(true);
}

void ViewRelay::HideBlurb()
{
    if (!OnMessageThread())
    {
        (void)post([this] { HideBlurb(); });
        return;
    }
    updateNoticeShowing = false;
    auto* attached = view.load();
    if (attached == nullptr || !attached->IsBlurbShown())
        return;
    attached->ShowBlurb(std::string(), std::string(), std::string(), 0, false);
    attached->SetBlurbShown(false);
}

int ViewRelay::GetBlurbKind() const
{
    auto* attached = view.load();
    return attached != nullptr ? attached->GetBlurbKind() : kHint_SyncButton;
}

void ViewRelay::ShowUpdateNotice(const std::string& version, const std::string& address)
{
    ShowBlurbWithLink("A Norvane update is available", version, address, kHint_SyncButton);
    updateNoticeShowing = true;
}

int ViewRelay::GetDisplayMode() const
{
    if (!OnMessageThread())
        return keptMode.load(); // the view itself is the message thread's
    auto* attached = view.load();
    return attached != nullptr ? attached->GetDisplayMode() : keptMode.load();
}

void ViewRelay::SetBounds(const juce::Rectangle<int>& newBounds)
{
    const std::lock_guard<std::mutex> lock(boundsMutex);
    bounds = newBounds;
}

juce::Rectangle<int> ViewRelay::GetBounds() const
{
    const std::lock_guard<std::mutex> lock(boundsMutex);
    return bounds;
}

void ViewRelay::RememberBounds()
{
    if (auto* attached = view.load())
        SetBounds(attached->GetWindowBounds());
}

void ViewRelay::LoadStoredViewData()
{
    const std::lock_guard<std::mutex> lock(boundsMutex);
    int mode = keptMode.load();
    Config().GetViewData(bounds, mode);
    keptMode = mode;
}

void ViewRelay::ForgetViewPosition()
{
    const std::lock_guard<std::mutex> lock(boundsMutex);
    bounds.setPosition(0, 0);
}

void ViewRelay::WhileHoldingLocks(const std::function<void()>& fn)
{
    const std::lock_guard<std::mutex> boundsLock(boundsMutex);
    const std::lock_guard<std::mutex> boxesLock(boxesMutex);
    fn();
}

} // namespace nr
