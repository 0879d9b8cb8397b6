#pragma once

#include "interfaces/INRController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CancelButton;

/** The panel that bounces the open idea's tracks to WAV files (one per track that holds audio, offered for
    dragging out of the window afterwards) or merges every track into one take on the first track. Each job
    runs on a thread of the panel while a progress bar stands in place of the clicked button; its result comes
    back by value in a posted message that first checks the panel still exists. Before the panel goes it asks
    that thread to exit (the engine's render then stops at its next block) and joins it. A failed job gives its
    button back; the controller tells the user what failed. "Cancel" only asks the idea screen to fade the
    panel out. Message thread only, except the job's thread. */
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

    /** How long the destructor waits for a job's thread before it logs it as late. It then waits on: the
        thread uses the controller the panel was given, and a render asked to exit ends at its next block. */
    static constexpr int kJoinLimitMs = 2000;

    BounceComponent();
    /** Leaves the controller's listeners, asks a running job's thread to exit and joins it. */
    ~BounceComponent() override;

    /** Moves the panel's model-changed registration from the old controller to the new one. */
    void SetController(nr::INRController* controller);
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    int GetJobState() const { return jobState; }
    /** True when the idea changed since the last export began (or none has succeeded yet). */
    bool IsExportPending() const { return exportPending; }
    const std::vector<juce::File>& GetExportedFiles() const { return exportedFiles; }
    /** Whether a job's thread is still running. */
    bool IsWorkerRunning() const;

    void buttonClicked(juce::Button* button) override;
    /** Message thread: the controller calls its model listeners there. */
    void ModelChanged() override;
    void handleAsyncUpdate() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    ProgressBar& GetProgressBar() { return *progressBar; }
    juce::TextButton& GetBounceButton() { return *bounceButton; }
    juce::TextButton& GetMergeButton() { return *mergeButton; }
    FileDragSource& GetDragIcon() { return *dragIcon; }
    juce::Label& GetHintLabel() { return *hintLabel; }
    juce::Button& GetCancelButton();

private:
    class JobThread;

    void StartJob(JobState kind, juce::Button& clicked);
    /** The job's result, on the message thread. */
    void JobFinished(JobState kind, nr::Result result, std::vector<std::string> files);
    /** Asks the job's thread (if any) to exit, joins it and deletes it. */
    void StopWorker();
    void timerCallback() override;

    std::unique_ptr<ProgressBar> progressBar;
    std::unique_ptr<juce::TextButton> bounceButton;
    std::unique_ptr<FileDragSource> dragIcon;
    std::unique_ptr<juce::Label> hintLabel;
    std::unique_ptr<juce::TextButton> mergeButton;
    std::unique_ptr<CancelButton> cancelButton;
    nr::INRController* controller = nullptr;
    std::unique_ptr<JobThread> worker;
    int jobState = kIdle;
    bool exportPending = true;
    std::vector<juce::File> exportedFiles;
    juce::ListenerList<Listener> listeners;
};
