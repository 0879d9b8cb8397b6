#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

/** The link under a hint bubble's text. Only https addresses are opened: the address comes from outside
    (hint texts may be supplied by the web service), and anything else could start a local program or
    open a local file. */
class BlurbButton : public juce::HyperlinkButton
{
public:
    BlurbButton(const juce::String& linkText, const juce::URL& url);

    /** True for an address the button will open: non-empty, with the https scheme. */
    static bool IsOpenable(const juce::URL& url);

protected:
    void clicked() override;
    /** Opens the address in the default browser; tests replace it. */
    virtual void OpenInBrowser(const juce::URL& url);
};

/** The hint bubble: a white rounded bubble with a black outline whose arrow points at an anchor, a text
    and optionally a link. The owner creates one and reuses it; it fades in and out over 500 ms. */
class BlurbComponent : public juce::Component
{
public:
    BlurbComponent();
    ~BlurbComponent() override;

    /** Shows the text in area with the arrow at anchor (both in parent's coordinates) and drops any link. */
    void Show(juce::Rectangle<int> area, juce::Point<float> anchor, juce::Component* parent, const std::string& text);
    /** As Show, with a link button in a 20-pixel strip under the text. */
    void ShowWithLink(juce::Rectangle<int> area, juce::Point<float> anchor, juce::Component* parent,
                      const std::string& text, const std::string& linkText, const std::string& linkAddress);
    void FadeOut();

    /** The body of the bubble and where its arrow points, in the component's own coordinates. */
    juce::Rectangle<int> GetBubbleArea() const { return bubbleArea; }
    juce::Point<float> GetAnchor() const { return anchor; }
    const std::string& GetText() const { return text; }
    BlurbButton* GetLinkButton() const { return linkButton.get(); }

    void paint(juce::Graphics&) override;
    void resized() override;

protected:
    /** Makes the link button; tests replace it. */
    virtual std::unique_ptr<BlurbButton> CreateLinkButton(const juce::String& linkText, const juce::URL& url);

private:
    void Place(juce::Rectangle<int> area, int extraBottom, juce::Point<float> anchorInParent, juce::Component* parent,
               const std::string& newText);

    std::string text;
    juce::Rectangle<int> bubbleArea;
    juce::Point<float> anchor;
    std::unique_ptr<BlurbButton> linkButton;
};
