/*
 * Shows a tutorial step in two phases: the setters fill a pending list, and Show moves it into the
 * current list, which paint and hitTest read. A caller therefore sets highlights and choices first
 * and calls Show last. With animation the move may wait for the timer, which lowers fadeLevel to
 * zero, swaps the lists and raises it again. Clicks on the veil and the buttons go out to the
 * listeners, which decide what comes next.
 */
#include "gui/pages/OverlayComponent.h"

#include "foundation/basics/Palette.h"

namespace
{

constexpr int kExitWidth = 70;
constexpr int kExitHeight = 44;

/** Black at opacity a, clamped to 0..1 (JUCE's withAlpha asserts on values outside). */
juce::Colour BlackAt(float a)
{
    return juce::Colours::black.withAlpha(juce::jlimit(0.0f, 1.0f, a));
}

/** One axis of a callout's arrow tip on the control's area: the near edge when the box lies beside it,
    else the upper or lower quarter (or the middle) of the area, by where the box overlaps it. */
float TipOnAxis(int areaStart, int areaSize, int boxStart, int boxSize)
{
    // With an area from 100 to 200, a box from 220 to 300 gives 200, one from 160 to 260 gives
    // 175, one from 50 to 140 gives 125, and one from 120 to 180 gives the middle, 150.
    const int areaEnd = areaStart + areaSize;
    const int boxEnd = boxStart + boxSize;
    if (boxEnd <= areaStart)
        return static_cast<float>(areaStart);
    if (boxStart >= areaEnd)
        return static_cast<float>(areaEnd);
    const int mid = areaStart + areaSize / 2;
    if (boxStart > mid)
        return static_cast<float>(areaStart) + 0.75f * static_cast<float>(areaSize);
    if (mid > boxEnd)
        return static_cast<float>(areaStart) + 0.25f * static_cast<float>(areaSize);
    return static_cast<float>(mid);
}

} // namespace

OverlayComponent::OverlayComponent()
{
    setName("Overlay");
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(exitButton);
    choiceA.setName("Choice 0");
    choiceB.setName("Choice 1");
    // Added without being made visible: the choices stay hidden until SetChoices gives them texts
    // and bounds.
    addChildComponent(choiceA);
    addChildComponent(choiceB);
    for (auto* button : {&exitButton, &choiceA, &choiceB})
    {
        button->setWantsKeyboardFocus(false);
        button->setMouseClickGrabsKeyboardFocus(false);
        button->addListener(this);
    }
}

OverlayComponent::~OverlayComponent()
{
    stopTimer();
    for (auto* button : {&exitButton, &choiceA, &choiceB})
        button->removeListener(this);
}

// The setters call this before they touch the pending list. Otherwise a fade-out still running
// would swap the new entries in before Show was called. When a fade-out is cut short, the old
// callouts stay current at full level and the list that was waiting is replaced unseen.
void OverlayComponent::StopFade()
{
    if (isTimerRunning())
    {
        stopTimer();
        fadeLevel = 1.0f;
        fadingOut = false;
    }
}

void OverlayComponent::SetHighlight(const Highlight& highlight)
{
    StopFade();
    pending.assign(1, highlight);
}

void OverlayComponent::SetHighlights(const std::vector<Highlight>& highlights)
{
    StopFade();
    pending = highlights;
}

void OverlayComponent::SetChoices(const juce::String& textA, juce::Rectangle<int> boundsA, const juce::String& textB,
                                  juce::Rectangle<int> boundsB)
{
    for (auto [button, text, bounds] :
         {std::make_tuple(&choiceA, textA, boundsA), std::make_tuple(&choiceB, textB, boundsB)})
    {
        if (button->getButtonText() != text)
            button->setButtonText(text); // repaints
        button->setBounds(bounds);
        button->setVisible(true);
    }
    // The next Show sees this flag, leaves the buttons visible and clears it; the Show after that
    // finds it false and hides them.
    keepChoices = true;
}

void OverlayComponent::Show(bool animate, float newDimLevel, int newExitCorner)
{
    if (!keepChoices)
    {
        choiceA.setVisible(false);
        choiceB.setVisible(false);
    }
    keepChoices = false;
    dimLevel = newDimLevel;
    exitCorner = newExitCorner;

    if (animate)
    {
        if (current.empty())
        {
            current = std::move(pending);
            // A moved-from vector has no guaranteed content, so it is cleared to be surely empty.
            pending.clear();
            fadeLevel = 0.0f;
            fadingOut = false;
        }
        else
        {
            // The pending list stays where it is for now; timerCallback takes it over once the old
            // callouts are gone.
            fadeLevel = 1.0f;
            fadingOut = true;
        }
        startTimer(kFadeTickMs);
    }
    else
    {
        // No fade level is set here: a setter called beforehand has already ended a running fade
        // at 1.
        current = std::move(pending);
        pending.clear();
    }
    repaint(); // the veil takes the new dim level at once
    PlaceExitButton();
}

void OverlayComponent::timerCallback()
{
    if (fadingOut)
    {
        fadeLevel -= kFadeOutStep;
        repaint();
        if (fadeLevel <= 0.0f)
        {
            // The old step is gone: the new one comes on and the following ticks fade it in.
            fadeLevel = 0.0f;
            fadingOut = false;
            current = std::move(pending);
            pending.clear();
        }
        return;
    }
    fadeLevel += kFadeInStep;
    repaint();
    if (fadeLevel >= 1.0f)
    {
        stopTimer();
        fadeLevel = 1.0f;
    }
}

void OverlayComponent::PlaceExitButton()
{
    const int w = getWidth();
    const int h = getHeight();
    switch (exitCorner)
    {
    case kExitTopLeft:
        exitButton.setBounds(5, 5, kExitWidth, kExitHeight);
        break;
    case kExitTopRight:
        // The offsets are the button's size plus a 5 pixel margin: 75 is 70 + 5, and 49 below is
        // 44 + 5.
        exitButton.setBounds(w - 75, 5, kExitWidth, kExitHeight);
        break;
    case kExitBottomLeft:
        exitButton.setBounds(5, h - 49, kExitWidth, kExitHeight);
        break;
    default:
        exitButton.setBounds(w - 75, h - 49, kExitWidth, kExitHeight);
        break;
    }
}

void OverlayComponent::resized()
{
    // Only the exit button follows a new size. Highlights and choice bounds stay as given until
    // the caller sets them again.
    PlaceExitButton();
}

void OverlayComponent::paint(juce::Graphics& g)
{
    // The buttons draw only an outline and their text: a backdrop inside the outline keeps the screen
    // beneath from showing through them.
    g.setColour(PaletteDarkTeal);
    for (const juce::Button* button : {&exitButton, &choiceA, &choiceB})
    {
        if (!button->isVisible())
            continue;
        const auto backdrop = button->getBounds();
        g.fillRoundedRectangle(juce::Rectangle<int>(backdrop.getX() + 3, backdrop.getY() + 3,
                                                    std::max(0, backdrop.getWidth() - 6),
                                                    std::max(0, backdrop.getHeight() - 6))
                                   .toFloat(),
                               1.5f);
    }

    // A hole darkens to the veil while its callout fades out and clears as the next one fades in.
    for (const auto& h : current)
        if (!h.area.isEmpty())
        {
            // With dimLevel 0.7 a hole has opacity 0 at fade level 1, about 0.46 at 0.34 and the
            // veil's own 0.7 at 0. Taking it out of the clip region afterwards keeps the veil from
            // darkening it a second time. The exclusion lasts for the rest of paint, so the
            // bubbles are drawn only outside the holes too.
            g.setColour(BlackAt(dimLevel * (1.0f - fadeLevel)));
            g.fillRect(h.area);
            g.excludeClipRegion(h.area);
        }
    g.setColour(BlackAt(dimLevel));
    g.fillAll();

    const juce::Rectangle<float> whole(0.0f, 0.0f, static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    for (const auto& h : current)
    {
        if (h.textBox.isEmpty())
            continue;
        const juce::Point<float> tip(
            TipOnAxis(h.area.getX(), h.area.getWidth(), h.textBox.getX(), h.textBox.getWidth()),
            TipOnAxis(h.area.getY(), h.area.getHeight(), h.textBox.getY(), h.textBox.getHeight()));
        juce::Path bubble;
        bubble.addBubble(h.textBox.toFloat(), whole, tip, 4.0f, 4.0f);
        g.setColour(juce::Colour(0xfff5f5f5u).withAlpha(juce::jlimit(0.0f, 1.0f, fadeLevel)));
        g.fillPath(bubble);
        g.setColour(BlackAt(fadeLevel));
        g.strokePath(bubble, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        const juce::Rectangle<int> textArea(h.textBox.getX() + 2, h.textBox.getY() + 2,
                                            std::max(0, h.textBox.getWidth() - 4),
                                            std::max(0, h.textBox.getHeight() - 4));
        LayOutCallout(h.text, textArea, BlackAt(fadeLevel)).draw(g, textArea.toFloat());
    }
}

juce::TextLayout OverlayComponent::LayOutCallout(const juce::String& text, juce::Rectangle<int> area,
                                                 juce::Colour colour)
{
    // Line breaks come as CR LF; one break each.
    const juce::String lines = text.replace("\r\n", "\n").replaceCharacter('\r', '\n');
    const float width = static_cast<float>(area.getWidth());
    juce::TextLayout layout;
    // Tries 16, 15.5 and so on down to 10. Halves are exact in a float, so 10 itself is tried; if
    // even that is too tall, its layout is returned and runs over the area's height.
    for (float height = kCalloutFontHeight; height >= kSmallestCalloutFontHeight; height -= 0.5f)
    {
        juce::AttributedString attributed;
        attributed.setJustification(juce::Justification::centred);
        attributed.setWordWrap(juce::AttributedString::byWord);
        attributed.append(lines, juce::Font(height), colour);
        layout.createLayout(attributed, width);
        if (layout.getHeight() <= static_cast<float>(area.getHeight()))
            break;
    }
    return layout;
}

bool OverlayComponent::hitTest(int x, int y)
{
    // Tests the current list, so during a fade-out clicks still pass through the old step's holes.
    for (const auto& h : current)
        if (h.area.contains(x, y))
            return false;
    return true;
}

void OverlayComponent::mouseDown(const juce::MouseEvent&)
{
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.OverlayClicked(); });
}

void OverlayComponent::buttonClicked(juce::Button* button)
{
    // A listener may delete the overlay here (ending the tutorial): nothing of it is touched afterwards.
    if (button == &exitButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.ExitClicked(); });
    else if (button == &choiceA)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.ChoiceClicked(0); });
    else if (button == &choiceB)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.ChoiceClicked(1); });
}
