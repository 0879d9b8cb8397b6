/*
 * Draws one idea's tile and sorts mouse events into clicks, long presses, drags and exports. A
 * left press starts a timer, and what happens first decides: a release while it runs is a click,
 * its expiry a long press, and enough movement a drag or, with Ctrl held, an export. An export
 * copies the preview through PrepareDragFile before the system's file drag begins. Painting uses
 * the state left by the setters and the pictures kept by IdeaIconLibrary. A listener may delete
 * the tile during a callback, so handlers that continue afterwards first check the shared alive
 * flag.
 */
#include "gui/library/IdeaIconComponent.h"

#include "foundation/basics/Debug.h"
#include "foundation/basics/JuceText.h"
#include "foundation/settings/AppConfig.h"
#include "gui/library/IdeaIconLibrary.h"
#include "gui/look/LookResources.h"
#include "interfaces/ResultCodes.h"

#include <cmath>

namespace
{

/** The two badges, decoded on the first tile's construction and shared by every tile until exit, already at
    the size they are drawn. */
struct Badges
{
    juce::Image cloudOnly;
    juce::Image localOnly;
};

/** A badge at half its pixel size (22 x 11), scaled once: tiles draw it without resampling. */
juce::Image HalfSize(const juce::Image& image)
{
    // A missing resource gives a null image, which paint recognises and leaves out.
    if (!image.isValid())
        return {};
    return image.rescaled(static_cast<int>(image.getWidth() * 0.5), static_cast<int>(image.getHeight() * 0.5),
                          juce::Graphics::highResamplingQuality);
}

/** Copies source to target and checks that all of it arrived. juce::File::copyFileTo reports success when
    its buffered writes fail (a full disk, a quota), leaving a truncated file. */
bool CopyWhole(const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in(source);
    if (!in.openedOk())
        return false;
    const juce::int64 size = in.getTotalLength();
    {
        // A FileOutputStream on an existing file starts writing at its end, so an old target has
        // to be deleted first.
        if (target.exists() && !target.deleteFile())
            return false;
        juce::FileOutputStream out(target);
        if (out.failedToOpen())
            return false;
        if (out.writeFromInputStream(in, -1) != size)
            return false;
        // Data may still sit in the stream's buffer after the write above; flushing forces it out,
        // so that a failure shows in the status checked next.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // The size is read after the inner block has closed the output stream, so it is that of the
    // finished file.
    return target.getSize() == size;
}

const Badges& GetBadges()
{
    static const Badges badges{HalfSize(nr::LoadResourceImage("CloudOnly_png")),
                               HalfSize(nr::LoadResourceImage("LocalOnly_png"))};
    return badges;
}

} // namespace

IdeaIconComponent::IdeaIconComponent(const juce::Uuid& id, const std::string& ideaName, const std::string& iconName,
                                     juce::Colour tint, int group, int cloud)
{
    // Update has to come first because it sets displayName, which the next line measures. A text
    // 40.3 pixels wide gives a nameWidth of 41 + 8 = 49.
    Update(id, ideaName, iconName, tint, group, cloud);
    nameWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(displayName))) + 8;
    (void)GetBadges();
    // The painted tile is cached as an image until repaint() is called. Update and SetCloudState
    // do not call it, so their changes appear with the next repaint.
    setBufferedToImage(true);
}

// A handler further up the call stack that holds a copy of the alive flag sees false from here on
// and returns without touching the tile's members.
IdeaIconComponent::~IdeaIconComponent()
{
    *alive = false;
    stopTimer();
}

void IdeaIconComponent::Update(const juce::Uuid& id, const std::string& ideaName, const std::string& iconName,
                               juce::Colour tint, int group, int cloud)
{
    uuid = id;
    name = ideaName;
    displayName = nr::ToJuceString(ideaName);
    icon = IdeaIconLibrary::GetInstance().GetIcon(iconName);
    colour = tint;
    groupKey = group;
    cloudState = cloud;
}

void IdeaIconComponent::SetBusy(bool shouldBeBusy)
{
    busy = shouldBeBusy;
    repaint();
}

void IdeaIconComponent::SetSelected(bool shouldBeSelected)
{
    selected = shouldBeSelected;
    repaint();
}

void IdeaIconComponent::StepSpinner()
{
    if (!busy)
        return;
    const float centreX = static_cast<float>(getWidth()) * 0.5f;
    const float centreY = 0.5f + 0.35f * static_cast<float>(std::max(getHeight() - 1, 0));
    // The path itself is turned, so the steps add up and 24 of them make a full circle. The centre
    // has to match the one paint builds the spinner around: at height 101, paint has s = 70 and a
    // centre y of 0.5 + 35 = 35.5, and the formula here gives 0.5 + 0.35 * 100 = 35.5.
    spinner.applyTransform(juce::AffineTransform::rotation(0.2617994f, centreX, centreY));
    repaint();
}

void IdeaIconComponent::addListener(Listener* listener)
{
    listeners.add(listener);
}

void IdeaIconComponent::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

void IdeaIconComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const float s = 0.7f * static_cast<float>(std::max(h - 1, 0));
    g.setColour(colour);
    const float x = static_cast<float>(w) / 2.0f - s / 2.0f;
    const float y = 0.5f;

    if (busy)
    {
        // The spokes are built at the first busy paint and kept, because StepSpinner stores its
        // rotation in this path; rebuilding it here would undo the turn.
        if (spinner.isEmpty())
        {
            const juce::Point<float> c(x + s / 2.0f, y + s / 2.0f);
            // Steps of a sixth of pi from 0 to pi give seven spokes over the lower half circle.
            // The small tolerance keeps float rounding from losing the last one. With s = 70 each
            // spoke runs from 17.5 to 35 pixels from the centre.
            for (float a = 0.0f; a <= juce::MathConstants<float>::pi + 1.0e-4f;
                 a += juce::MathConstants<float>::pi / 6.0f)
            {
                const juce::Point<float> dir(std::cos(a), std::sin(a));
                spinner.addLineSegment(juce::Line<float>(c + dir * (s / 4.0f), c + dir * (s / 2.0f)), 2.0f);
            }
        }
        g.strokePath(spinner, juce::PathStrokeType(2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
    }
    else if (const juce::Image* scaled = IdeaIconLibrary::GetInstance().GetScaledIcon(icon, juce::roundToInt(s)))
    {
        // Scaled once per size and drawn at whole pixels: a fling paints many new tiles per frame, and
        // resampling each icon on every first paint costs more than the rest of the frame.
        g.drawImageAt(*scaled, juce::roundToInt(x), static_cast<int>(y), true);
    }

    g.setFont(selected ? font.boldened() : font);

    if (!busy && (cloudState == kCloudState_CloudOnly || cloudState == kCloudState_LocalOnly))
    {
        const juce::Image& badge = cloudState == kCloudState_CloudOnly ? GetBadges().cloudOnly : GetBadges().localOnly;
        if (badge.isValid())
        {
            // Inset from the corner, so that a selected tile's bracket stays clear of it.
            g.setOpacity(1.0f);
            g.drawImageAt(badge, 3, 3);
        }
    }

    if (displayName.isNotEmpty())
    {
        g.setColour(colour);
        const int n = static_cast<int>(std::ceil(font.getStringWidthFloat(displayName)));
        // A name wider than the tile starts at the left edge so that its beginning stays readable;
        // otherwise the x passed is the middle of the text.
        if (n > w)
            g.drawSingleLineText(displayName, 0, h - 3, juce::Justification::left);
        else
            g.drawSingleLineText(displayName, static_cast<int>(std::floor(w * 0.5)), h - 3,
                                 juce::Justification::horizontallyCentred);
    }

    if (selected)
    {
        // Each corner gets a bracket with two arms 8 pixels long and 1 pixel thick. At width 100
        // the right-hand horizontal arms cover x 92 to 99.
        g.setColour(juce::Colour(0xff00bbccu));
        g.fillRect(0, 0, 8, 1);
        g.fillRect(0, 0, 1, 8);
        g.fillRect(w - 8, 0, 8, 1);
        g.fillRect(w - 1, 0, 1, 8);
        g.fillRect(0, h - 1, 8, 1);
        g.fillRect(0, h - 8, 1, 8);
        g.fillRect(w - 8, h - 1, 8, 1);
        g.fillRect(w - 1, h - 8, 1, 8);
    }
}

void IdeaIconComponent::mouseDown(const juce::MouseEvent& event)
{
    // Cleared for each press, so that one press exports at most once however far the mouse
    // travels.
    exported = false;
    if (event.mods.isRightButtonDown())
    {
        // The checker ends the round of listeners as soon as one of them has deleted this tile.
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [this](Listener& l) { l.IdeaIconLongPressed(this); });
        return;
    }
    // The running timer also marks the press as a possible click: mouseUp reports one only while
    // it runs, and a long press, a drag or an export stops it.
    startTimer(kLongPressMs);
    pressed = true;
}

void IdeaIconComponent::timerCallback()
{
    // A juce::Timer repeats until stopped. Stopping it gives one report per press and keeps the
    // later release from counting as a click.
    stopTimer();
    listeners.callChecked(juce::Component::BailOutChecker(this), [this](Listener& l) { l.IdeaIconLongPressed(this); });
}

void IdeaIconComponent::mouseDrag(const juce::MouseEvent& event)
{
    // Halves round to even, as the distance rule says: 5.5 is not a drag, 5.6 is.
    const int distance = static_cast<int>(std::nearbyint(event.position.getDistanceFrom(event.mouseDownPosition)));
    // With Ctrl held no drag callbacks are sent, even in the middle of a drag. The dragging flag
    // stays set, so the release still reports the end.
    if (event.mods.isCtrlDown())
    {
        if (distance > kDragThreshold && !exported)
        {
            stopTimer();
            exported = true;
            ExportPreview();
        }
        return;
    }
    // The threshold counts only for the start: once dragging is set, moving back towards the press
    // point still reports drag events.
    if (!dragging && distance > kDragThreshold)
    {
        stopTimer();
        dragging = true;
        // The local copy keeps the flag readable after the tile, and its own alive member, are
        // gone. The checker only ends the listener loop, so this function needs its own test.
        const std::shared_ptr<bool> stillAlive = alive;
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [&event](Listener& l) { l.IdeaIconDragStarted(event); });
        if (!*stillAlive)
            return;
    }
    if (dragging)
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [&event](Listener& l) { l.IdeaIconDragged(event); });
}

void IdeaIconComponent::mouseUp(const juce::MouseEvent&)
{
    const std::shared_ptr<bool> stillAlive = alive;
    if (isTimerRunning())
    {
        stopTimer();
        // While busy the release still uses up the pending press, but no click is reported.
        if (!busy)
            listeners.callChecked(juce::Component::BailOutChecker(this),
                                  [this](Listener& l) { l.IdeaIconClicked(this); });
        if (!*stillAlive)
            return;
    }
    if (dragging)
    {
        // Cleared before the callback, so a listener that asks IsDragging() already gets false.
        dragging = false;
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.IdeaIconDragEnded(); });
        if (!*stillAlive)
            return;
    }
    pressed = false;
}

nr::Result IdeaIconComponent::PrepareDragFile(const juce::Uuid& id, const std::string& ideaName,
                                              const juce::File& ideasRoot, const std::string& renderExtension,
                                              juce::File& target, std::string& message, const CopyFunction& copy)
{
    const juce::String hex(id.toString());
    const juce::File source =
        ideasRoot.getChildFile(hex).getChildFile("Audio").getChildFile(hex + nr::ToJuceString(renderExtension));
    // This comes before the folder is touched, so without a preview an earlier drag's copy stays
    // in place.
    if (!source.existsAsFile())
        return nr::kResult_NotFound;

    const juce::File folder = source.getParentDirectory().getChildFile("DragFiles");
    // The name becomes a file name: characters a file system or a drop target refuses are dropped, long names
    // shortened; the preview's extension replaces whatever follows a dot in the name.
    const juce::String legal = juce::File::createLegalFileName(nr::ToJuceString(ideaName));
    // For a preview ending in ".wav", the name "Take 1.5" becomes "Take 1.wav", since only the
    // part after the last dot is replaced.
    const juce::File file = folder.getChildFile(legal).withFileExtension(source.getFileExtension());

    // The folder is emptied for each export, so copies do not pile up and a file of the same name
    // is never in the way.
    if (folder.exists() && !folder.deleteRecursively())
    {
        message = "The folder for dragged files could not be emptied.";
        return nr::kResult_NotWriteable;
    }
    if (!folder.createDirectory())
    {
        message = "The folder for dragged files could not be created.";
        return nr::kResult_NotWriteable;
    }
    // An empty copy function selects CopyWhole. Whichever one ran, the file must also exist before
    // target is set.
    const bool copied = copy ? copy(source, file) : CopyWhole(source, file);
    if (!copied || !file.existsAsFile())
    {
        (void)file.deleteFile(); // a part of the preview is no preview
        message = "The audio of '" + ideaName + "' could not be copied for dragging.";
        return nr::kResult_NotWriteable;
    }
    target = file;
    return nr::kResult_Success;
}

void IdeaIconComponent::ExportPreview()
{
    nr::AppConfig* config = &nr::Config();
    juce::File target;
    std::string message;
    const nr::Result prepared = PrepareDragFile(uuid, name, nr::ToJuceFile(config->GetIdeasRoot()),
                                                config->GetRenderExtension(), target, message);
    // An idea without a preview ends the gesture silently; the failures below are logged and
    // reported to the listeners.
    if (prepared == nr::kResult_NotFound)
        return;
    if (prepared != nr::kResult_Success)
    {
        nr::dbg_message("IdeaIconComponent::ExportPreview -- " + message);
        listeners.callChecked(juce::Component::BailOutChecker(this),
                              [this, &message](Listener& l) { l.IdeaIconExportFailed(this, message); });
        return;
    }
    juce::StringArray files;
    files.add(target.getFullPathName());
    // The false means that the receiver may copy the file but not move it.
    juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, this);
}
