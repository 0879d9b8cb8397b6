/*
 * Runs a guided tour over the live screens as a state machine on one number, the step. Each step
 * has a text, a layout worked out from the current bounds of borrowed controls, and the input that
 * moves it on. The setters take in the controls and register the manager with those it must hear
 * from; Start shows the first step, and clicks, an icon pick or a choice then lead to Advance,
 * which stores the next step and draws it through ShowStep. Input that the current step does not
 * wait for leaves the tour where it is. Finish tells the listeners, one of which may delete the
 * manager, so handlers call it last.
 */
#include "gui/workspace/WalkthroughManager.h"

#include "gui/look/Scaled.h"

#include "foundation/basics/Debug.h"
#include "gui/workspace/MainContentComponent.h"

#include <algorithm>
#include <sstream>

namespace
{

using Rect = juce::Rectangle<int>;

/** r grown by d on every side, its size not below 0. */
Rect Grown(const Rect& r, int d)
{
    // A 40 by 20 rectangle at (10, 10) grown by 5 becomes 50 by 30 at (5, 5): the position moves
    // by d, the size grows by twice d.
    return {r.getX() - d, r.getY() - d, std::max(0, r.getWidth() + 2 * d), std::max(0, r.getHeight() + 2 * d)};
}

// Entry i belongs to step i + 1, so the order here must match the step numbers used in the
// switches and handlers below. Adjacent literals join into one text: a lost comma between two
// entries would merge them and shift each later step's text.
const char* const kStepTexts[] = {
    "This is the Idea view, where you can record and edit your Ideas.  In this tutorial, we will be recording and "
    "playing back audio.  Please make sure sound is enabled on your device and that the volume is turned up.\r\n\r\n"
    "  Touch or click anywhere to continue.",
    "To start recording you must first select a track.  Click here to select track 1.",
    "When you're ready to start recording, click here.  You'll hear a four beat count-in and recording will start.",
    "When you're finished recording, click again to stop.",
    "Click here to rewind your recording so you can play it back.",
    "Click here to listen to your recording.",
    "Click again to stop playback.",
    "Now rewind so you can add a second track.",
    "To record a new track, you must first select it.  Click here to deselect track 1.",
    "Select track 2 by clicking here.",
    "Click here to record a second track.  You'll hear the first track play back as you record.  If you are using a "
    "microphone, you may need to connect headphones to avoid re-recording your first track.",
    "When you're finished recording, click again to stop.",
    "You can record up to four tracks in an Idea this way.\r\n\r\nTouch or click anywhere to continue.",
    "Click here to view and set properties for your Idea.",
    "You can select an icon and color, rename the project, add tags and notes here.\r\n\r\n"
    "Click anywhere to continue.",
    "Click on the icon to select a new one for your Idea.",
    "Select an icon to continue.",
    "Save your changes by clicking here, or click the 'X' at the top to cancel.",
    "Click here to view your project in the IdeaSpace.",
    "This view will show you all of your Ideas, both on this device and on the cloud.\r\n\r\n"
    "Touch or click anywhere to continue.",
    "In order to sync with the cloud, you will need a Brackwell account.  Click the Account button to create or log "
    "into an account.",
    "Signing in with your Brackwell account allows you to store your Ideas in the cloud, and access them from any "
    "device running Windows, OSX, iOS, or Android.  If you already have a Brackwell account, you can simply log into "
    "it.  If you need to create an account, you can create one in the app and start working immediately.",
    "To create a new account, simply fill out this form and click Submit.",
    "Enter your credentials here to log in.  If you need to recover your password, use the \"Forgot password\" link.",
};

/** Stops telling the walkthrough's listeners once one of them has deleted the manager. */
struct ManagerGone
{
    // Weak, so it reads as null once the manager is destroyed. callChecked asks shouldBailOut as
    // it goes through the listeners and stops before using a list that died with the manager.
    juce::WeakReference<WalkthroughManager> manager;
    bool shouldBailOut() const { return manager == nullptr; }
};

} // namespace

juce::String WalkthroughManager::StepText(int step)
{
    // Keeps the table index in bounds: step 1 reads entry 0 and step 24 entry 23, while a step
    // outside the range gets an empty text.
    if (step < kFirstStep || step > kLastStep)
        return {};
    return juce::String::fromUTF8(kStepTexts[step - 1]);
}

float WalkthroughManager::StepDimLevel(int step)
{
    // The steps that explain a whole screen dim it less.
    return step == 1 || step == 15 || step == 20 ? 0.25f : 0.65f;
}

// The controls are borrowed and may outlive the manager, so it takes itself off each one still
// there; otherwise a later click would call a destroyed listener. A control that has gone first
// leaves an empty slot, which is skipped.
WalkthroughManager::~WalkthroughManager()
{
    if (auto* o = overlay.getComponent())
        o->removeListener(this);
    // Must name every slot that is filled through Attach. A slot added to the setters but not here
    // would leave its button holding a dangling listener.
    for (auto* slot : {&play, &record, &returnToZero, &propertiesButton, &ideaSpace, &account, &firstTrack,
                       &secondTrack, &iconButton, &saveButton, &cancelButton, &signIn, &submit, &close})
        if (auto* button = slot->getComponent())
            button->removeListener(this);
    if (auto* editor = passwordEditor.getComponent())
        editor->removeListener(this);
    if (auto* panel = properties.getComponent())
        panel->removeListener(this);
}

// Points slot at button and moves the registration with it; null just empties the slot. A button
// must not sit in two slots, since moving one slot away would remove the single registration the
// other still needs.
void WalkthroughManager::Attach(Borrowed<juce::Button>& slot, juce::Button* button)
{
    if (auto* old = slot.getComponent(); old != nullptr && old != button)
        old->removeListener(this);
    slot = button;
    if (button != nullptr)
        button->addListener(this); // JUCE's listener list adds a listener once
}

// Needed before Start has anything to show: without an overlay ShowStep returns at once, although
// the step is already set.
void WalkthroughManager::SetOverlay(OverlayComponent* newOverlay)
{
    if (auto* old = overlay.getComponent(); old != nullptr && old != newOverlay)
        old->removeListener(this);
    overlay = newOverlay;
    if (newOverlay != nullptr)
        newOverlay->addListener(this);
}

// The main view is used when the user chooses to create an account, where ChoiceClicked asks it to
// open the form.
void WalkthroughManager::SetMainComponent(MainContentComponent* mainView)
{
    view = mainView;
}

// Like the other setters, this can be called again when a screen is rebuilt. None of them redraws
// the overlay, so a new control's place shows up only with the next ShowStep.
void WalkthroughManager::SetTransportButtons(juce::Button* playButton, juce::Button* recordButton,
                                             juce::Button* returnButton, juce::Button* properties)
{
    Attach(play, playButton);
    Attach(record, recordButton);
    Attach(returnToZero, returnButton);
    Attach(propertiesButton, properties);
}

void WalkthroughManager::SetHeaderButtons(juce::Button* ideaSpaceButton, juce::Button* accountButton)
{
    Attach(ideaSpace, ideaSpaceButton);
    Attach(account, accountButton);
}

void WalkthroughManager::SetTrackButtons(juce::Button* first, juce::Button* second)
{
    Attach(firstTrack, first);
    Attach(secondTrack, second);
}

void WalkthroughManager::SetPropertiesControls(IdeaPropertiesComponent* panel, juce::Button* icon,
                                               juce::TextEditor* notes, juce::Button* save, juce::Button* cancel)
{
    if (auto* old = properties.getComponent(); old != nullptr && old != panel)
        old->removeListener(this);
    properties = panel;
    if (panel != nullptr)
        panel->addListener(this);
    Attach(iconButton, icon);
    // Kept for its bounds alone: step 15 puts its callout under this editor, so no listener is
    // registered.
    notesEditor = notes;
    Attach(saveButton, save);
    Attach(cancelButton, cancel);
}

// The screen and the link are only measured, for step 24's hole. The password editor is listened
// to because its return key ends the tour at that step, just as the sign-in button does.
void WalkthroughManager::SetAccountControls(juce::Component* screen, juce::TextEditor* password,
                                            juce::Button* signInButton, juce::Component* forgotLink)
{
    accountScreen = screen;
    if (auto* old = passwordEditor.getComponent(); old != nullptr && old != password)
        old->removeListener(this);
    passwordEditor = password;
    if (password != nullptr)
        password->addListener(this);
    Attach(signIn, signInButton);
    forgotPassword = forgotLink;
}

// The form and the language list serve as measurements for step 23, while the two buttons end the
// tour. ChoiceClicked calls this just before it advances to that step, whose layout comes out
// empty if one of the four is missing.
void WalkthroughManager::SetAccountCreationControls(juce::Component* form, juce::Component* language,
                                                    juce::Button* submitButton, juce::Button* closeButton)
{
    accountCreation = form;
    languageList = language;
    Attach(submit, submitButton);
    Attach(close, closeButton);
}

void WalkthroughManager::Start()
{
    step = kFirstStep;
    ShowStep(true);
}

// A component's bounds are relative to its parent, so the conversion starts from the parent: a
// button at (10, 5) in a bar at (0, 400) of the overlay gives (10, 405). The overlay must exist;
// ShowStep checks that before anything gets here.
Rect WalkthroughManager::InOverlay(const juce::Component& control) const
{
    return overlay->getLocalArea(control.getParentComponent(), control.getBounds());
}

// Returns the current step's holes and callouts for an overlay of w by h. An empty area means no
// hole, and an empty result means a control the step needs is absent. choiceA and choiceB are
// written only when choices comes back true, which is step 22.
std::vector<OverlayComponent::Highlight> WalkthroughManager::StepHighlights(int w, int h, bool& choices, Rect& choiceA,
                                                                            Rect& choiceB) const
{
    choices = false;
    const juce::String text = StepText(step);
    auto one = [&](Rect area, Rect box) { return std::vector<Highlight>{{area, box, text}}; };
    // A callout above (dy < 0) or beside a control, by its offsets from the control's rectangle b.
    auto above = [&](juce::Button* c, int halfWidth, int dy, int width, int height) -> std::vector<Highlight>
    {
        if (c == nullptr)
            return {};
        const Rect b = InOverlay(*c);
        // With Record at (100, 400) and 40 wide, step 4 gives x = 100 + 20 - 75 = 45 and y = 340.
        // The callout is 50 high and ends at 390. Each caller picks dy as the height plus 10,
        // which keeps that gap of 10.
        return one(b, {b.getX() + b.getWidth() / 2 - halfWidth, b.getY() + dy, width, height});
    };
    auto beside = [&](juce::Button* c, int width) -> std::vector<Highlight>
    {
        if (c == nullptr)
            return {};
        const Rect b = InOverlay(*c);
        // Starts 10 to the right of the control; 37 is half the height of 75, which centres the
        // callout on the control vertically.
        return one(b, {b.getRight() + 10, b.getY() + b.getHeight() / 2 - 37, width, 75});
    };
    // A wide callout above "Record", kept inside the overlay's right edge.
    auto aboveRecord = [&](int width) -> std::vector<Highlight>
    {
        if (record == nullptr)
            return {};
        const Rect b = InOverlay(*record);
        // In an overlay 320 wide, a 150 wide callout over a button at x 280 and 30 wide would
        // start at 220 and run out at the right; the limit 320 - 150 moves it to 170.
        const int x = std::min(b.getX() + b.getWidth() / 2 - width / 2, w - width);
        return one(b, {x, b.getY() - 110, width, 100});
    };

    switch (step)
    {
    case 1:
        // No hole, as this step waits for a click on the overlay itself. The callout is centred
        // and ends 20 above the bottom edge.
        return one({}, {w / 2 - 125, h - 170, 250, 150});
    case 2:
    case 9:
        return beside(firstTrack, 150);
    case 10:
        return beside(secondTrack, 125);
    case 3:
        return aboveRecord(150);
    case 11:
        return aboveRecord(250);
    case 4:
    case 12:
        return above(record, 75, -60, 150, 50);
    case 5:
        return above(returnToZero, 75, -85, 150, 75);
    case 6:
        return above(play, 50, -85, 100, 75);
    case 7:
        return above(play, 50, -60, 100, 50);
    case 8:
        return above(returnToZero, 75, -60, 150, 50);
    case 13:
        return one({}, {w / 2 - 100, h / 2 - 50, 200, 100});
    case 14:
    {
        if (propertiesButton == nullptr)
            return {};
        const Rect b = InOverlay(*propertiesButton);
        // Lined up with the button's right edge instead of its centre, so the callout extends to
        // the left only.
        return one(b, {b.getRight() - 150, b.getY() - 60, 150, 50});
    }
    case 15:
    {
        if (properties == nullptr || notesEditor == nullptr)
            return {};
        // Measured in the properties screen's own coordinates.
        int y = properties->getLocalArea(notesEditor->getParentComponent(), notesEditor->getBounds()).getBottom() + 10;
        // A callout that would run past the bottom is pulled up to end 5 above it: with h 480 and
        // y 400 it moves to 325 and ends at 475. It may then cover part of the notes editor.
        if (y + 150 > h)
            y = h - 155;
        return one({}, {w / 2 - 100, y, 200, 150});
    }
    case 16:
    {
        if (iconButton == nullptr)
            return {};
        const Rect b = InOverlay(*iconButton);
        return one(b, {b.getX() + b.getWidth() / 2 - 75, b.getBottom() + 10, 150, 100});
    }
    case 17:
    {
        // The properties screen makes the picker (or hands over the one it shows) with its final bounds.
        IdeaIconPicker* picker = properties != nullptr ? properties->GetIconPicker() : nullptr;
        if (picker == nullptr)
            return {};
        // The picker's bounds are read as relative to the properties screen, so that screen is the
        // source of the conversion.
        const Rect b = overlay->getLocalArea(properties.getComponent(), picker->getBounds());
        int y = b.getBottom() + 10;
        int height = 100;
        // Here the callout shrinks instead of moving up over the picker. With h 480 and a picker
        // ending at 400, y stays 410 and the height becomes 65; with one ending at 470, y is held
        // at 475 and the height is 0, never negative.
        if (y + 100 > h)
        {
            y = std::min(y, h - 5);
            height = h - 5 - y;
        }
        return one(b, {b.getX() + b.getWidth() / 2 - 75, y, 150, height});
    }
    case 18:
    {
        if (cancelButton == nullptr || saveButton == nullptr)
            return {};
        const Rect hole = Grown(InOverlay(*saveButton), 5);
        // Both buttons move this step on, so both get a hole, but only Save carries the text. The
        // callout is placed from the grown hole, not from the button, to keep its gap of 10.
        return {{InOverlay(*cancelButton), {}, {}},
                {hole, {hole.getX() + hole.getWidth() / 2 - 75, hole.getY() - 110, 150, 100}, text}};
    }
    case 19:
    {
        if (ideaSpace == nullptr)
            return {};
        const Rect b = InOverlay(*ideaSpace);
        // A button at the very top has no room above it, so the callout goes below. StepExitCorner
        // makes the same test to move the exit away; the two must stay in agreement.
        const int y = b.getY() == 0 ? b.getBottom() + 10 : b.getY() - 60;
        return one(b, {b.getX() + b.getWidth() / 2 - 75, y, 150, 50});
    }
    case 20:
        return one({}, {w / 2 - 125, nr::Scaled(h, 0.7f) - 50, 250, 100});
    case 21:
    {
        if (account == nullptr)
            return {};
        const Rect b = InOverlay(*account);
        // For a button at the top the callout sits to its right; otherwise it goes above and is
        // pushed against the overlay's right edge.
        if (b.getY() == 0)
            return one(b, {b.getRight() + 10, b.getY() + 5, 250, 100});
        return one(b, {w - 250, b.getY() - 110, 250, 100});
    }
    case 22:
    {
        const int cw = std::min(w, 250);
        const int ch = std::min(nr::Scaled(h, 0.5f), 150);
        int columnX = 0;
        int columnWidth = w;
        // The choices use the full width up to 568. Beyond that the surplus becomes two equal
        // margins: at 768, side is 100 and the column is 568 wide.
        if (w > 568)
        {
            const int side = nr::Scaled(w - 568, 0.5f);
            columnX = side;
            columnWidth = w - 2 * side;
        }
        choices = true;
        // The text box starts at 30 and is ch high, so 40 leaves a gap of 10 below it. With ch at
        // 150 the choices cover 190 to 240 and 250 to 300, again 10 apart.
        choiceA = {columnX, ch + 40, columnWidth, 50};
        choiceB = {columnX, ch + 100, columnWidth, 50};
        return one({}, {w / 2 - nr::Scaled(cw, 0.5f), 30, cw, ch});
    }
    case 23:
    {
        if (accountCreation == nullptr || languageList == nullptr || submit == nullptr || close == nullptr)
            return {};
        const Rect form = InOverlay(*accountCreation);
        // The list's bottom and the button's top in the form's own coordinates.
        const int listBottom =
            accountCreation->getLocalArea(languageList->getParentComponent(), languageList->getBounds()).getBottom() +
            5;
        const int submitTop = accountCreation->getLocalArea(submit->getParentComponent(), submit->getBounds()).getY();
        const Rect s = InOverlay(*submit);
        const int top = std::min(form.getY(), listBottom);
        Rect box;
        // Both values are in the form's coordinates, so they can be compared. The callout needs
        // its height of 75 plus a gap of 10: a list ending at 200 and a button at 285 just fit, a
        // button at 284 does not.
        if (submitTop - listBottom - 10 >= 75)
        {
            const int bw = std::min(form.getWidth(), 100);
            box = {form.getX() + form.getWidth() / 2 - nr::Scaled(bw, 0.5f), listBottom + 10, bw, 75};
        }
        else
        {
            // No room between the list and "Submit": the callout takes the space right of the button.
            const int x = std::min(s.getRight() + 5, w - 5);
            const int y = std::min(listBottom + 5, h - 5);
            box = {x, y, w - 5 - x, h - 5 - y};
        }
        return {{{form.getX(), top, form.getWidth(), listBottom - top}, box, text}, {Grown(s, 3), {}, {}}};
    }
    case 24:
    {
        if (accountScreen == nullptr || forgotPassword == nullptr)
            return {};
        const Rect a = InOverlay(*accountScreen);
        const int linkBottom = InOverlay(*forgotPassword).getBottom();
        // Taking the smaller of the two keeps the hole's height from going negative if the link
        // ends above the screen's top.
        const int top = std::min(a.getY(), linkBottom);
        Rect box{a.getX() + a.getWidth() / 2 - 100, linkBottom + 10, 200, 100};
        // 110 is the gap of 10 plus the height of 100. With h 480 and a link ending at 400, the
        // callout starts at 410 and is cut to 70; a link ending beyond h leaves it with height 0.
        if (linkBottom + 110 > h)
        {
            const int boxTop = std::min(linkBottom + 10, h);
            box = {box.getX(), boxTop, 200, h - boxTop};
        }
        return one({a.getX(), top, a.getWidth(), linkBottom - top}, box);
    }
    default:
        return {};
    }
}

int WalkthroughManager::StepExitCorner(int w, int h) const
{
    switch (step)
    {
    case 18:
    case 23:
    case 24:
        return OverlayComponent::kExitBottomLeft;
    case 19:
        // Out of the way of a header along the top.
        return ideaSpace != nullptr && InOverlay(*ideaSpace).getY() == 0 ? OverlayComponent::kExitTopRight
                                                                         : OverlayComponent::kExitTopLeft;
    case 22:
        // Depends on the overlay's shape: taller than wide puts the exit at the bottom left, while
        // a square one counts as wide.
        return w < h ? OverlayComponent::kExitBottomLeft : OverlayComponent::kExitTopLeft;
    default:
        return OverlayComponent::kExitTopLeft;
    }
}

// Works everything out again from the controls' present bounds, so repeating it after a layout
// brings holes and callouts back into place without changing the step.
void WalkthroughManager::ShowStep(bool animate)
{
    OverlayComponent* o = overlay.getComponent();
    if (o == nullptr)
        return;
    const int w = o->getWidth();
    const int h = o->getHeight();
    bool choices = false;
    Rect choiceA;
    Rect choiceB;
    const auto highlights = StepHighlights(w, h, choices, choiceA, choiceB);
    // An empty result must not reach front(), so it takes the other branch along with the steps
    // that have two holes.
    if (highlights.size() == 1)
        o->SetHighlight(highlights.front());
    else
        o->SetHighlights(highlights); // several, or none: the veil alone
    if (choices)
        o->SetChoices(kCreateAccountChoice, choiceA, kLogInChoice, choiceB);
    // The highlights and choices for the new step are in place before the overlay is shown.
    o->Show(animate, StepDimLevel(step), StepExitCorner(w, h));
    LogStep(highlights);
}

// The controls whose clicks move the current step on, as LogStep reports them; keep it in line
// with buttonClicked. Steps 1, 13, 15, 17 and 20 have none, since they wait for a click on the
// overlay or an icon pick. Controls that are not set are left out.
std::vector<juce::Component*> WalkthroughManager::StepTargets() const
{
    std::vector<juce::Component*> targets;
    auto add = [&targets](juce::Component* c)
    {
        if (c != nullptr)
            targets.push_back(c);
    };
    switch (step)
    {
    case 2:
    case 9:
        add(firstTrack);
        break;
    case 10:
        add(secondTrack);
        break;
    case 3:
    case 4:
    case 11:
    case 12:
        add(record);
        break;
    case 5:
    case 8:
        add(returnToZero);
        break;
    case 6:
    case 7:
        add(play);
        break;
    case 14:
        add(propertiesButton);
        break;
    case 16:
        add(iconButton);
        break;
    case 18:
        add(saveButton);
        add(cancelButton);
        break;
    case 19:
        add(ideaSpace);
        break;
    case 21:
        add(account);
        break;
    case 22:
        add(&overlay->GetChoiceButton(0));
        add(&overlay->GetChoiceButton(1));
        break;
    case 23:
    case 24:
        // Steps 23 and 24 accept the same three buttons, because buttonClicked ends the tour on
        // any of them at either step.
        add(submit);
        add(close);
        add(signIn);
        // The return key in the password editor counts only at step 24, as
        // textEditorReturnKeyPressed checks.
        if (step == 24)
            add(passwordEditor);
        break;
    default:
        break;
    }
    return targets;
}

void WalkthroughManager::LogStep(const std::vector<Highlight>& highlights)
{
    // Where the step's holes and callouts are and which controls move it on, in the overlay's coordinates.
    auto write = [](std::ostringstream& line, const Rect& r)
    { line << r.getX() << " " << r.getY() << " " << r.getWidth() << " " << r.getHeight(); };
    std::ostringstream line;
    line << "WalkthroughManager::ShowStep -- step " << step;
    // Empty rectangles are left out: step 1 logs a callout but no hole, and step 18's Cancel a
    // hole without a callout.
    for (const auto& h : highlights)
        if (!h.area.isEmpty())
        {
            line << ", hole ";
            write(line, h.area);
        }
    for (const auto& h : highlights)
        if (!h.textBox.isEmpty())
        {
            line << ", callout ";
            write(line, h.textBox);
        }
    for (juce::Component* target : StepTargets())
    {
        line << ", waits for \"" << target->getName() << "\" at ";
        write(line, InOverlay(*target));
    }
    // Every layout shows the step again: only a step or a place that changed is worth a line.
    if (line.str() == lastLogged)
        return;
    lastLogged = line.str();
    nr::dbg_message(line);
}

void WalkthroughManager::Advance(int to)
{
    // Stored first, because the text, layout, dimming and exit corner that ShowStep asks for
    // depend on it.
    step = to;
    ShowStep(true);
}

void WalkthroughManager::Finish()
{
    // The main view deletes the manager and the overlay here: nothing of the manager is touched afterwards.
    listeners.callChecked(ManagerGone{this}, [](Listener& l) { l.WalkthroughFinished(); });
}

// Finds which slot the button belongs to, then checks that the step is waiting for it. The
// controls stay usable in their own right, so a click out of turn arrives here too and is ignored.
void WalkthroughManager::buttonClicked(juce::Button* button)
{
    if (button == nullptr)
        return;
    // An empty slot cannot match, since button is known not to be null here.
    auto is = [button](const Borrowed<juce::Button>& slot) { return slot.getComponent() == button; };
    if (is(play))
    {
        // The first click takes step 6 to 7, where the text asks for a second one to stop, and
        // that click leads to 8. Further clicks change nothing.
        if (step == 6 || step == 7)
            Advance(step + 1);
    }
    else if (is(returnToZero))
    {
        if (step == 5 || step == 8)
            Advance(step + 1);
    }
    else if (is(firstTrack))
    {
        if (step == 2 || step == 9)
            Advance(step + 1);
    }
    else if (is(secondTrack))
    {
        if (step == 10)
            Advance(11);
    }
    else if (is(record))
    {
        // Each recording takes two clicks: 3 to 4 to start and 4 to 5 to stop, then 11 to 12 and
        // 12 to 13 for the second track.
        if (step == 3 || step == 4 || step == 11 || step == 12)
            Advance(step + 1);
    }
    else if (is(propertiesButton))
    {
        if (step == 14)
            Advance(15);
    }
    else if (is(saveButton) || is(cancelButton))
    {
        // Saving and cancelling lead to the same next step; the tour does not depend on whether
        // the changes were kept.
        if (step == 18)
            Advance(19);
    }
    else if (is(ideaSpace))
    {
        if (step == 19)
            Advance(20);
    }
    else if (is(account))
    {
        if (step == 21)
            Advance(22);
    }
    else if (is(iconButton))
    {
        if (step == 16)
            Advance(17);
    }
    else if (is(submit) || is(close) || is(signIn))
    {
        if (step == 23 || step == 24)
        {
            // Set before Finish, because the manager may already be deleted when that call
            // returns.
            step = kFinished;
            Finish();
        }
    }
}

void WalkthroughManager::ExitClicked()
{
    // Whatever the step: the way out is always there.
    Finish();
}

void WalkthroughManager::OverlayClicked()
{
    // These steps ask the user to click anywhere. Step 22 has no hole either, but it waits for one
    // of its two choices, so a click beside them does nothing.
    if (step == 1 || step == 13 || step == 15 || step == 20)
        Advance(step + 1);
}

// The index follows the order in which ShowStep passes the choices: 0 creates an account and goes
// to step 23, 1 logs in and goes to 24. Another index is ignored.
void WalkthroughManager::ChoiceClicked(int index)
{
    if (step != 22)
        return;
    if (index == 0)
    {
        // The main view opens the account creation form as the account screen's "Create Account" does.
        if (auto* mainView = view.getComponent())
        {
            // Comes before GetAccountCreation, so that the form this opens is the one whose
            // controls are handed over and measured by step 23.
            mainView->CreateAccountClicked();
            if (auto* form = mainView->GetAccountCreation())
                SetAccountCreationControls(form, &form->GetLanguageList(), &form->GetSubmitButton(),
                                           &form->GetCloseButton());
        }
        // Reached even without a main view or a form. Step 23 then shows the veil alone if its
        // controls were not set earlier, and the exit still ends the tour.
        Advance(23);
    }
    else if (index == 1)
        Advance(24);
}

void WalkthroughManager::IconSelected()
{
    // A pick at another step, such as a second one after the tour has moved on, is ignored.
    if (step == 17)
        Advance(18);
}

void WalkthroughManager::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    // Both conditions are needed: the key must come from the password editor, and the tour must be
    // at the log-in step, or it would end early.
    if (&editor == passwordEditor.getComponent() && step == 24)
    {
        step = kFinished;
        Finish();
    }
}
