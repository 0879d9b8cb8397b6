// nr-plugin-instance <state>: a plug-in instance in a process of its own, as a second host (or a second jalv)
// runs one. It restores the host state given in base64 (the form getStateInformation writes), is prepared as
// a host prepares it, prints "open" when it opened the idea the state names or "refused" when not, and then
// keeps running until it is killed (or, left alone, for a minute, and closes as a host would). The tests of
// ideas open in two processes run it as a child process sharing their HOME.
#include "SayLine.h"

#include "controller/NRController.h"
#include "foundation/basics/ProgramKind.h"
#include "foundation/settings/AppConfig.h"
#include "plugin/NorvanePluginAudioProcessor.h"
#include "plugin/PluginStateBlock.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: nr-plugin-instance <host state in base64>\n");
        return 2;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return 2;
    // As the test program: nothing is created outside the shared test HOME.
    nr::AppConfig::SetCommonDataBase(juce::File(juce::String::fromUTF8(home)).getChildFile("all-users"));
    const juce::ScopedJuceInitialiser_GUI juceRunning;
    nr::SetProgramKind(nr::ProgramKind::Plugin);

    juce::MemoryBlock state;
    nr::PluginStateBlock named;
    if (!state.fromBase64Encoding(juce::String::fromUTF8(argv[1])) || !named.Read(state.getData(), state.getSize()))
    {
        std::fprintf(stderr, "not a host state\n");
        return 2;
    }
    {
        NorvanePluginAudioProcessor instance;
        instance.setStateInformation(state.getData(), int(state.getSize()));
        instance.setRateAndBufferSizeDetails(48000.0, 512);
        instance.prepareToPlay(48000.0, 512);
        nr::NRController* controller = instance.GetController();
        nr::test::SayLine(controller != nullptr && controller->IsOpenIdea(named.uuid) ? "open" : "refused");
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60000);
        instance.releaseResources();
    }
    return 0;
}
