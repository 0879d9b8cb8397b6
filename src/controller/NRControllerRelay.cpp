#include "controller/ControllerMessages.h"
#include "controller/NRController.h"

#include "engine/Engine.h"
#include "foundation/basics/Debug.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

namespace nr
{

/** One message-box request. The posting thread, the posted message, the view's answer and the controller's
    list of open boxes each hold it, so whichever finishes last frees it: a waiting worker never reads a
    request the message thread already deleted. */
struct NRController::MessageBoxRequest
{
    juce::WaitableEvent answered{true};
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::function<void(int)> callback;

    /** The first answer wins; later ones (a release after the user answered) change nothing. The callback
        runs only for a real answer from the view. */
    void Finish(int answer, bool fromView)
    {
        if (done.exchange(true))
            return;
        result = answer;
        answered.signal();
        if (fromView && callback)
            callback(answer);
    }
};

void NRController::RunOnMessageThread(std::function<void(NRController&)> fn)
{
    ControllerMessage::Send(new ControllerCallMessage(*this, std::move(fn)));
}

bool NRController::ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                                  std::function<void(int)> callback)
{
    dbg_message(std::string(icon == 2 ? "ERROR: " : "") + "NRController::ShowMessageBox -- shown to the user: " + title + ": " + text);
    if (view.load() == nullptr)
        return false;

    auto request = std::make_shared<MessageBoxRequest>();
    const bool waits = !callback && !juce::MessageManager::getInstance()->isThisTheMessageThread();
    request->callback = std::move(callback);
    {
        const std::lock_guard<std::mutex> lock(boxesMutex);
        openBoxes.erase(std::remove_if(openBoxes.begin(), openBoxes.end(), [](const auto& r) { return r->done.load(); }),
                        openBoxes.end());
        openBoxes.push_back(request);
    }

    RunOnMessageThread([request, buttonsKind, icon, title, text](NRController& c) {
        auto* attached = c.view.load();
        if (attached == nullptr)
        {
            request->Finish(0, false);
            return;
        }
        attached->ShowMessageBox(buttonsKind, icon, title, text,
                                 [request](int answer) { request->Finish(answer, true); });
    });

    if (waits)
        (void)request->answered.wait(-1); // released by the answer, a detached view or the controller's end
    return true;
}

void NRController::ReleaseMessageBoxWaiters()
{
    std::vector<std::shared_ptr<MessageBoxRequest>> releasing;
    {
        const std::lock_guard<std::mutex> lock(boxesMutex);
        releasing.swap(openBoxes);
    }
    for (auto& request : releasing)
        request->Finish(0, false);
}

void NRController::ShowBlurb(const std::string& text, const std::string& linkText, int kind)
{
    ShowBlurbWithLink(text, linkText, std::string(), kind);
}

void NRController::ShowBlurbWithLink(const std::string& text, const std::string& linkText,
                                     const std::string& linkAddress, int kind)
{
    auto* attached = view.load();
    if (attached == nullptr || attached->IsBlurbShown())
        return;
    attached->SetBlurbShown(true);
    RunOnMessageThread([text, linkText, linkAddress, kind](NRController& c) {
        if (auto* v = c.view.load())
            v->ShowBlurb(text, linkText, linkAddress, kind, true);
    });
}

void NRController::ShowBlurbText(const std::string& text, int kind)
{
    auto* attached = view.load();
    if (attached == nullptr || (kind == 2 && updateNoticeShowing.load()))
        return;
    attached->SetBlurbKind(kind);
    RunOnMessageThread([text, kind](NRController& c) {
        if (auto* v = c.view.load())
            v->ShowBlurb(text, std::string(), std::string(), kind, true);
    });
    attached->SetBlurbShown(true);
}

void NRController::HideBlurb()
{
    updateNoticeShowing = false;
    auto* attached = view.load();
    if (attached == nullptr || !attached->IsBlurbShown())
        return;
    RunOnMessageThread([](NRController& c) {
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
    auto* attached = view.load();
    if (attached == nullptr)
    {
        displayMode = mode;
        return;
    }
    if (mode == 1 && !(HasIdea() && LiesInIdeaFolder(*document)))
        mode = 0;
    if (attached->GetDisplayMode() != mode)
    {
        if (attached->GetBlurbKind() == 2)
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
}

int NRController::GetDisplayMode()
{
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
    RunOnMessageThread([time](NRController& c) {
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
    RunOnMessageThread([spanSamples, spanSeconds, nowSeconds](NRController& c) {
        if (auto* v = c.view.load())
            v->SetVisibleTimeSpan(spanSamples, spanSeconds, nowSeconds);
    });
}

void NRController::RefreshIdeaViewPanel()
{
    RunOnMessageThread([](NRController& c) {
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

void NRController::FinishTranscode(const std::string& destination, int track, std::int64_t time)
{
    if (HasIdea())
    {
        (void)ImportAudioFile(track, destination, false, time);
        (void)UpdateIdeaDuration();
        SetModified(true);
    }
    if (auto* attached = view.load())
        attached->HideTranscodeWait();
}

} // namespace nr
