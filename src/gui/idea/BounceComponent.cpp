/*
 * Exports an idea's tracks to audio files that can be dragged out of the panel, and merges its
 * tracks, one background job at a time. A click passes through buttonClicked to StartJob, which
 * swaps the clicked button for a progress bar fed by a timer; JobFinished returns the panel to
 * idle and queues handleAsyncUpdate. Model changes go through the same queue, so an edit made
 * during an export is acted on once the job has ended. The steps share jobState, the
 * pending-export flag and the text remembered at the last merge. The job callbacks touch
 * components, so they have to arrive on the message thread.
 */
#include "gui/idea/BounceComponent.h"

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "gui/idea/ViewportChild.h"
#include "gui/look/CancelButton.h"
#include "gui/look/LookResources.h"
#include "interfaces/ResultCodes.h"

#include <algorithm>

namespace
{

BounceComponent::DragPerformer& Performer()
{
    // One performer shared by every drag source, built on first use; while it is empty, mouseDrag
    // starts the system's own file drag.
    static BounceComponent::DragPerformer performer;
    return performer;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Progress bar and drag icon

void BounceComponent::ProgressBar::SetProgress(float fraction)
{
    const float clamped = std::clamp(fraction, 0.0f, 1.0f);
    // The timer reports at a fixed period, so an unchanged value must not cost a repaint.
    if (clamped == progress)
        return;
    progress = clamped;
    repaint();
}

void BounceComponent::ProgressBar::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xfff5f5f5u));
    g.fillRoundedRectangle(area, 5.0f);
    const auto inner =
        juce::Rectangle<float>(area.getX() + 5.0f, area.getY() + 5.0f, std::max(0.0f, area.getWidth() - 10.0f),
                               std::max(0.0f, area.getHeight() - 10.0f));
    g.setColour(juce::Colour(0xff555555u));
    g.fillRoundedRectangle(inner, 2.0f);
    g.setColour(juce::Colour(0xff00ff00u));
    // The fill grows from the left inside the 5-pixel border: a bar 210 wide has 200 inside, so
    // progress 0.25 paints 50.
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
    // The false argument forbids moving: the drop target gets copies and the exported files stay
    // in place for another drag.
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
    // Leaving the controller comes first, so that no ModelChanged can queue a new update after
    // cancelPendingUpdate. The controller is called here, so it must outlive the panel or be
    // replaced through SetController beforehand.
    if (controller != nullptr)
        controller->RemoveModelChangedListener(this);
    stopTimer();
    cancelPendingUpdate();
    // The job renders a copy of the idea and reports through a callback that no longer finds this panel: it is
    // only asked to stop (at its next block), never waited for.
    if (job != nullptr)
        job->Cancel();
    for (juce::Button* button :
         {static_cast<juce::Button*>(bounceButton.get()), static_cast<juce::Button*>(dragIcon.get()),
          static_cast<juce::Button*>(mergeButton.get()), static_cast<juce::Button*>(cancelButton.get())})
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
    // The remembered text described the previous controller's idea, so "Tracks Merged" must not
    // carry over.
    mergedContent = {};
    ShowMergeState();
}

bool BounceComponent::IsWorkerRunning() const
{
    return job != nullptr && !job->IsFinished();
}

void BounceComponent::buttonClicked(juce::Button* button)
{
    if (button == bounceButton.get() || button == mergeButton.get())
    {
        // Both the panel's state and the job are asked: the job object is kept after JobFinished
        // has set the state to idle, and StartJob hands the same pointer out to be filled again.
        if (controller == nullptr || jobState != kIdle || IsWorkerRunning() ||
            (button == mergeButton.get() && ShowsMerged()))
            return;
        StartJob(button == bounceButton.get() ? kExporting : kMerging, *button);
    }
    else if (button == cancelButton.get())
        listeners.call([this](Listener& l) { l.BounceClosed(this); });
}

void BounceComponent::StartJob(JobState kind, juce::Button& clicked)
{
    jobState = kind;
    // Edits from now on make this export out of date.
    if (kind == kExporting)
        exportPending = false;
    // The bar takes the exact place of the clicked button, which stays hidden until JobFinished or
    // a later update shows it.
    progressBar->setBounds(clicked.getBounds());
    progressBar->SetProgress(0.0f);
    clicked.setVisible(false);
    progressBar->setVisible(true);

    // The tracks that hold audio, read here where the idea lives; none means the whole mix as one file.
    const juce::Component::SafePointer<BounceComponent> self(this);
    nr::Result started = nr::kResult_Success;
    if (kind == kExporting)
    {
        std::vector<int> tracks;
        const int count = controller->GetTrackCount();
        for (int i = 0; i < count; ++i)
        {
            // A track whose end cannot be read, or is 0, is left out: ends of 0, 48000 and 96000
            // give the list {1, 2}.
            std::int64_t end = 0;
            if (controller->GetTrackEnd(i, end) == nr::kResult_Success && end > 0)
                tracks.push_back(i);
        }
        started = controller->ExportTracks(
            tracks,
            [self](nr::Result result, const std::vector<std::string>& files)
            {
                // The destructor does not wait for the job, so the panel may be gone by now; the
                // safe pointer then gives null and the result is dropped.
                if (auto* panel = self.getComponent())
                    panel->JobFinished(kExporting, result, files);
            },
            &job);
    }
    else
        started = controller->MergeTracks(
            {}, 0,
            [self](nr::Result result)
            {
                if (auto* panel = self.getComponent())
                    panel->JobFinished(kMerging, result, {});
            },
            &job);
    if (started != nr::kResult_Success)
    {
        nr::dbg_message("ERROR: BounceComponent::StartJob -- the job could not be started (" + std::to_string(started) +
                        ")");
        // A refused start takes the same way back as a failed job, which restores the button, and
        // returns before the timer is started.
        job.reset();
        JobFinished(kind, started, {});
        return;
    }
    startTimer(kProgressPeriodMs);
}

void BounceComponent::timerCallback()
{
    if (job != nullptr && progressBar->isVisible())
        progressBar->SetProgress(static_cast<float>(std::max(0.0, job->GetProgress())));
}

void BounceComponent::JobFinished(JobState kind, nr::Result result, const std::vector<std::string>& files)
{
    stopTimer();
    progressBar->setVisible(false);
    jobState = kIdle;
    if (kind == kExporting)
    {
        // After a successful export the bounce button stays hidden and the drag icon stands in its
        // place until the model changes.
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
            // StartJob cleared the flag, but nothing was exported, so the export is still due.
            exportPending = true;
            bounceButton->setVisible(true);
        }
    }
    else
    {
        // Read after the merge, so the text already holds the merge's own changes and the update
        // they queue does not take them for an edit.
        if (result == nr::kResult_Success)
            mergedContent = IdeaContent();
        ShowMergeState();
        mergeButton->setVisible(true);
    }
    // A change made while the job ran shows "Bounce to Files" again.
    triggerAsyncUpdate();
}

void BounceComponent::ModelChanged()
{
    // Only marks and queues: a burst of changes collapses into one handleAsyncUpdate.
    exportPending = true;
    triggerAsyncUpdate();
}

// Builds a text to compare ideas by: the identifier, then each track's start and end, such as
// "<id>|0..48000|0..96000" for two tracks. An edit that leaves the track count and all these
// positions alone gives the same text.
juce::String BounceComponent::IdeaContent() const
{
    juce::Uuid idea;
    if (controller == nullptr || controller->GetIdeaUuid(idea) != nr::kResult_Success)
        return "none";
    juce::String text = idea.toString();
    for (int i = 0; i < controller->GetTrackCount(); ++i)
    {
        std::int64_t start = 0, end = 0;
        (void)controller->GetTrackStart(i, start);
        (void)controller->GetTrackEnd(i, end);
        text << "|" << juce::String(start) << ".." << juce::String(end);
    }
    return text;
}

void BounceComponent::CheckMerged()
{
    if (ShowsMerged() && IdeaContent() != mergedContent)
    {
        // Forgetting the text makes this one-way: returning to the merged content later does not
        // bring "Tracks Merged" back.
        mergedContent = {};
        ShowMergeState();
    }
}

void BounceComponent::ShowMergeState()
{
    mergeButton->setEnabled(!ShowsMerged());
    mergeButton->setButtonText(ShowsMerged() ? "Tracks Merged" : "Merge Tracks");
}

void BounceComponent::visibilityChanged()
{
    // Shown again, perhaps over another idea.
    if (isVisible())
        CheckMerged();
}

void BounceComponent::handleAsyncUpdate()
{
    CheckMerged();
    // Idle with the bounce button hidden means the drag icon is offering finished files; a pending
    // change makes them out of date. During a job nothing happens here, as JobFinished queues
    // another update.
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
    // Lays out from the top inside a 10-pixel margin. r is the height still free, and each button
    // row and gap takes at most that, so a low panel shrinks them to 0 instead of going negative.
    // At 600 by 300, cancel is 44 square at (10, 10), merge is 450 by 40 at (75, 74) and bounce
    // has the same size at (75, 154).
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
    // Centred on the bounce button, which it replaces; being 50 high over a 40-high row, it stands
    // out 5 pixels above and below.
    dragIcon->setBounds(x + (w - 50) / 2, y + (h2 - 50) / 2, 50, 50);
    // Clicking toggles the icon, and a fully transparent colour keeps the "on" state from painting
    // a background behind it.
    dragIcon->setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00ffffffu));
    hintLabel->setBounds(x, y + h2, w, std::min(r, 50));
}
