/*
 * Presents the program's settings and the ways to its other pages. The constructor loads the saved
 * values into the controls, and later changes travel through buttonClicked or comboBoxChanged to
 * the configuration, the controller or the listeners. Whether this is a plug-in is asked once, at
 * construction, and decides which buttons are shown and how both layouts place them. Actions that
 * need a running controller check IsStarted first, while the plain settings and the text pages
 * work without it.
 */
#include "gui/pages/SettingsComponent.h"

#include "gui/pages/PagePainter.h"

#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/LookResources.h"
#include "gui/pages/PageLayout.h"
#include "interfaces/INRController.h"

#include <algorithm>
#include <memory>

namespace
{

std::unique_ptr<juce::Drawable> ImageDrawable(const char* resourceName)
{
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(nr::LoadResourceImage(resourceName));
    return drawable;
}

/** The sync mode list's slice: the list sits 2 pixels right and down in it, 4 pixels narrower, 25 high. */
juce::Rectangle<int> ListInSlice(juce::Rectangle<int> slice)
{
    // The fixed height makes the list end 2 pixels below a 25 pixel slice: a slice at y 140 gives
    // a list from 142 to 167. The gap that follows the slice has to take that up.
    return {slice.getX() + 2, slice.getY() + 2, std::max(0, slice.getWidth() - 4), 25};
}

} // namespace

SettingsComponent::SettingsComponent() : plugin(nr::IsPlugin())
{
    setName("Settings");
    // An opaque component promises to cover its whole area, which the fillAll in paint does;
    // without that fill, stale pixels could show.
    setOpaque(true);

    followHostButton.setColour(juce::ToggleButton::textColourId, nr::PagePainter::kAccent);
    followHostButton.setColour(juce::ToggleButton::tickColourId, nr::PagePainter::kAccent);
    // Loaded without a notification, since showing a saved value is not a click by the user.
    followHostButton.setToggleState(nr::Config().GetFollowHostTimeline(), juce::dontSendNotification);

    auto normal = ImageDrawable("on_off_normal_png");
    auto hover = ImageDrawable("on_off_hover_png");
    auto on = ImageDrawable("on_off_on_png");
    auto hoverOn = ImageDrawable("on_off_hover_on_png");
    // The button copies the drawables, so the local ones may go when the constructor ends. The two
    // null entries are the pressed and disabled images, for which JUCE falls back on the others.
    inputEchoButton.setImages(normal.get(), hover.get(), nullptr, nullptr, on.get(), hoverOn.get());
    inputEchoButton.setButtonText("Listen To Input");
    // A DrawableButton does not toggle by itself; buttonClicked relies on the state having changed
    // before it reads it.
    inputEchoButton.setClickingTogglesState(true);
    inputEchoButton.setColour(juce::DrawableButton::textColourId, nr::PagePainter::kAccent);
    inputEchoButton.setColour(juce::DrawableButton::textColourOnId, nr::PagePainter::kAccent);
    inputEchoButton.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00000000u));
    inputEchoButton.setWantsKeyboardFocus(false);
    inputEchoButton.setMouseClickGrabsKeyboardFocus(false);
    inputEchoButton.setToggleState(nr::Config().GetInputEcho(), juce::dontSendNotification);

    // The caption names the switch in the accent colour whatever look-and-feel the host gives the screen.
    inputEchoCaption.setJustificationType(juce::Justification::centredLeft);
    inputEchoCaption.setColour(juce::Label::textColourId, nr::PagePainter::kAccent);

    for (auto* toggle : {&loggingButton, &lowFramerateButton})
    {
        toggle->setColour(juce::ToggleButton::textColourId, nr::PagePainter::kAccent);
        toggle->setColour(juce::ToggleButton::tickColourId, nr::PagePainter::kAccent);
        toggle->setWantsKeyboardFocus(false);
        toggle->setMouseClickGrabsKeyboardFocus(false);
    }
    loggingButton.setToggleState(nr::Config().GetEnableDebugLogging(), juce::dontSendNotification);
    lowFramerateButton.setToggleState(nr::Config().GetEnableLowFramerate(), juce::dontSendNotification);

    // "CloudSyncMode" 0 and 1 both mean automatic sync; the list shows that meaning and writes nothing until
    // the user chooses.
    syncModeList.addItem("Always Sync With Cloud", kSyncAlwaysId);
    syncModeList.addItem("Sync Manually", kSyncManuallyId);
    const int mode = nr::Config().GetCloudSyncMode();
    syncModeList.setSelectedItemIndex(mode == 0 || mode == 1 ? 0 : 1, juce::dontSendNotification);

    // These nine appear in every build. The follow-host button is added for the plug-in, and the
    // audio options and tutorial buttons for the standalone program.
    juce::Button* shown[] = {&inputEchoButton, &loggingButton,     &lowFramerateButton,
                             &deleteAllButton, &deleteLocalButton, &supportButton,
                             &aboutButton,     &privacyButton,     &termsButton};
    for (juce::Button* button : shown)
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    if (plugin)
    {
        addAndMakeVisible(followHostButton);
        followHostButton.addListener(this);
    }
    else
    {
        for (auto* button : {&audioOptionsButton, &tutorialButton})
        {
            addAndMakeVisible(*button);
            button->addListener(this);
        }
    }
    addAndMakeVisible(inputEchoCaption);
    addAndMakeVisible(syncModeList);
    syncModeList.addListener(this);

    // Runs after the last child is added, because a child added later would be missed by this
    // loop.
    for (auto* child : getChildren())
        child->setBufferedToImage(child != &inputEchoCaption);
}

SettingsComponent::~SettingsComponent()
{
    syncModeList.removeListener(this);
    // Goes through all twelve buttons, including those this build did not register with; removing
    // a listener that was never added does nothing.
    for (juce::Button* button : AllButtons())
        button->removeListener(this);
}

// The size is part of the return type, so a new button needs the 12 raised here and in the
// declaration. A button left out would keep this page as a listener during destruction.
std::array<juce::Button*, 12> SettingsComponent::AllButtons()
{
    return {&followHostButton,   &audioOptionsButton, &inputEchoButton, &loggingButton,
            &lowFramerateButton, &tutorialButton,     &deleteAllButton, &deleteLocalButton,
            &supportButton,      &aboutButton,        &privacyButton,   &termsButton};
}

bool SettingsComponent::IsStarted() const
{
    // The null test comes first, so the page also works before it has a controller.
    return controller != nullptr && controller->IsStarted();
}

void SettingsComponent::OpenInBrowser(const juce::URL& address)
{
    address.launchInDefaultBrowser();
}

void SettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &inputEchoButton)
    {
        // JUCE has already flipped the switch when this runs. Without a started controller it is
        // put back to off, so it does not claim an echo that was not turned on.
        if (IsStarted())
            controller->SetInputEcho(inputEchoButton.getToggleState());
        else
            inputEchoButton.setToggleState(false, juce::dontSendNotification);
    }
    else if (button == &loggingButton)
        nr::Config().SetEnableDebugLogging(loggingButton.getToggleState());
    else if (button == &lowFramerateButton)
        nr::Config().SetEnableLowFramerate(lowFramerateButton.getToggleState());
    else if (button == &followHostButton)
        (void)nr::Config().SetFollowHostTimeline(followHostButton.getToggleState());
    else if (button == &deleteAllButton || button == &deleteLocalButton)
    {
        // The controller asks the user and does the deleting; its result is its own to report.
        if (IsStarted())
            (void)controller->DeleteIdeaWithPrompt(juce::Uuid::null(), button == &deleteLocalButton, true);
    }
    else if (button == &supportButton)
    {
        // An empty address makes the button do nothing instead of opening an empty page.
        if (juce::String(kSupportAddress).isNotEmpty())
            OpenInBrowser(juce::URL(kSupportAddress));
    }
    else if (button == &tutorialButton)
    {
        // The checker ends the round of listeners if one of them deletes this page. The same holds
        // for the other page changes below.
        if (IsStarted())
            listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.TutorialClicked(); });
    }
    else if (button == &audioOptionsButton)
    {
        if (IsStarted())
            listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.AudioOptionsClicked(); });
    }
    else if (button == &aboutButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.AboutClicked(); });
    else if (button == &privacyButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.PrivacyClicked(); });
    else if (button == &termsButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.TermsClicked(); });
}

void SettingsComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &syncModeList)
        return;
    // A stored mode is the item's id minus one, so id 3 would store 2. JUCE reports id 0 when
    // nothing is selected, and that falls back to mode 0. The ids have to fit the constructor,
    // which reads 0 and 1 as the first entry and other values as the second.
    const int id = syncModeList.getSelectedId();
    nr::Config().SetCloudSyncMode(id != 0 ? id - 1 : 0);
}

void SettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(nr::PagePainter::kBackground);
}

void SettingsComponent::resized()
{
    // A height of 370 or more gives the two-column portrait layout, anything lower the four-column
    // one.
    if (getHeight() - 10 >= 360)
        LayoutPortrait();
    else
        LayoutLandscape();
}

void SettingsComponent::LayoutPortrait()
{
    const int w = getWidth();
    // Switch and caption are centred as one block of 50 + 100 pixels: at width 500 they start at
    // 175 and 225.
    const int switchX = (w - 150) / 2;
    inputEchoButton.setBounds(switchX, 10, 50, 50);
    inputEchoCaption.setBounds(switchX + 50, 10, 100, 50);

    // removeFromRight also shrinks columns, so the right half must be taken before the rest is
    // used as the left. At width 500 the columns span 70 to 430, the right one becomes 265 to 415
    // and the left one 85 to 235.
    auto columns = nr::NarrowedTo(getLocalBounds().withTrimmedTop(80), 360);
    auto right = nr::NarrowedTo(columns.removeFromRight(int(columns.getWidth() * 0.5)), 150);
    auto left = nr::NarrowedTo(columns, 150);

    if (plugin)
    {
        syncModeList.setBounds(ListInSlice(left.removeFromTop(25)));
        left.removeFromTop(10);
        followHostButton.setBounds(left.removeFromTop(25));
    }
    else
    {
        audioOptionsButton.setBounds(left.removeFromTop(50));
        left.removeFromTop(10);
        syncModeList.setBounds(ListInSlice(left.removeFromTop(25)));
        left.removeFromTop(10);
    }

    deleteAllButton.setBounds(right.removeFromTop(50));
    right.removeFromTop(10);
    deleteLocalButton.setBounds(right.removeFromTop(50));
    right.removeFromTop(20);

    // The left column is shorter up to here, so its top is moved down to put the support button
    // level with the terms button, at y 210 in both builds.
    left.setTop(right.getY());
    supportButton.setBounds(left.removeFromTop(50));
    if (!plugin)
    {
        left.removeFromTop(10);
        tutorialButton.setBounds(left.removeFromTop(50));
    }

    termsButton.setBounds(right.removeFromTop(50));
    right.removeFromTop(10);
    privacyButton.setBounds(right.removeFromTop(50));
    right.removeFromTop(10);
    aboutButton.setBounds(right.removeFromTop(50));

    // Cut from what remains of the left column, bottom first, so on a low page these two shrink
    // rather than run into the buttons above. At height 500 logging takes 475 to 500 and the low
    // frame rate 440 to 465.
    loggingButton.setBounds(left.removeFromBottom(25));
    left.removeFromBottom(10);
    lowFramerateButton.setBounds(left.removeFromBottom(25));
}

void SettingsComponent::LayoutLandscape()
{
    // At width 800 the area spans 100 to 700 and a column is 150 wide, 140 after its 5 pixel side
    // margins, so the first runs from 105 to 245. The width is truncated, which can leave up to 3
    // pixels unused at the right.
    auto area = nr::NarrowedTo(getLocalBounds(), 600);
    const int columnWidth = int(area.getWidth() * 0.25);
    area.removeFromTop(5);
    juce::Rectangle<int> column[4];
    for (auto& c : column)
        c = area.removeFromLeft(columnWidth).reduced(5, 0);

    auto row = column[0].removeFromTop(50);
    inputEchoButton.setBounds(row.removeFromLeft(50));
    inputEchoCaption.setBounds(row);
    column[0].removeFromTop(8);
    if (plugin)
    {
        syncModeList.setBounds(ListInSlice(column[0].removeFromTop(25)));
        column[0].removeFromTop(8);
        followHostButton.setBounds(column[0].removeFromTop(25));
    }
    else
    {
        audioOptionsButton.setBounds(column[0].removeFromTop(50));
        column[0].removeFromTop(8);
        syncModeList.setBounds(ListInSlice(column[0].removeFromTop(25)));
    }
    loggingButton.setBounds(column[0].removeFromBottom(25));
    // Placed beside the logging switch at the same height, which puts it below the second column's
    // buttons. It is not cut from column[1], so a further button there has to leave this strip
    // free.
    lowFramerateButton.setBounds(loggingButton.getBounds().withX(loggingButton.getRight() + 5));

    deleteAllButton.setBounds(column[1].removeFromTop(50));
    column[1].removeFromTop(8);
    deleteLocalButton.setBounds(column[1].removeFromTop(50));

    supportButton.setBounds(column[2].removeFromTop(50));
    column[2].removeFromTop(8);
    // Without this button the third column simply ends after the support button; nothing below
    // depends on the space.
    if (!plugin)
        tutorialButton.setBounds(column[2].removeFromTop(50));

    termsButton.setBounds(column[3].removeFromTop(50));
    column[3].removeFromTop(8);
    privacyButton.setBounds(column[3].removeFromTop(50));
    column[3].removeFromTop(8);
    aboutButton.setBounds(column[3].removeFromTop(50));
}
