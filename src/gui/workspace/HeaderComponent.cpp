/*
 * Builds the bar's four image buttons, shares its width among them and turns their clicks into
 * listener calls. A click does not change the shown mode here: a listener is told, and SetMode has
 * to be called to move the toggle state. The constructor fills the four owning pointers, and the
 * other methods dereference them without a check.
 */
#include "gui/workspace/HeaderComponent.h"

#include "gui/workspace/BarButtons.h"
#include "interfaces/INRController.h"

HeaderComponent::HeaderComponent()
{
    // Each button: the member that owns it, its name and the stem of its symbol images.
    struct ButtonInfo
    {
        std::unique_ptr<juce::DrawableButton>* member;
        const char* name;
        const char* symbol;
    };
    // The order here sets only the order of creation; the places on the bar come from the list in
    // resized().
    const ButtonInfo buttons[] = {{&ideaButton, "Idea", "idea_view"},
                                  {&ideaSpaceButton, "IdeaSpace", "idea_space_view"},
                                  {&settingsButton, "Settings", "settings"},
                                  {&accountButton, "Account", "account"}};
    for (const auto& info : buttons)
    {
        auto button = std::make_unique<juce::DrawableButton>(info.name, juce::DrawableButton::ImageFitted);
        button->setWantsKeyboardFocus(false);
        const juce::String base(info.symbol);
        // The joined strings are temporaries that last until this call ends, which is long enough
        // because the images are loaded within it.
        nr::SetBarButtonImages(*button, (base + "_normal_png").toRawUTF8(), (base + "_hover_png").toRawUTF8(), nullptr,
                               (base + "_on_png").toRawUTF8(), (base + "_hover_on_png").toRawUTF8());
        addAndMakeVisible(*button);
        button->addListener(this);
        *info.member = std::move(button);
    }
    // "Idea" waits for an open idea.
    ideaButton->setEnabled(false);
}

HeaderComponent::~HeaderComponent()
{
    for (auto* button : {ideaButton.get(), ideaSpaceButton.get(), settingsButton.get(), accountButton.get()})
        button->removeListener(this);
}

void HeaderComponent::addListener(Listener* listener)
{
    listeners.add(listener);
}

void HeaderComponent::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// The mode numbers do not follow the order on the bar: "Idea" stands first but is mode 1, and
// "IdeaSpace" stands second but is mode 0.
void HeaderComponent::SetMode(int displayMode)
{
    juce::DrawableButton* on = nullptr;
    switch (displayMode)
    {
    case 0:
        on = ideaSpaceButton.get();
        break;
    case 1:
        on = ideaButton.get();
        break;
    case 2:
        on = settingsButton.get();
        break;
    case 3:
        on = accountButton.get();
        break;
    default:
        return;
    }
    // Runs even when the mode is unchanged. currentMode starts at 0 while no button is on yet, so
    // a first SetMode(0) still has to light "IdeaSpace".
    for (auto* button : {ideaButton.get(), ideaSpaceButton.get(), settingsButton.get(), accountButton.get()})
        button->setToggleState(button == on, juce::dontSendNotification);
    if (displayMode != currentMode)
    {
        currentMode = displayMode;
        resized();
    }
}

void HeaderComponent::EnableIdeaButton()
{
    ideaButton->setEnabled(true);
}

void HeaderComponent::DisableIdeaButton()
{
    ideaButton->setEnabled(false);
}

void HeaderComponent::resized()
{
    // Rounds down, so a width of 402 gives four buttons of 100 and leaves 2 pixels free at the
    // right end.
    const int quarter = static_cast<int>(static_cast<float>(getWidth()) * 0.25f);
    int remaining = getWidth();
    int x = 0;
    for (auto* button : {ideaButton.get(), ideaSpaceButton.get(), settingsButton.get(), accountButton.get()})
    {
        const int width = std::max(0, std::min(remaining, quarter));
        button->setBounds(x, 0, width, getHeight());
        x += width;
        remaining -= width;
    }
}

void HeaderComponent::paint(juce::Graphics& g)
{
    const float h = static_cast<float>(getHeight());
    // From top to bottom the grey darkens slowly to the middle, drops quickly until 0.606 and
    // lightens again. At a height of 100 the quick drop lies between y = 50 and about y = 61.
    juce::ColourGradient gradient(juce::Colour(0xfff4f4f4u), 0.0f, 0.0f, juce::Colour(0xffd4d4d4u), 0.0f, h, false);
    gradient.addColour(0.5, juce::Colour(0xffe6e6e6u));
    gradient.addColour(0.606, juce::Colour(0xffcbcbcbu));
    g.setGradientFill(gradient);
    g.fillRect(getLocalBounds());

    // In landscape the top bar continues to the right: a thin separator marks the join.
    const auto* top = getTopLevelComponent();
    // Without a parent the top-level component is this bar itself, and a bar as wide as the window
    // has nothing to its right; neither case draws the separator.
    if (top != nullptr && top != this && getWidth() < top->getWidth())
    {
        g.setColour(juce::Colour(0xff000000u));
        g.fillRect(getWidth() - 1, 5, 1, getHeight() - 10);
    }
}

void HeaderComponent::buttonClicked(juce::Button* button)
{
    // A listener may delete this bar while it handles the click. The checker notices that and ends
    // the round, and nothing after the calls touches a member.
    if (button == ideaButton.get())
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.IdeaClicked(); });
    else if (button == ideaSpaceButton.get())
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.HomeClicked(); });
    else if (button == settingsButton.get())
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.SettingsClicked(); });
    else if (button == accountButton.get())
    {
        if (controller != nullptr && controller->IsStarted())
            listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.AccountClicked(); });
    }
}
