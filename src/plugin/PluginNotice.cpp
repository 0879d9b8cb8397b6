/*
 * Show puts a self-owning banner into a component, where it ends in one of two ways: a button
 * click runs Answer, or the owner's deletion runs componentBeingDeleted. Both move the callback
 * out, delete the banner and only then call back. Each banner listens to its owner, so a resize
 * runs LayOut, which measures the banners with HeightFor and stacks them. HeightFor and paint must
 * derive the same text width from the same Body text, or the text drawn no longer fits the height
 * measured.
 */
#include "plugin/PluginNotice.h"

namespace
{

constexpr int kMargin = 8;
constexpr int kPadding = 12;
constexpr int kIconSize = 28;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 28;
constexpr float kTitleHeight = 17.0f;
constexpr float kTextHeight = 15.0f;

const juce::Colour kPanel(0xf0112e33);
const juce::Colour kEdge(0xff2ec4d6);

struct ButtonSpec
{
    const char* label;
    int answer;
};

// The order here is the order on screen: resized puts the last entry at the right edge.
std::vector<ButtonSpec> ButtonsOf(int kind)
{
    switch (kind)
    {
    case 1:
        return {{"OK", 1}, {"Cancel", 0}};
    case 2:
        return {{"Yes", 1}, {"No", 0}};
    case 3:
        return {{"Yes", 1}, {"No", 2}, {"Cancel", 0}};
    default:
        return {{"OK", 0}};
    }
}

// The line break is added only between two non-empty parts, so a title alone is not measured with
// an empty second line.
juce::AttributedString Body(const juce::String& title, const juce::String& text)
{
    juce::AttributedString body;
    body.setWordWrap(juce::AttributedString::byWord);
    if (title.isNotEmpty())
        body.append(title + (text.isNotEmpty() ? "\n" : ""), juce::Font(kTitleHeight, juce::Font::bold),
                    juce::Colours::white);
    body.append(text, juce::Font(kTextHeight), juce::Colours::white.withAlpha(0.9f));
    return body;
}

} // namespace

void PluginNotice::Show(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                        const juce::String& text, std::function<void(int)> done)
{
    if (owner == nullptr)
    {
        if (done)
            done(0);
        return;
    }
    // Owned by nobody but itself: it deletes itself once answered, or with its owner.
    auto* notice = new PluginNotice(*owner, buttonsKind, icon, title, text, std::move(done));
    // The banner must be a child before LayOut runs, since LayOut finds banners among the owner's
    // children.
    owner->addAndMakeVisible(notice);
    LayOut(*owner);
}

PluginNotice::PluginNotice(juce::Component& ownerIn, int buttonsKind, int iconIn, const juce::String& titleIn,
                           const juce::String& textIn, std::function<void(int)> doneIn)
    : owner(&ownerIn), icon(iconIn), title(titleIn), text(textIn), done(std::move(doneIn))
{
    setAlwaysOnTop(true);
    setTitle(title);
    setDescription(text);
    for (const ButtonSpec& spec : ButtonsOf(buttonsKind))
    {
        auto* button = buttons.add(new juce::TextButton(spec.label));
        const int answer = spec.answer;
        // A click deletes the banner, and this button and lambda with it, so nothing here may
        // follow the call to Answer.
        button->onClick = [this, answer] { Answer(answer); };
        addAndMakeVisible(button);
    }
    owner->addComponentListener(this);
}

PluginNotice::~PluginNotice()
{
    // The pointer is null when the owner's own deletion brought us here; the listener is already
    // removed then.
    if (owner != nullptr)
        owner->removeComponentListener(this);
}

juce::Array<juce::Button*> PluginNotice::GetButtons() const
{
    juce::Array<juce::Button*> list;
    for (auto* button : buttons)
        list.add(button);
    return list;
}

void PluginNotice::Answer(int answer)
{
    // What is needed later goes into locals, as the members die with the banner. Deleting it takes
    // it out of the parent, so LayOut then closes the gap. The callback comes last because it may
    // show another banner or close the view.
    auto callback = std::move(done);
    done = nullptr;
    juce::Component* parent = owner;
    delete this;
    if (parent != nullptr)
        LayOut(*parent);
    if (callback)
        callback(answer);
}

void PluginNotice::LayOut(juce::Component& owner)
{
    // Always on top, the banners lie above the view's other children in the order they came.
    const int width = std::max(0, owner.getWidth() - 2 * kMargin);
    // In an owner 768 wide the banners are 752 wide. The first sits at y 8; if it is 100 high, the
    // next starts at 8 + 100 + 8 = 116.
    int y = kMargin;
    for (auto* child : owner.getChildren())
        if (auto* notice = dynamic_cast<PluginNotice*>(child))
        {
            const int height = notice->HeightFor(width);
            notice->setBounds(kMargin, y, width, height);
            y += height + kMargin;
        }
}

int PluginNotice::HeightFor(int width) const
{
    // Three paddings and the badge come off the width: 752 leaves 688 for text. The total height
    // is that of the text plus 58.
    const int textWidth = std::max(40, width - 3 * kPadding - kIconSize);
    juce::TextLayout layout;
    layout.createLayout(Body(title, text), float(textWidth));
    return kPadding + juce::roundToInt(layout.getHeight()) + kPadding / 2 + kButtonHeight + kPadding;
}

void PluginNotice::paint(juce::Graphics& g)
{
    // The half-pixel inset keeps the one-pixel outline, which is centred on its path, inside the
    // bounds.
    const auto area = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(kPanel);
    g.fillRoundedRectangle(area, 6.0f);
    g.setColour(kEdge);
    g.drawRoundedRectangle(area, 6.0f, 1.0f);

    const auto badge = juce::Rectangle<int>(kPadding, kPadding, kIconSize, kIconSize).toFloat();
    const juce::Colour badgeColour = icon == 2 ? juce::Colour(0xfff0a830) : kEdge;
    g.setColour(badgeColour);
    g.fillEllipse(badge);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(kIconSize * 0.7f, juce::Font::bold));
    g.drawText(icon == 1 ? "?" : icon == 3 ? "i" : "!", badge, juce::Justification::centred, false);

    const int left = 2 * kPadding + kIconSize;
    const int textWidth = std::max(40, getWidth() - left - kPadding);
    juce::TextLayout layout;
    layout.createLayout(Body(title, text), float(textWidth));
    layout.draw(g, juce::Rectangle<float>(float(left), float(kPadding), float(textWidth), layout.getHeight()));
}

void PluginNotice::resized()
{
    // Buttons are placed from the right: in a banner 752 wide the last starts at 740 - 84 = 656
    // and the one before it at 566.
    int x = getWidth() - kPadding;
    const int y = getHeight() - kPadding - kButtonHeight;
    for (int i = buttons.size(); --i >= 0;)
    {
        x -= kButtonWidth;
        buttons[i]->setBounds(x, y, kButtonWidth, kButtonHeight);
        x -= kPadding / 2;
    }
}

void PluginNotice::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    // A move needs no layout, as child positions are relative to the owner.
    if (wasResized && &component == owner)
        LayOut(component);
}

void PluginNotice::componentBeingDeleted(juce::Component& component)
{
    if (&component != owner)
        return;
    // The view closes with the notice unanswered (the host closed the editor): the notice goes with it.
    component.removeComponentListener(this);
    // Null tells the destructor to leave the owner alone. The callback below runs while the owner
    // is being destroyed, so it must not rely on the view.
    owner = nullptr;
    auto callback = std::move(done);
    done = nullptr;
    delete this;
    if (callback)
        callback(0);
}
