#include "gui/idea/TranscodeWaitComponent.h"

#include "gui/idea/CloudSyncWaitComponent.h"

void TranscodeWaitComponent::PaintMessage(juce::Graphics& g)
{
    CloudSyncWaitComponent::PaintMessagePanel(g, *this, juce::Colour(0xffffffffu), juce::Colour(0xff000000u),
                                              "Transcoding audio...");
}
