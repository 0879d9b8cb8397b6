#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace nr
{

/** A screen's listeners: no duplicates, null ignored, not owned. Notify walks them from the most recently
    added to the first and re-checks the index against the current size at each step, so a listener may
    remove listeners (or delete the screen's other state) while it is being told. */
template <typename Listener>
class ScreenListenerList
{
public:
    ScreenListenerList() = default;
    ScreenListenerList(const ScreenListenerList&) = delete;
    ScreenListenerList& operator=(const ScreenListenerList&) = delete;
    ~ScreenListenerList() { *alive = false; }

    void Add(Listener* listener)
    {
        if (listener != nullptr)
            listeners.addIfNotAlreadyThere(listener);
    }
    void Remove(Listener* listener) { listeners.removeFirstMatchingValue(listener); }
    bool Contains(Listener* listener) const { return listeners.contains(listener); }
    int Size() const { return listeners.size(); }

    template <typename Call>
    void Notify(Call call)
    {
        const std::shared_ptr<bool> stillAlive = alive;
        for (int i = listeners.size(); --i >= 0;)
        {
            if (i >= listeners.size())
                continue;
            call(*listeners.getUnchecked(i));
            if (!*stillAlive)
                return;
        }
    }

private:
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    juce::Array<Listener*> listeners;
};

} // namespace nr
