#pragma once

#include "interfaces/INRController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CancelButton;

namespace nr
{
class BackgroundJob;
}

/** The panel that bounces the open idea's tracks to WAV files (one per track that holds audio, offered for
    dragging out of the window afterwards) or merges every track into one take on the first track. Each is a
    job of the controller ("Bounce", "Merge"), rendering a copy of the idea away from the live audio, while a
    progress bar stands in place of the clicked button and follows the job's progress; the result comes back on
    the message thread and finds the panel only while it exists. A panel that goes cancels its job (the render
    stops at its next block) and waits for nothing. A failed job gives its button back; the controller tells
    the user what failed. After a merge the merge button says "Tracks Merged" and takes no click until the
    idea's audio changes (another idea, a take, an edit of a track), so that a second click cannot merge the
    merged idea again by mistake. "Cancel" only asks the idea screen to fade the panel out. Message thread
    only. */
class BounceComponent : public juce::Component,
                        public juce::Button::Listener,
                        public nr::INRController::ModelChangedListener,
                        public juce::AsyncUpdater,
                        private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** "Cancel" was clicked. */
        virtual void BounceClosed(BounceComponent* panel) = 0;
    };

    enum JobState
    {
        kIdle = 0,
        kExporting = 1,
        kMerging = 2
    };

    /** The bar shown in place of the clicked button while a job runs. Message thread. */
    class ProgressBar : public juce::Component
    {
    public:
        /** Stores the fraction (clamped to 0..1) and repaints. */
        void SetProgress(float fraction);
        float GetProgress() const { return progress; }
        void paint(juce::Graphics& g) override;

    private:
        float progress = 0.0f;
    };

    /** The icon the written files are dragged out from. */
    class FileDragSource : public juce::DrawableButton
    {
    public:
        FileDragSource();
        void SetFiles(std::vector<juce::File> files) { this->files = std::move(files); }
        const std::vector<juce::File>& GetFiles() const { return files; }
        /** The full paths a drag offers, in list order; empty when there is nothing to drag. */
        juce::StringArray GetDragPaths() const;
        /** Starts an external file drag (copy, not move) of the held files; nothing when there are none. */
        void mouseDrag(const juce::MouseEvent& event) override;

    private:
        std::vector<juce::File> files;
    };

    /** What starts an external drag of files; the default is the platform's drag. Tests replace it. */
    using DragPerformer = std::function<void(const juce::StringArray& paths, juce::Component* source)>;
    static void SetDragPerformer(DragPerformer performer);

    /** How often the bar looks at the job's progress while it runs. */
    static constexpr int kProgressPeriodMs = 33;

    BounceComponent();
    /** Leaves the controller's listeners and cancels a running job. */
    ~BounceComponent() override;

    /** Moves the panel's model-changed registration from the old controller to the new one. */
    void SetController(nr::INRController* controller);
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    int GetJobState() const { return jobState; }
    /** True when the idea changed since the last export began (or none has succeeded yet). */
    bool IsExportPending() const { return exportPending; }
    const std::vector<juce::File>& GetExportedFiles() const { return exportedFiles; }
    /** Whether the last job is still queued or running. */
    bool IsWorkerRunning() const;
    /** The last job started, or null. */
    const std::shared_ptr<nr::BackgroundJob>& GetJob() const { return job; }
    /** True from a merge that succeeded until the idea's audio differs from what it left. */
    bool ShowsMerged() const { return mergedContent.isNotEmpty(); }

    void buttonClicked(juce::Button* button) override;
    /** Message thread: the controller calls its model listeners there. */
    void ModelChanged() override;
    void handleAsyncUpdate() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    ProgressBar& GetProgressBar() { return *progressBar; }
    juce::TextButton& GetBounceButton() { return *bounceButton; }
    juce::TextButton& GetMergeButton() { return *mergeButton; }
    FileDragSource& GetDragIcon() { return *dragIcon; }
    juce::Label& GetHintLabel() { return *hintLabel; }
    juce::Button& GetCancelButton();

private:
    void StartJob(JobState kind, juce::Button& clicked);
    /** The job's result, on the message thread. */
    void JobFinished(JobState kind, nr::Result result, const std::vector<std::string>& files);
    void timerCallback() override;
    /** The open idea and each track's bounds, as text: what a merge left, to tell when it changed. */
    juce::String IdeaContent() const;
    /** Gives the merge button back once the idea no longer holds what the last merge left. */
    void CheckMerged();
    void ShowMergeState();

    std::unique_ptr<ProgressBar> progressBar;
    std::unique_ptr<juce::TextButton> bounceButton;
    std::unique_ptr<FileDragSource> dragIcon;
    std::unique_ptr<juce::Label> hintLabel;
    std::unique_ptr<juce::TextButton> mergeButton;
    std::unique_ptr<CancelButton> cancelButton;
    nr::INRController* controller = nullptr;
    std::shared_ptr<nr::BackgroundJob> job;
    int jobState = kIdle;
    bool exportPending = true;
    std::vector<juce::File> exportedFiles;
    juce::String mergedContent; // IdeaContent after the last merge; empty when none is shown
    juce::ListenerList<Listener> listeners;
};
