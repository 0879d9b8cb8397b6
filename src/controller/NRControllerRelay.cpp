/*
 * Passes the controller's user-interface requests on to the attached main view through the relay,
 * and work for the message thread through the link. Most methods simply forward, and those that
 * use the view directly first check that one is attached. The display mode takes the longest path:
 * it is checked against the open idea, a take on the selected track is stopped if the screen
 * really changes, and the mode is then set on the view, kept in the relay and published with the
 * idea.
 */
#include "controller/NRController.h"

#include "engine/Engine.h"
#include "interfaces/ITimeManager.h"
#include "interfaces/ITransport.h"
#include "interfaces/ResultCodes.h"
#include "interfaces/ViewKinds.h"
#include "model/Idea.h"
#include "model/NRDocument.h"
#include "model/Track.h"

namespace nr
{

void NRController::RunOnMessageThread(std::function<void(NRController&)> fn)
{
    link.Call(std::move(fn));
}

bool NRController::CallOnMessageThread(std::function<void(INRController&)> call)
{
    // An empty function is refused here, while the caller can still be told; once posted, calling
    // it would throw std::bad_function_call.
    if (!call)
        return false;
    return link.Post([call = std::move(call)](NRController& c) { call(c); });
}

bool NRController::ShowMessageBox(int buttonsKind, int icon, const std::string& title, const std::string& text,
                                  std::function<void(int)> callback)
{
    return relay.ShowMessageBox(buttonsKind, icon, title, text, std::move(callback));
}

void NRController::ShowBlurb(const std::string& text, const std::string& linkText, int kind)
{
    relay.ShowBlurbWithLink(text, linkText, std::string(), kind);
}

void NRController::ShowBlurbWithLink(const std::string& text, const std::string& linkText,
                                     const std::string& linkAddress, int kind)
{
    relay.ShowBlurbWithLink(text, linkText, linkAddress, kind);
}

void NRController::ShowBlurbText(const std::string& text, int kind)
{
    relay.ShowBlurbText(text, kind);
}

void NRController::HideBlurb()
{
    relay.HideBlurb();
}

int NRController::GetBlurbKind()
{
    return relay.GetBlurbKind();
}

void NRController::SetDisplayMode(int mode)
{
    // Only a choice made before start-up has finished, with a view attached, sets the flag. The
    // exchange returns the old value, so a second choice during the same start-up is not logged
    // again. ShowDisplayMode leaves the flag alone.
    if (!started.load() && relay.View() != nullptr && !screenChosenWhileStarting.exchange(true))
        dbg_message("NRController::SetDisplayMode -- screen " + std::to_string(mode) +
                    " chosen while the start-up runs: the start-up leaves the screen chosen");
    ShowDisplayMode(mode);
}

void NRController::ShowDisplayMode(int mode)
{
    WakeIdleTimer(); // a tick on the new screen decides whether it has work
    auto* attached = relay.View();
    if (attached == nullptr)
    {
        // With no view, the mode is kept as asked, without the idea check below.
        relay.KeepDisplayMode(mode);
        PublishIdea();
        return;
    }
    // The idea screen needs an open idea that lies in the idea folder; otherwise mode 0 is shown,
    // and 0 is also what gets compared, kept and published from here on.
    if (mode == kDisplayMode_Idea && !(HasIdea() && LiesInIdeaFolder(*document)))
        mode = 0;
    // Asking again for the current screen skips this block, so a running take goes on.
    if (attached->GetDisplayMode() != mode)
    {
        if (attached->GetBlurbKind() == kHint_SyncButton)
        {
            relay.ForgetUpdateNotice();
            attached->HideBlurb();
        }
        if (IsRecording())
        {
            // The take is ended before the transport is touched. StopRecording is called only if
            // the selected track is the one recording, but Pause follows either way.
            const int selected = GetSelectedTrack();
            if (auto* track = GoodTrack(selected); track != nullptr && track->IsRecording())
                StopRecording(selected);
            if (engine != nullptr)
                (void)engine->GetTransport()->Pause();
        }
    }
    attached->SetDisplayMode(mode);
    ShowUpdateNotice();
    relay.KeepDisplayMode(mode);
    PublishIdea();
}

int NRController::GetDisplayMode()
{
    return relay.GetDisplayMode();
}

bool NRController::IsWideLayout()
{
    auto* attached = relay.View();
    return attached != nullptr && attached->IsWideLayout();
}

void NRController::SetViewBounds(int x, int y, int width, int height)
{
    relay.SetBounds({x, y, width, height});
}

juce::Rectangle<int> NRController::GetViewBounds()
{
    return relay.GetBounds();
}

void NRController::RememberViewBounds()
{
    relay.RememberBounds();
}

std::vector<std::uint32_t> NRController::GetIdeaColours()
{
    auto* attached = relay.View();
    return attached != nullptr ? attached->GetIdeaColours() : std::vector<std::uint32_t>{};
}

void NRController::SetTransportDisplayTime(const Time& time)
{
    // The time is captured by value, so the call does not depend on the caller's reference.
    if (relay.View() != nullptr)
        relay.Call([time](IMainView& v) { v.SetTransportPosition(time); });
}

void NRController::SetVisibleTimeSpan(int spanSamples)
{
    if (relay.View() == nullptr)
        return;
    // Both stay 0 without an engine: a span of 48000 samples then reaches the view as 48000, 0.0
    // and 0.0.
    double spanSeconds = 0.0, nowSeconds = 0.0;
    if (engine != nullptr)
    {
        auto* timeManager = engine->GetTimeManager();
        nowSeconds = timeManager->ToSeconds(timeManager->GetTimelineClockTime()).float64();
        spanSeconds = timeManager->ToSeconds(Time::Samples(spanSamples)).float64();
    }
    relay.Call([=](IMainView& v) { v.SetVisibleTimeSpan(spanSamples, spanSeconds, nowSeconds); });
}

void NRController::RefreshIdeaViewPanel()
{
    relay.Call([](IMainView& v) { v.RefreshIdeaViewPanel(); });
}

IMainView* NRController::GetMainComponent()
{
    return relay.View();
}

void NRController::HandleRecordStopped()
{
    // StopRecording queues this through RunOnMessageThread, so the view may be gone by the time it
    // runs.
    if (auto* attached = relay.View())
    {
        attached->RecordClicked(false);
        attached->SetRecordButton(false);
    }
}

void NRController::ShowTranscodeWait()
{
    if (auto* attached = relay.View())
        attached->ShowTranscodeWait();
}

} // namespace nr
