#pragma once

#include "interfaces/NRTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>

/** One idea's tile in the idea space: the idea's icon tinted in its colour (a turning spinner instead while
    the idea synchronises), its name, a cloud badge and a selection frame. It turns mouse input into clicks,
    long presses and drags for its listeners; with Ctrl held a drag carries the idea's rendered preview out of
    the program as a file. Message thread only. */
class IdeaIconComponent : public juce::Component, private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A short click (not reported while busy). */
        virtual void IdeaIconClicked(IdeaIconComponent* tile) = 0;
        /** A press held for 500 ms, or any press of the right button. */
        virtual void IdeaIconLongPressed(IdeaIconComponent* tile) = 0;
        /** The mouse moved more than 5 pixels from the press point without Ctrl. */
        virtual void IdeaIconDragStarted(const juce::MouseEvent& event) = 0;
        /** Every drag event while dragging, the first one included. */
        virtual void IdeaIconDragged(const juce::MouseEvent& event) = 0;
        /** The release that ends a drag. */
        virtual void IdeaIconDragEnded() = 0;
        /** A Ctrl-drag could not prepare the preview's copy; the drag did not start. */
        virtual void IdeaIconExportFailed(IdeaIconComponent* tile, const std::string& message)
        {
            juce::ignoreUnused(tile, message);
        }
    };

    /** Cloud states: 0 no badge, 1 the idea exists only in the cloud, 2 only on this device. */
    enum CloudState
    {
        kCloudState_None = 0,
        kCloudState_CloudOnly = 1,
        kCloudState_LocalOnly = 2
    };

    static constexpr int kLongPressMs = 500;
    static constexpr int kDragThreshold = 5;

    IdeaIconComponent(const juce::Uuid& uuid, const std::string& name, const std::string& iconName, juce::Colour colour,
                      int groupKey, int cloudState);
    ~IdeaIconComponent() override;

    /** The same assignments as the constructor, without measuring the name again and without repainting. */
    void Update(const juce::Uuid& uuid, const std::string& name, const std::string& iconName, juce::Colour colour,
                int groupKey, int cloudState);
    void SetBusy(bool busy);
    void SetSelected(bool selected);
    /** While busy: turns the spinner 15 degrees clockwise and repaints. */
    void StepSpinner();
    void SetCloudState(int state) { cloudState = state; }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    int GetNameWidth() const { return nameWidth; }
    const juce::Uuid& GetUuid() const { return uuid; }
    const std::string& GetName() const { return name; }
    int GetGroupKey() const { return groupKey; }
    int GetCloudState() const { return cloudState; }
    juce::Colour GetColour() const { return colour; }
    const juce::Image* GetIconImage() const { return icon; }
    bool IsBusy() const { return busy; }
    bool IsSelected() const { return selected; }
    bool IsPressed() const { return pressed; }
    bool IsDragging() const { return dragging; }
    bool IsLongPressPending() const { return isTimerRunning(); }
    /** Ends a pending long press silently (the idea space does so before it retires a tile). */
    void CancelLongPress() { stopTimer(); }

    /** Copies the idea's rendered preview (ideas root / uuid / "Audio" / uuid + render extension) into a fresh
        "DragFiles" folder beside it, named after the idea, for an external drag. 0 and target set: ready to
        drag; kResult_NotFound: there is no preview (nothing happens); any other code: the copy failed (the
        message says why; nothing may be dragged). copy is the file copy (by default one checked to have arrived
        whole; tests replace it). */
    using CopyFunction = std::function<bool(const juce::File& source, const juce::File& target)>;
    static nr::Result PrepareDragFile(const juce::Uuid& uuid, const std::string& name, const juce::File& ideasRoot,
                                      const std::string& renderExtension, juce::File& target, std::string& message,
                                      const CopyFunction& copy = {});

    void paint(juce::Graphics&) override;
    void resized() override {}
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    void timerCallback() override;
    void ExportPreview();

    juce::Uuid uuid;
    std::string name;
    juce::String displayName;
    const juce::Image* icon = nullptr;
    juce::Colour colour;
    int groupKey = 0;
    int cloudState = 0;
    int nameWidth = 0;
    bool busy = false;
    bool selected = false;
    bool dragging = false;
    bool pressed = false;
    bool exported = false;
    juce::Path spinner;
    juce::Font font{16.0f, juce::Font::plain};
    juce::ListenerList<Listener> listeners;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
