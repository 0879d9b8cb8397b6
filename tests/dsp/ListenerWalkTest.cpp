/*
 * Checks that a parameter's two listener lists, one for the UI and one for the audio thread,
 * survive listeners being removed while they are being called. The shared check receives three
 * callables, to add a probe, to remove it and to start a walk, and the probes report each call to
 * its log.
 */
#include "ListenerWalkCheck.h"

#include "dsp/ProcessorParameter.h"

#include <gtest/gtest.h>

namespace nr
{
namespace
{

using test::ExpectRemovalDuringWalkIsSafe;
using test::ListenerWalkLog;

// One probe type serves both lists; its index tells the log which probe was called.
struct ParameterProbe : IProcessorParameter::UIListener, IProcessorParameter::AudioThreadListener
{
    ParameterProbe(ListenerWalkLog* l, int i) : log(l), index(i) {}
    void ParameterChanged(const ParameterID&, double) override { log->Called(index); }
    void ParameterChangedOnAudioThread(const ParameterID&, double) override { log->Called(index); }
    ListenerWalkLog* log;
    int index;
};

TEST(ListenerWalk, ParameterCallsEachRemainingListenerOnce)
{
    ProcessorParameterDouble parameter({0, 6, 0}, {"Gain", 0.0, 1.0, 0.75, 0.0});
    double value = 0.0;
    ExpectRemovalDuringWalkIsSafe<ParameterProbe>([&](ParameterProbe* p) { (void)parameter.AddUIListener(p); },
                                                  [&](ParameterProbe* p) { (void)parameter.RemoveUIListener(p); },
                                                  [&]
                                                  {
                                                      // Each walk needs a fresh value set with
                                                      // notification, or UpdateUI would have nothing to
                                                      // announce and return false.
                                                      parameter.SetValue(value += 0.1, true);
                                                      ASSERT_TRUE(parameter.UpdateUI());
                                                  });
    ExpectRemovalDuringWalkIsSafe<ParameterProbe>(
        [&](ParameterProbe* p) { ASSERT_EQ(parameter.AddAudioThreadListener(p), kResult_Success); },
        [&](ParameterProbe* p) { (void)parameter.RemoveAudioThreadListener(p); },
        [&] { parameter.NotifyAudioThread(); });
}

} // namespace
} // namespace nr
