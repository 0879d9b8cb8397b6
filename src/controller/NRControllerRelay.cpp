#include "controller/NRController.h"

#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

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

void NRController::RunOnMessageThread(std::function<void(NRController&)> fn)
{
    link.Call(std::move(fn));
}

bool NRController::CallOnMessageThread(std::function<void(INRController&)> call)
{
    if (!call)
        return false;
    return link.Post([call = std::move(call)](NRController& c) { call(c); });
}

bool NRController::ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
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

    RunOnMessageThread(
        [request, buttonsKind, icon, title, text](NRController& c)
        {
            auto* attached = c.view.load();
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

void NRController::ReleaseOpenBoxes()
{
    std::vector<std::shared_ptr<BoxAnswer>> releasing;
    {
        const std::lock_guard<std::mutex> lock(boxesMutex);
        releasing.swap(openBoxes);
    }
    for (auto& request : releasing)
        (void)request->Give(0);
}

void NRController::ShowBlurb(const std::string& text, const std::string& linkText, int kind)
{
    ShowBlurbWithLink(text, linkText, std::string(), kind);
}

void NRController::ShowBlurbWithLink(const std::string& text, const std::string& linkText,
                                     const std::string& linkAddress, int kind)
{
    // The view is reached on the message thread only (it may be detached and deleted there at any time).
    if (!OnMessageThread())
    {
        RunOnMessageThread([=](NRController& c) { c.ShowBlurbWithLink(text, linkText, linkAddress, kind); });
        return;
    }
    auto* attached = view.load();
    if (attached == nullptr || attached->IsBlurbShown())
        return;
    attached->SetBlurbShown(true);
    RunOnMessageThread(
        [text, linkText, linkAddress, kind](NRController& c)
        {
            if (auto* v = c.view.load())
                v->ShowBlurb(text, linkText, linkAddress, kind, true);
        });
}

void NRController::ShowBlurbText(const std::string& text, int kind)
{
    if (!OnMessageThread())
    {
        RunOnMessageThread([=](NRController& c) { c.ShowBlurbText(text, kind); });
        return;
    }
    auto* attached = view.load();
    if (attached == nullptr || (kind == kHint_SyncButton && updateNoticeShowing.load()))
        return;
    attached->SetBlurbKind(kind);
    RunOnMessageThread(
        [text, kind](NRController& c)
        {
            if (auto* v = c.view.load())
                v->ShowBlurb(text, std::string(), std::string(), kind, true);
        });
    attached->SetBlurbShown(true);
}

void NRController::HideBlurb()
{
    if (!OnMessageThread())
    {
        RunOnMessageThread([](NRController& c) { c.HideBlurb(); });
        return;
    }
    updateNoticeShowing = false;
    auto* attached = view.load();
    if (attached == nullptr || !attached->IsBlurbShown())
        return;
    RunOnMessageThread(
        [](NRController& c)
        {
            if (auto* v = c.view.load())
                v->ShowBlurb(std::string(), std::string(), std::string(), 0, false);
        });
    attached->SetBlurbShown(false);
}

int NRController::GetBlurbKind()
{
    auto* attached = view.load();
    return attached != nullptr ? attached->GetBlurbKind() : 2;
}

void NRController::SetDisplayMode(int mode)
{
    WakeIdleTimer(); // a tick on the new screen decides whether it has work
    auto* attached = view.load();
    if (attached == nullptr)
    {
        displayMode = mode;
        PublishIdea();
        return;
    }
    if (mode == kDisplayMode_Idea && !(HasIdea() && LiesInIdeaFolder(*document)))
        mode = 0;
    if (attached->GetDisplayMode() != mode)
    {
        if (attached->GetBlurbKind() == kHint_SyncButton)
        {
            updateNoticeShowing = false;
            attached->HideBlurb();
        }
        if (IsRecording())
        {
            const int selected = GetSelectedTrack();
            if (auto* track = GoodTrack(selected); track != nullptr && track->IsRecording())
                StopRecording(selected);
            if (engine != nullptr)
                (void)engine->GetTransport()->Pause();
        }
    }
    attached->SetDisplayMode(mode);
    ShowUpdateNotice();
    displayMode = mode;
    PublishIdea();
}

int NRController::GetDisplayMode()
{
    if (!OnMessageThread())
        return displayMode.load(); // the mode last set; the view itself is the message thread's
    auto* attached = view.load();
    return attached != nullptr ? attached->GetDisplayMode() : displayMode.load();
}

bool NRController::IsWideLayout()
{
    auto* attached = view.load();
    return attached != nullptr && attached->IsWideLayout();
}

void NRController::SetViewBounds(int x, int y, int width, int height)
{
    const std::lock_guard<std::mutex> lock(boundsMutex);
    viewBounds = {x, y, width, height};
}

juce::Rectangle<int> NRController::GetViewBounds()
{
    const std::lock_guard<std::mutex> lock(boundsMutex);
    return viewBounds;
}

std::vector<std::uint32_t> NRController::GetIdeaColours()
{
    auto* attached = view.load();
    return attached != nullptr ? attached->GetIdeaColours() : std::vector<std::uint32_t>{};
}

void NRController::SetTransportDisplayTime(const Time& time)
{
    if (view.load() == nullptr)
        return;
    RunOnMessageThread(
        [time](NRController& c)
        {
            if (auto* v = c.view.load())
                v->SetTransportPosition(time);
        });
}

void NRController::SetVisibleTimeSpan(int spanSamples)
{
    if (view.load() == nullptr)
        return;
    double spanSeconds = 0.0, nowSeconds = 0.0;
    if (engine != nullptr)
    {
        auto* timeManager = engine->GetTimeManager();
        nowSeconds = timeManager->ToSeconds(timeManager->GetTimelineClockTime()).float64();
        spanSeconds = timeManager->ToSeconds(Time::Samples(spanSamples)).float64();
    }
    RunOnMessageThread(
        [spanSamples, spanSeconds, nowSeconds](NRController& c)
        {
            if (auto* v = c.view.load())
                v->SetVisibleTimeSpan(spanSamples, spanSeconds, nowSeconds);
        });
}

void NRController::RefreshIdeaViewPanel()
{
    RunOnMessageThread(
        [](NRController& c)
        {
            if (auto* v = c.view.load())
                v->RefreshIdeaViewPanel();
        });
}

IMainView* NRController::GetMainComponent()
{
    return view.load();
}

void NRController::HandleRecordStopped()
{
    if (auto* attached = view.load())
    {
        attached->RecordClicked(false);
        attached->SetRecordButton(false);
    }
}

void NRController::ShowTranscodeWait()
{
    if (auto* attached = view.load())
        attached->ShowTranscodeWait();
}

} // namespace nr
