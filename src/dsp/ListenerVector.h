#pragma once

#include <algorithm>
#include <vector>

namespace nr
{

/** Helpers for plain listener lists (std::vector of non-owning pointers) that never change while another thread
    walks them. */

/** Appends listener unless it is null or already listed. */
template <class T> void AddListenerOnce(std::vector<T*>& list, T* listener)
{
    if (listener != nullptr && std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

/** Removes the first entry equal to listener, if any. */
template <class T> void EraseListener(std::vector<T*>& list, T* listener)
{
    const auto it = std::find(list.begin(), list.end(), listener);
    if (it != list.end())
        list.erase(it);
}

/** Calls f on every entry, the most recently added first. An entry may remove itself (or others) from inside
    its callback: the index is clamped to the shrunken list. No allocation. */
template <class T, class F> void CallListenersReverse(std::vector<T*>& list, F&& f)
{
    for (size_t i = list.size(); i-- > 0;)
    {
        if (i >= list.size())
        {
            if (list.empty())
                return;
            i = list.size() - 1;
        }
        f(list[i]);
    }
}

} // namespace nr
