#include "gui/idea/BounceComponent.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "gui/idea/ViewportChild.h"
#include "gui/look/CancelButton.h"
#include "gui/look/LookResources.h"
#include "interfaces/IEngine.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>
#include <atomic>

namespace
{

BounceComponent::DragPerformer& Performer()
{
    static BounceComponent::DragPerformer performer;
    return performer;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Progress bar and drag icon

void BounceComponent::ProgressBar::SetProgress(float fraction)
{
    progress = std::clamp(fraction, 0.0f, 1.0f);
    repaint();
}

void BounceComponent::ProgressBar::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xfff5f5f5u));
    g.fillRoundedRectangle(area, 5.0f);
    const auto inner = juce::Rectangle<float>(area.getX() + 5.0f, area.getY() + 5.0f,
                                              std::max(0.0f, area.getWidth() - 10.0f),
                                              std::max(0.0f, area.getHeight() - 10.0f));
    g.setColour(juce::Colour(0xff555555u));
    g.fillRoundedRectangle(inner, 2.0f);
    g.setColour(juce::Colour(0xff00ff00u));
    g.fillRect(inner.withWidth(std::min(inner.getWidth(), inner.getWidth() * progress)));
}

BounceComponent::FileDragSource::FileDragSource()
    : juce::DrawableButton("Drag Bounced Files", juce::DrawableButton::ImageFitted)
{
    const juce::Image image = nr::LoadResourceImage("export_bounce_on_png");
    juce::DrawableImage drawable;
    drawable.setImage(image);
    setImages(&drawable);
    setClickingTogglesState(true);
}

juce::StringArray BounceComponent::FileDragSource::GetDragPaths() const
{
    juce::StringArray paths;
    for (const auto& file : files)
        paths.add(file.getFullPathName());
    return paths;
}

void BounceComponent::FileDragSource::mouseDrag(const juce::MouseEvent& event)
{
    juce::DrawableButton::mouseDrag(event);
    const juce::StringArray paths = GetDragPaths();
    if (paths.isEmpty())
        return;
    if (Performer())
        Performer()(paths, this);
    else
        juce::DragAndDropContainer::performExternalDragDropOfFiles(paths, false, this);
}

void BounceComponent::SetDragPerformer(DragPerformer performer)
{
    Performer() = std::move(performer);
}

// ---------------------------------------------------------------------------------------------------------
// The job's thread

/** Runs one export ("Bounce") or merge ("Merge") through the controller, follows the engine's progress and
    posts the result to the panel if it still exists. It holds nothing of the panel but that check, and asked
    to exit it ends soon: the engine's render stops at its next block. */
class BounceComponent::JobThread : public juce::Thread, public nr::IEngine::BounceProgressListener
{
public:
    JobThread(JobState jobKind, nr::INRController& jobController, juce::Component::SafePointer<BounceComponent> owner)
        : juce::Thread(jobKind == kExporting ? "Bounce" : "Merge"), kind(jobKind), controller(jobController),
          panel(std::move(owner))
    {
    }

    float GetProgress() const { return progress.load(); }

    void BounceStarted() override { progress = 0.0f; }
    void BounceFinished() override {}
    void BounceProgress(float fraction) override { progress = fraction; }

    void run() override
    {
        nr::IEngine* engine = controller.GetEngine();
        if (engine != nullptr)
            (void)engine->AddBounceProgressListener(this);
        nr::Result result = nr::kResult_Success;
        std::vector<std::string> files;
        if (kind == kExporting)
        {
            // The tracks that hold audio; none means the whole mix as one file.
            std::vector<int> tracks;
            const int count = controller.GetTrackCount();
            for (int i = 0; i < count; ++i)
            {
                std::int64_t end = 0;
                if (controller.GetTrackEnd(i, end) == nr::kResult_Success && end > 0)
                    tracks.push_back(i);
            }
            result = controller.ExportTracks(tracks, files);
        }
        else
            result = controller.MergeTracks({}, 0);
        if (engine != nullptr)
            (void)engine->RemoveBounceProgressListener(this);
        juce::MessageManager::callAsync([owner = panel, jobKind = kind, result, files = std::move(files)]() mutable {
            if (auto* p = owner.getComponent())
                p->JobFinished(jobKind, result, std::move(files));
        });
    }

private:
    const JobState kind;
    nr::INRController& controller;
    const juce::Component::SafePointer<BounceComponent> panel;
    std::atomic<float> progress{0.0f};
};

// ---------------------------------------------------------------------------------------------------------
// The panel

BounceComponent::BounceComponent()
{
    setName("BounceComponent");
    progressBar = std::make_unique<ProgressBar>();
    addChildComponent(*progressBar);

    bounceButton = std::make_unique<juce::TextButton>("Bounce to Files");
    bounceButton->addListener(this);
    addAndMakeVisible(*bounceButton);

    dragIcon = std::make_unique<FileDragSource>();
    dragIcon->addListener(this);
    addChildComponent(*dragIcon);

    hintLabel = std::make_unique<juce::Label>(juce::String(), juce::String());
    hintLabel->setText("Drag the icon to export audio", juce::dontSendNotification);
    hintLabel->setJustificationType(juce::Justification::centred);
    addChildComponent(*hintLabel);

    mergeButton = std::make_unique<juce::TextButton>("Merge Tracks");
    mergeButton->addListener(this);
    addAndMakeVisible(*mergeButton);

    cancelButton = std::make_unique<CancelButton>("Cancel");
    cancelButton->addListener(this);
    addAndMakeVisible(*cancelButton);
}

BounceComponent::~BounceComponent()
{
    if (controller != nullptr)
        controller->RemoveModelChangedListener(this);
    stopTimer();
    cancelPendingUpdate();
    StopWorker();
    for (juce::Button* button : {static_cast<juce::Button*>(bounceButton.get()),
                                 static_cast<juce::Button*>(dragIcon.get()),
                                 static_cast<juce::Button*>(mergeButton.get()),
                                 static_cast<juce::Button*>(cancelButton.get())})
        button->removeListener(this);
}

juce::Button& BounceComponent::GetCancelButton()
{
    return *cancelButton;
}

void BounceComponent::SetController(nr::INRController* newController)
{
    if (controller != nullptr)
        controller->RemoveModelChangedListener(this);
    controller = newController;
    if (controller != nullptr)
        controller->AddModelChangedListener(this);
}

bool BounceComponent::IsWorkerRunning() const
{
    return worker != nullptr && worker->isThreadRunning();
}

void BounceComponent::StopWorker()
{
    if (worker == nullptr)
        return;
    // Short by construction: the render (an offline bounce, or an export or merge between its tracks) asks
    // the thread's exit flag at every block and ends without writing its destination.
    worker->signalThreadShouldExit();
    if (!worker->waitForThreadToExit(kJoinLimitMs))
    {
        nr::dbg_message("ERROR: BounceComponent::StopWorker -- the " + worker->getThreadName().toStdString() +
                        " thread has not ended after " + std::to_string(kJoinLimitMs) + " ms; waiting on");
        (void)worker->waitForThreadToExit(-1);
    }
    worker.reset();
}

void BounceComponent::buttonClicked(juce::Button* button)
{
    if (button == bounceButton.get() || button == mergeButton.get())
    {
        if (controller == nullptr || jobState != kIdle || IsWorkerRunning())
            return;
        StartJob(button == bounceButton.get() ? kExporting : kMerging, *button);
    }
    else if (button == cancelButton.get())
        listeners.call([this](Listener& l) { l.BounceClosed(this); });
}

void BounceComponent::StartJob(JobState kind, juce::Button& clicked)
{
    StopWorker(); // the previous job's thread has ended (the click rule): only its object goes
    jobState = kind;
    // Edits from now on make this export out of date.
    if (kind == kExporting)
        exportPending = false;
    progressBar->setBounds(clicked.getBounds());
    progressBar->SetProgress(0.0f);
    clicked.setVisible(false);
    progressBar->setVisible(true);

    worker = std::make_unique<JobThread>(kind, *controller, juce::Component::SafePointer<BounceComponent>(this));
    if (!worker->startThread())
    {
        nr::dbg_message("ERROR: BounceComponent::StartJob -- no thread could be started");
        worker.reset();
        JobFinished(kind, nr::kResult_Error, {});
        return;
    }
    startTimer(33);
}

void BounceComponent::timerCallback()
{
    if (worker != nullptr && progressBar->isVisible())
        progressBar->SetProgress(worker->GetProgress());
}

void BounceComponent::JobFinished(JobState kind, nr::Result result, std::vector<std::string> files)
{
    stopTimer();
    progressBar->setVisible(false);
    jobState = kIdle;
    if (kind == kExporting)
    {
        if (result == nr::kResult_Success)
        {
            exportedFiles.clear();
            for (const auto& path : files)
                exportedFiles.push_back(nr::ToJuceFile(path));
            dragIcon->SetFiles(exportedFiles);
            dragIcon->setVisible(true);
            hintLabel->setVisible(true);
        }
        else
        {
            exportPending = true;
            bounceButton->setVisible(true);
        }
    }
    else
        mergeButton->setVisible(true);
    // A change made while the job ran shows "Bounce to Files" again.
    triggerAsyncUpdate();
}

void BounceComponent::ModelChanged()
{
    exportPending = true;
    triggerAsyncUpdate();
}

void BounceComponent::handleAsyncUpdate()
{
    if (jobState == kIdle && !bounceButton->isVisible() && exportPending)
    {
        bounceButton->setVisible(true);
        dragIcon->setVisible(false);
        hintLabel->setVisible(false);
    }
}

void BounceComponent::paint(juce::Graphics& g)
{
    nr::ViewportChild::PaintPanel(g, *this);
}

void BounceComponent::resized()
{
    const int wi = std::max(getWidth() - 20, 0);
    const int hi = std::max(getHeight() - 20, 0);
    const int s = std::min(hi, 44);
    cancelButton->setBounds(10, 10, s, s);
    int r = hi - s;
    int gap = std::min(r, 20);
    int y = 10 + s + gap;
    r -= gap;
    int x = 10;
    int w = wi;
    if (wi > 450)
    {
        w = 450;
        x = (wi - 450) / 2 + 10;
    }
    const int h1 = std::min(r, 40);
    mergeButton->setBounds(x, y, w, h1);
    y += h1;
    r -= h1;
    gap = std::min(r, 40);
    y += gap;
    r -= gap;
    const int h2 = std::min(r, 40);
    bounceButton->setBounds(x, y, w, h2);
    r -= h2;
    dragIcon->setBounds(x + (w - 50) / 2, y + (h2 - 50) / 2, 50, 50);
    dragIcon->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00ffffffu));
    hintLabel->setBounds(x, y + h2, w, std::min(r, 50));
}
