/*
 * Adds a second listener list to the text editor, told from focusGained() after the base class has
 * dealt with the focus.
 */
#include "gui/look/TextEditorEx.h"

#include <algorithm>

TextEditorEx::TextEditorEx(const juce::String& name) : juce::TextEditor(name) {}

void TextEditorEx::AddListenerEx(ListenerEx* listener)
{
    if (listener != nullptr && std::find(listenersEx.begin(), listenersEx.end(), listener) == listenersEx.end())
        listenersEx.push_back(listener);
}

void TextEditorEx::RemoveListenerEx(ListenerEx* listener)
{
    listenersEx.erase(std::remove(listenersEx.begin(), listenersEx.end(), listener), listenersEx.end());
}

void TextEditorEx::focusGained(FocusChangeType cause)
{
    juce::TextEditor::focusGained(cause);
    // Copied so that a listener may add or remove listeners during the call.
    const auto toTell = listenersEx;
    for (auto l = toTell.rbegin(); l != toTell.rend(); ++l)
        (*l)->TextEditorFocusGained(this);
}
