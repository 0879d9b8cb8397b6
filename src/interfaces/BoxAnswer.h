#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace nr
{

/** The answer of one message box, shared by everyone who may give it (the view's box, the controller's release
    of open boxes, a message dropped unrun): the first answer wins and reaches the callback once; later ones
    change nothing. Nobody waits for it: whoever needs the answer passes the callback. */
class BoxAnswer
{
public:
    explicit BoxAnswer(std::function<void(int)> onAnswer = nullptr) : callback(std::move(onAnswer)) {}

    /** Gives the answer (non-zero for OK or Yes; 0 also when the box goes unanswered); true when it was the
        first, and the callback ran with it. */
    bool Give(int answer)
    {
        if (given.exchange(true))
            return false;
        result = answer;
        if (callback)
            callback(answer);
        return true;
    }
    bool IsGiven() const { return given.load(); }
    /** The answer given, 0 before any. */
    int Result() const { return result.load(); }

private:
    std::function<void(int)> callback;
    std::atomic<bool> given{false};
    std::atomic<int> result{0};
};

} // namespace nr
