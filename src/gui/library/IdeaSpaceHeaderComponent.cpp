/*
 * Turns clicks, typing and focus changes in the bar into calls on its listeners, and computes the
 * colour key by which ideas can be ordered. Child controls report to this component, which sorts
 * the events by sender and passes them on synchronously. The chosen sort id is stored before
 * listeners hear of it, since they are told only that it changed and read it back. Search text is
 * not stored separately: it is read from the search box whenever it is sent. The sort menu goes
 * through a replaceable presenter shared by every instance.
 */
#include "gui/library/IdeaSpaceHeaderComponent.h"

#include "foundation/basics/JuceText.h"
#include "gui/look/LookResources.h"

#include <algorithm>

namespace
{

// Empty until SetMenuPresenter is called; ShowSortMenu then falls back to the modal menu.
// Installing an empty function brings that fallback back.
IdeaSpaceHeaderComponent::MenuPresenter gMenuPresenter;

std::unique_ptr<juce::Drawable> ImageDrawable(const char* resource)
{
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(nr::LoadResourceImage(resource));
    return drawable;
}

// Draws a cross over a 30 x 30 square. The square is added first so that the cross lies on top,
// and the composite deletes its children, which is why both are released into it.
std::unique_ptr<juce::Drawable> CrossDrawable(juce::Colour cross)
{
    auto group = std::make_unique<juce::DrawableComposite>();
    auto square = std::make_unique<juce::DrawablePath>();
    juce::Path squarePath;
    squarePath.addRectangle(0.0f, 0.0f, 30.0f, 30.0f);
    square->setPath(squarePath);
    square->setFill(juce::Colour(0xff001e23u));
    auto lines = std::make_unique<juce::DrawablePath>();
    juce::Path crossPath;
    crossPath.addLineSegment(juce::Line<float>(10.0f, 10.0f, 20.0f, 20.0f), 2.0f);
    crossPath.addLineSegment(juce::Line<float>(20.0f, 10.0f, 10.0f, 20.0f), 2.0f);
    lines->setPath(crossPath);
    lines->setFill(cross);
    group->addAndMakeVisible(square.release());
    group->addAndMakeVisible(lines.release());
    // Fits the composite's box to what was added, here the 30 x 30 square, because the cross spans
    // only about 10 to 20 on each axis.
    group->resetBoundingBoxToContentArea();
    return group;
}

int ShowMenuModally(juce::PopupMenu& menu, juce::Component& target)
{
#if JUCE_MODAL_LOOPS_PERMITTED
    return menu.showMenu(juce::PopupMenu::Options().withTargetComponent(&target));
#else
    // Without modal loops there is no blocking menu to wait for; 0 reads as a dismissed menu, so
    // the sort order stays as it is.
    juce::ignoreUnused(menu, target);
    return 0;
#endif
}

} // namespace

// The tick mark and the menu's result go by id, not position, so entries can be reordered freely.
// An id must not be 0, which a popup menu returns when nothing is chosen.
const std::vector<IdeaSpaceHeaderComponent::SortEntry>& IdeaSpaceHeaderComponent::SortEntries()
{
    static const std::vector<SortEntry> entries = {{2, "Sort by Modification Date - Newest First"},
                                                   {1, "Sort by Modification Date - Oldest First"},
                                                   {4, "Sort by Creation Date - Newest First"},
                                                   {3, "Sort by Creation Date - Oldest First"},
                                                   {5, "Sort by Name - A-Z"},
                                                   {6, "Sort by Name - Z-A"},
                                                   {7, "Sort by Color"}};
    return entries;
}

void IdeaSpaceHeaderComponent::SetMenuPresenter(MenuPresenter presenter)
{
    gMenuPresenter = std::move(presenter);
}

IdeaSpaceHeaderComponent::IdeaSpaceHeaderComponent()
{
    setName("IdeaSpaceHeader");
    {
        // The button makes its own copies of the drawables, so these may be destroyed at the end
        // of the block.
        auto normal = ImageDrawable("new_idea_normal_png");
        auto over = ImageDrawable("new_idea_hover_png");
        auto down = ImageDrawable("new_idea_on_png");
        newIdeaButton.setImages(normal.get(), over.get(), down.get());
    }
    {
        auto normal = ImageDrawable("filter_normal_png");
        auto over = ImageDrawable("filter_hover_png");
        auto down = ImageDrawable("filter_on_png");
        sortButton.setImages(normal.get(), over.get(), down.get());
    }
    {
        auto normal = CrossDrawable(juce::Colour(0xff00bbccu));
        auto over = CrossDrawable(juce::Colour(0xff5fd4dfu));
        cancelButton.setImages(normal.get(), over.get());
    }

    newIdeaButton.addListener(this);
    sortButton.addListener(this);
    cancelButton.addListener(this);
    syncButton.addListener(this);
    searchBox.addListener(this);
    // A second registration beside the ordinary one: gaining focus arrives through this listener,
    // losing it through the ordinary one.
    searchBox.AddListenerEx(this);

    searchBox.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff001e23u));
    searchBox.setColour(juce::TextEditor::textColourId, juce::Colour(0xff00bbccu));
    searchBox.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff00bbccu));
    searchBox.setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(0xff001e23u));
    searchBox.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff00bbccu));

    addAndMakeVisible(searchBox);
    addAndMakeVisible(sortButton);
    addAndMakeVisible(newIdeaButton);
    addAndMakeVisible(syncButton);
    // Added hidden, as the search starts empty, and after the search box, because the two overlap
    // and the cross must be in front.
    addChildComponent(cancelButton);
    // A click on the bare bar takes the keyboard focus, so the search box loses it and listeners
    // get SearchFocusChanged(false).
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
}

// The controls are members and still exist here; unregistering first keeps them from calling this
// object while they are destroyed.
IdeaSpaceHeaderComponent::~IdeaSpaceHeaderComponent()
{
    searchBox.RemoveListenerEx(this);
    searchBox.removeListener(this);
    syncButton.removeListener(this);
    cancelButton.removeListener(this);
    sortButton.removeListener(this);
    newIdeaButton.removeListener(this);
}

// The clear button is left out because its visibility is governed by the search handling.
void IdeaSpaceHeaderComponent::ShowButtons(bool shown)
{
    // A click too brief for a button's pressed look to be drawn leaves it pressed, with a 100 ms timer that
    // ticks until the button is painted. "NewIdea" hides the screen at once, so without this it would never
    // be painted and its timer would tick for as long as an idea stays open. Hiding the button itself
    // releases it; the sync button also stops polling the cloud client.
    for (juce::Button* button : std::initializer_list<juce::Button*>{&newIdeaButton, &sortButton, &syncButton})
        button->setVisible(shown);
}

void IdeaSpaceHeaderComponent::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffe9e9e9u), 0.0f, 0.0f, juce::Colour(0xffcfcfcfu), 0.0f,
                                           static_cast<float>(getHeight()), false));
    g.fillRect(0, 0, getWidth(), getHeight());
}

// Each width is capped by what is left, so a narrow bar shrinks parts to zero rather than below
// it. At 300 wide the middle keeps 300 - 55 - 55 - 10 - 10 = 170: the search box takes 115 from x
// = 65 and the sort button 55 from x = 180.
void IdeaSpaceHeaderComponent::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int c = std::min(W, 55);
    newIdeaButton.setBounds(0, 0, c, H);
    const int s = std::min(W - c, 55);
    syncButton.setBounds(W - s, 0, s, H);
    const int m = W - c - s;
    const int g1 = std::min(m, 10);
    const int g2 = std::min(m - g1, 10);
    int e = m - g1 - g2;
    int x = c + g1;
    // A wide bar centres the search box and sort button as one block of 350. At 800 wide the block
    // starts at 225, the search box is 295 wide and the sort button starts at 520.
    if (e > 350)
    {
        x = W / 2 - 175;
        e = 350;
    }
    const int q = std::min(e, 55);
    sortButton.setBounds(x + e - q, 0, q, H);
    searchBox.setBounds(x, H / 2 - 12, e - q, 25);
    // Sits inside the right end of the search box, not beside it.
    cancelButton.setBounds(x + e - q - 25, H / 2 - 12, 25, 25);
}

// A listener may delete this component during the call; the checker then ends the loop, so nothing
// here may touch members after it.
void IdeaSpaceHeaderComponent::NewIdeaPressed(bool ctrlDown)
{
    if (ctrlDown)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.DeleteAllIdeasClicked(); });
    else
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.NewIdeaClicked(); });
}

void IdeaSpaceHeaderComponent::buttonClicked(juce::Button* button)
{
    if (button == &newIdeaButton)
        NewIdeaPressed(juce::ModifierKeys::getCurrentModifiers().isCtrlDown());
    else if (button == &sortButton)
        ShowSortMenu();
    else if (button == &cancelButton)
        ClearSearch();
    else if (button == &syncButton)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.SyncClicked(); });
}

void IdeaSpaceHeaderComponent::ShowSortMenu()
{
    juce::PopupMenu menu;
    for (const auto& entry : SortEntries())
        menu.addItem(entry.id, entry.text, true, entry.id == sortId);
    const int result = gMenuPresenter ? gMenuPresenter(menu, sortButton) : ShowMenuModally(menu, sortButton);
    // Choosing the current order again notifies nobody.
    if (result == 0 || result == sortId)
        return;
    sortId = result;
    listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.SortChanged(); });
}

void IdeaSpaceHeaderComponent::TellSearchText(const std::string& text)
{
    listeners.callChecked(juce::Component::BailOutChecker(this), [&text](Listener& l) { l.SearchTextChanged(text); });
}

void IdeaSpaceHeaderComponent::ClearSearch()
{
    // The false suppresses the editor's own change message, so listeners hear of the empty text
    // once, from the call below.
    searchBox.setText(juce::String(), false);
    cancelButton.setVisible(false);
    TellSearchText(std::string());
}

void IdeaSpaceHeaderComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (&editor != &searchBox)
        return;
    // The button appears with the first text and stays until ClearSearch hides it.
    if (!cancelButton.isVisible() && searchBox.getText().isNotEmpty())
        cancelButton.setVisible(true);
    TellSearchText(searchBox.getText().toStdString());
}

// Sends the text again even if it has not changed since the last keystroke.
void IdeaSpaceHeaderComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &searchBox)
        TellSearchText(searchBox.getText().toStdString());
}

void IdeaSpaceHeaderComponent::textEditorEscapeKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &searchBox)
        ClearSearch();
}

void IdeaSpaceHeaderComponent::textEditorFocusLost(juce::TextEditor& editor)
{
    if (&editor == &searchBox)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.SearchFocusChanged(false); });
}

void IdeaSpaceHeaderComponent::TextEditorFocusGained(TextEditorEx* editor)
{
    if (editor == &searchBox)
        listeners.callChecked(juce::Component::BailOutChecker(this), [](Listener& l) { l.SearchFocusChanged(true); });
}

float IdeaColorKey(const nr::IdeaInfo& info)
{
    return IdeaColorKey(info.color);
}

// Hue dominates the key. Pure red (255) gives 0 + 5 + 2 = 7, pure green 127 and pure blue 247.
// Greys have neither hue nor saturation, so white gives 5 and black 0. Bits 24 to 31 are ignored.
float IdeaColorKey(std::int32_t color)
{
    const auto colour = static_cast<std::uint32_t>(color);
    const float r = static_cast<float>(colour & 255u) / 255.0f;
    const float g = static_cast<float>((colour >> 8) & 255u) / 255.0f;
    const float b = static_cast<float>((colour >> 16) & 255u) / 255.0f;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    float h = 0.0f;
    // Greys skip this, as max - min would be a zero divisor. Exact comparison works because max is
    // a copy of one of the channels.
    if (max != min)
    {
        if (max == r)
        {
            h = (g - b) * 60.0f / (max - min);
            // More blue than green gives a negative angle: red 1, green 0, blue 0.5 yields -30,
            // stored as 330.
            if (h < 0.0f)
                h += 360.0f;
            else if (h >= 360.0f)
                h -= 360.0f;
        }
        else if (max == g)
            h = (b - r) * 60.0f / (max - min) + 120.0f;
        else
            h = (r - g) * 60.0f / (max - min) + 240.0f;
    }
    // Black would otherwise divide by zero.
    const float s = max == 0.0f ? 0.0f : 1.0f - min / max;
    return 2.0f * s + 5.0f * max + h;
}

// Equal keys give false both ways, as a sort's strict ordering requires, so ties need another
// criterion.
bool CompareIdeasByColor(const nr::IdeaInfo& a, const nr::IdeaInfo& b)
{
    return IdeaColorKey(a) > IdeaColorKey(b);
}
