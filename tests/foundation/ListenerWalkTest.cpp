#include "ListenerWalkCheck.h"

#include "foundation/basics/RealtimeListenerArray.h"
#include "foundation/time/TimeManager.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

using test::ExpectRemovalDuringWalkIsSafe;
using test::ListenerWalkLog;

struct PlainProbe
{
    PlainProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void Notify() { log->Called(index); }
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, RealtimeArrayCallsEachRemainingListenerOnce)
{
    RealtimeListenerArray<PlainProbe, 8> list;
    ExpectRemovalDuringWalkIsSafe<PlainProbe>([&](PlainProbe* p) { list.Add(p); },
                                              [&](PlainProbe* p) { list.Remove(p); },
                                              [&] { list.CallReverse([](PlainProbe* p) { p->Notify(); }); });
}

struct TimeProbe : ITimeManager::Listener
{
    TimeProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void TimeInfoChanged(const TimeInfo&) override { log->Called(index); }
    void OnTick(const Time&, const Time&, const Time&) override {}
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, TimeManagerCallsEachRemainingListenerOnce)
{
    TimeManager timeManager;
    ExpectRemovalDuringWalkIsSafe<TimeProbe>([&](TimeProbe* p) { (void)timeManager.AddListener(p); },
                                             [&](TimeProbe* p) { (void)timeManager.RemoveListener(p); },
                                             [&] { timeManager.SetCurrentTimeSignature(TimeSignature()); });
}

} // namespace
} // namespace nr
