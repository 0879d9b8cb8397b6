#pragma once

#include "interfaces/IEngine.h"
#include "interfaces/INRController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CancelButton;

/** The panel that bounces the open idea's tracks to WAV files (one per track that holds audio, offered for
    dragging out of the window afterwards) or merges every track into one take on the first track. Each job
    runs on a worker thread while a progress bar stands in place of the clicked button; its result comes back
    by value in a posted message that first checks the panel still exists. The panel owns the worker and joins
    it, with a bound, before it goes. "Cancel" only asks the idea screen to fade the panel out.
    Message thread only, except the worker. */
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

    /** The bar shown in place of the clicked button while a job runs. */
    class ProgressBar : public juce::Component, public juce::AsyncUpdater
    {
    public:
        /** Stores the fraction (0..1) and repaints on a later turn of the message loop. */
        void SetProgress(float fraction);
        float GetProgress() const { return progress; }
        void paint(juce::Graphics& g) override;
        void handleAsyncUpdate() override { repaint(); }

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

    BounceComponent();
    /** Leaves the controller's listeners and joins a running worker, waiting at most the join bound; a worker
        still inside the controller after that is left to end on its own (it holds nothing of the panel). */
    ~BounceComponent() override;

    /** Moves the panel's model-changed registration from the old controller to the new one. */
    void SetController(nr::INRController* controller);
    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    /** How long the destructor waits for a running worker (ms). */
    void SetWorkerJoinTimeout(int ms) { joinTimeoutMs = ms; }

    int GetJobState() const { return jobState; }
    bool IsExportPending() const { return exportPending; }
    const std::vector<juce::File>& GetExportedFiles() const { return exportedFiles; }
    /** Whether a worker thread exists that has not finished its job. */
    bool IsWorkerRunning() const;

    void buttonClicked(juce::Button* button) override;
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

    static constexpr const char* kBounceFailedTitle = "Bounce Failed";
    static constexpr const char* kBounceFailedText = "The tracks could not be written to audio files.";
    static constexpr const char* kMergeFailedTitle = "Merge Failed";
    static constexpr const char* kMergeFailedText = "The tracks could not be merged; they are unchanged.";

private:
    /** What a worker shares with the panel: the engine's progress reports and the end of the job. Kept
        alive by the worker itself, so the panel may go while the worker still runs. */
    struct Job : public nr::IEngine::BounceProgressListener
    {
        void BounceStarted() override { progress = 0.0f; }
        void BounceFinished() override {}
        void BounceProgress(float fraction) override { progress = fraction; }
        void MarkDone();
        /** Waits at most ms for the end of the job; whether it has ended. */
        bool WaitUntilDone(int ms);

        std::atomic<float> progress{0.0f};
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };

    void StartJob(JobState kind, juce::Button& clicked);
    /** The worker's result, on the message thread. */
    void JobFinished(JobState kind, nr::Result result, std::vector<std::string> files);
    /** Joins a finished worker; with a bound for one that may still run. */
    void ReleaseWorker(int waitMs);
    void timerCallback() override;

    std::unique_ptr<ProgressBar> progressBar;
    std::unique_ptr<juce::TextButton> bounceButton;
    std::unique_ptr<FileDragSource> dragIcon;
    std::unique_ptr<juce::Label> hintLabel;
    std::unique_ptr<juce::TextButton> mergeButton;
    std::unique_ptr<CancelButton> cancelButton;
    nr::INRController* controller = nullptr;
    std::thread worker;
    std::shared_ptr<Job> job;
    int jobState = kIdle;
    bool exportPending = true;
    std::vector<juce::File> exportedFiles;
    juce::ListenerList<Listener> listeners;
    int joinTimeoutMs = 2000;
};
