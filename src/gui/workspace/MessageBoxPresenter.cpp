/*
 * Keeps one process-wide presenter and sends each box request through it. Present forwards to
 * whichever function Set stored last; the default opens JUCE's native asynchronous box, and its
 * callback passes the modal result through AnswerOf before done sees it. An installed presenter
 * therefore has to deliver answers already in that form. The stored function has no lock around
 * it.
 */
#include "gui/workspace/MessageBoxPresenter.h"

void MessageBoxPresenter::Set(Presenter presenter)
{
    Installed() = presenter ? std::move(presenter) : Presenter(ShowPlatformBox);
}

void MessageBoxPresenter::Present(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                                  const juce::String& text, std::function<void(int)> done)
{
    Installed()(owner, buttonsKind, icon, title, text, std::move(done));
}

MessageBoxPresenter::Presenter& MessageBoxPresenter::Installed()
{
    // Created on first use, so a Set or Present during static initialisation elsewhere finds a
    // valid default.
    static Presenter presenter = ShowPlatformBox;
    return presenter;
}

int MessageBoxPresenter::AnswerOf(int buttonsKind, int modalResult)
{
    switch (buttonsKind)
    {
    case 1:
        return modalResult != 0 ? 1 : 0;
    case 2:
        return modalResult == 1 ? 1 : 0;
    case 3:
        // Other results, such as 3 or -1, count as Cancel.
        return modalResult == 1 || modalResult == 2 ? modalResult : 0;
    default:
        return 0;
    }
}

juce::MessageBoxIconType MessageBoxPresenter::IconOf(int icon)
{
    switch (icon)
    {
    case 1:
        return juce::MessageBoxIconType::QuestionIcon;
    case 2:
        return juce::MessageBoxIconType::WarningIcon;
    case 3:
        return juce::MessageBoxIconType::InfoIcon;
    default:
        return juce::MessageBoxIconType::NoIcon;
    }
}

void MessageBoxPresenter::ShowPlatformBox(juce::Component* owner, int buttonsKind, int icon, const juce::String& title,
                                          const juce::String& text, std::function<void(int)> done)
{
    const auto type = IconOf(icon);
    // done is copied into the callback, since the box returns at once and answers after this
    // function's arguments are gone. JUCE takes over the callback object, so exactly one box may
    // receive it.
    auto answer = juce::ModalCallbackFunction::create([done, buttonsKind](int r) { done(AnswerOf(buttonsKind, r)); });
    switch (buttonsKind)
    {
    case 1:
        juce::NativeMessageBox::showOkCancelBox(type, title, text, owner, answer);
        break;
    case 2:
        juce::NativeMessageBox::showYesNoBox(type, title, text, owner, answer);
        break;
    case 3:
        juce::NativeMessageBox::showYesNoCancelBox(type, title, text, owner, answer);
        break;
    default:
        juce::NativeMessageBox::showMessageBoxAsync(type, title, text, owner, answer);
        break;
    }
}
