#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** How the main view shows a message box and turns the box's result into the answer its callers get: buttons
    kind 1 OK/Cancel (1 OK, 0 otherwise), 2 Yes/No (1 Yes, 0 No), 3 Yes/No/Cancel (1 Yes, 2 No, 0 Cancel or
    closed), else OK only (0). Icons: 1 question, 2 warning, 3 information, else none. The platform's box is the
    default; the plug-in and tests install their own. Message thread only. */
class MessageBoxPresenter
{
public:
    /** Shows a box owned by owner and calls done exactly once, on the message thread, with the answer. */
    using Presenter = std::function<void(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                                         const juce::String& text, std::function<void(int)> done)>;

    /** Installs a presenter; an empty one puts the platform's box back. */
    static void Set(Presenter presenter);
    /** Shows the box through the installed presenter. */
    static void Present(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                        const juce::String& text, std::function<void(int)> done);

    /** The answer for the modal result of the platform's box of that buttons kind (JUCE's results: OK/Cancel 1
        or 0, Yes/No 1 or 0, Yes/No/Cancel 1, 2 or 0). */
    static int AnswerOf(int buttonsKind, int modalResult);
    static juce::MessageBoxIconType IconOf(int icon);

private:
    static void ShowPlatformBox(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                                const juce::String& text, std::function<void(int)> done);
    static Presenter& Installed();
};
