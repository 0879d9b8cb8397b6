/*
 * Shows a text bubble with an arrow and, if wanted, a link that opens in the browser. Both Show
 * variants settle the link button first, then let Place convert parent coordinates into local
 * ones, and finally repaint or fade in. Painting and link layout depend on the local area and
 * anchor that Place stored.
 */
#include "gui/look/BlurbComponent.h"

#include "foundation/basics/Debug.h"

BlurbButton::BlurbButton(const juce::String& linkText, const juce::URL& url) : juce::HyperlinkButton(linkText, url) {}

bool BlurbButton::IsOpenable(const juce::URL& url)
{
    const juce::String address = url.toString(false);
    return address.isNotEmpty() && url.getScheme().equalsIgnoreCase("https");
}

void BlurbButton::clicked()
{
    const juce::URL url = getURL();
    if (url.isEmpty())
        return;
    // The check runs at click time on the button's current URL, so it also covers an address set
    // after construction. An empty one has already returned without a message.
    if (!IsOpenable(url))
    {
        nr::dbg_message("ERROR: BlurbButton::clicked -- refused to open a link that is not https");
        return;
    }
    OpenInBrowser(url);
}

void BlurbButton::OpenInBrowser(const juce::URL& url)
{
    url.launchInDefaultBrowser();
}

BlurbComponent::BlurbComponent() = default;

BlurbComponent::~BlurbComponent() = default;

std::unique_ptr<BlurbButton> BlurbComponent::CreateLinkButton(const juce::String& linkText, const juce::URL& url)
{
    return std::make_unique<BlurbButton>(linkText, url);
}

void BlurbComponent::Place(juce::Rectangle<int> area, int extraBottom, juce::Point<float> anchorInParent,
                           juce::Component* parent, const std::string& newText)
{
    // The bounds cover the area's corners and the anchor, plus one pixel for the outline.
    const juce::Point<float> topLeft(static_cast<float>(area.getX()), static_cast<float>(area.getY()));
    const juce::Point<float> bottomRight(static_cast<float>(area.getRight()),
                                         static_cast<float>(area.getBottom() + extraBottom));
    const float left = std::min({topLeft.x, bottomRight.x, anchorInParent.x});
    const float top = std::min({topLeft.y, bottomRight.y, anchorInParent.y});
    const float right = std::max({topLeft.x, bottomRight.x, anchorInParent.x});
    const float bottom = std::max({topLeft.y, bottomRight.y, anchorInParent.y});
    setBounds(juce::roundToInt(left), juce::roundToInt(top), juce::roundToInt(right - left + 1.0f),
              juce::roundToInt(bottom - top + 1.0f));

    // The area and anchor are given in the parent's coordinates; the component keeps its own.
    juce::ignoreUnused(parent);
    // This has to follow setBounds, because getPosition must give the new origin. An area at (10,
    // 20) sized 100 by 40, with 20 extra below and the anchor at (60, 100), gives bounds (10, 20,
    // 101, 81), a local area at (0, 0) and a local anchor of (50, 80).
    bubbleArea = area - getPosition();
    anchor = anchorInParent - getPosition().toFloat();
    text = newText;
}

void BlurbComponent::Show(juce::Rectangle<int> area, juce::Point<float> anchorInParent, juce::Component* parent,
                          const std::string& newText)
{
    if (linkButton != nullptr)
    {
        // The link goes before Place, so that neither layout nor paint reckons with its strip any
        // more.
        removeChildComponent(linkButton.get());
        linkButton.reset();
    }
    Place(area, 0, anchorInParent, parent, newText);

    if (isVisible())
        repaint();
    else
        juce::Desktop::getInstance().getAnimator().fadeIn(this, 500);
}

void BlurbComponent::ShowWithLink(juce::Rectangle<int> area, juce::Point<float> anchorInParent, juce::Component* parent,
                                  const std::string& newText, const std::string& linkText,
                                  const std::string& linkAddress)
{
    if (linkButton != nullptr)
        removeChildComponent(linkButton.get());
    linkButton = CreateLinkButton(juce::String(linkText), juce::URL(juce::String(linkAddress)));
    addAndMakeVisible(linkButton.get());

    Place(area, 20, anchorInParent, parent, newText);
    // setBounds inside Place may already have called resized, but with the previous bubbleArea,
    // and it does not call it when the size is unchanged. This call positions the new button from
    // the current area.
    resized();

    if (isVisible())
        repaint();
    else
        juce::Desktop::getInstance().getAnimator().fadeIn(this, 500);
}

void BlurbComponent::FadeOut()
{
    // The animator hides the component at once and fades a snapshot of it, so a Show during the
    // fade finds it invisible and fades it in again.
    juce::Desktop::getInstance().getAnimator().fadeOut(this, 500);
}

void BlurbComponent::resized()
{
    if (linkButton != nullptr)
        linkButton->setBounds(bubbleArea.getX(), bubbleArea.getBottom(), bubbleArea.getWidth(), 20);
}

void BlurbComponent::paint(juce::Graphics& g)
{
    juce::Rectangle<int> body = bubbleArea;
    // The body grows over the link strip, while the text below stays within bubbleArea and so does
    // not run under the link.
    if (linkButton != nullptr)
        body = body.getUnion(linkButton->getBounds());

    juce::Path bubble;
    bubble.addBubble(body.toFloat(), getLocalBounds().toFloat(), anchor, 3.0f, 5.0f);
    g.setColour(juce::Colour(0xffffffff));
    g.fillPath(bubble);
    g.setColour(juce::Colour(0xff000000));
    g.strokePath(bubble, juce::PathStrokeType(1.0f));

    g.drawFittedText(juce::String(text), bubbleArea, juce::Justification::centred, 5, 1.0f);
}
