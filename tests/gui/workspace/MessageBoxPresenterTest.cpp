// How the main view's message boxes are shown and what their answers are.
#include "gui/workspace/MessageBoxPresenter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(MessageBoxPresenter, ThePlatformBoxesResultsBecomeTheAnswersCallersExpect)
{
    // JUCE's results: OK/Cancel gives 1 for OK and 0 for Cancel; Yes/No 1 for Yes and 0 for No;
    // Yes/No/Cancel 1 for Yes, 2 for No and 0 for Cancel or a closed box; a plain box's result means nothing.
    struct Case
    {
        int kind, result, answer;
    };
    const Case cases[] = {
        {1, 1, 1}, {1, 0, 0},                        // OK / Cancel
        {2, 1, 1}, {2, 0, 0},                        // Yes / No
        {3, 1, 1}, {3, 2, 2}, {3, 0, 0},  {3, 5, 0}, // Yes / No / Cancel or closed / nothing known
        {0, 1, 0}, {4, 1, 0}, {-1, 2, 0},            // OK only
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", result " + std::to_string(c.result));
        EXPECT_EQ(MessageBoxPresenter::AnswerOf(c.kind, c.result), c.answer);
    }

    EXPECT_EQ(MessageBoxPresenter::IconOf(1), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(MessageBoxPresenter::IconOf(2), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(MessageBoxPresenter::IconOf(3), juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(MessageBoxPresenter::IconOf(0), juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ(MessageBoxPresenter::IconOf(4), juce::MessageBoxIconType::NoIcon);
}

TEST(MessageBoxPresenter, AnInstalledPresenterGetsEveryBoxUntilItIsRemoved)
{
    juce::Component owner;
    int calls = 0;
    MessageBoxPresenter::Set(
        [&](juce::Component* o, int kind, int icon, const juce::String& title, const juce::String& text,
            std::function<void(int)> done)
        {
            ++calls;
            EXPECT_EQ(o, &owner);
            EXPECT_EQ(kind, 3);
            EXPECT_EQ(icon, 2);
            EXPECT_EQ(title, "Title");
            EXPECT_EQ(text, "Text");
            done(2);
        });
    int answer = -1;
    MessageBoxPresenter::Present(&owner, 3, 2, "Title", "Text", [&answer](int r) { answer = r; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, 2);

    MessageBoxPresenter::Set(nullptr); // the platform's box again; not shown here
    EXPECT_EQ(calls, 1);
}

} // namespace
