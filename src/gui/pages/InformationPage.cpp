#include "gui/pages/InformationPage.h"

#include "gui/pages/PagePainter.h"

InformationPage::InformationPage(const juce::String& title)
{
    setName(title);
}

void InformationPage::paint(juce::Graphics& g)
{
    nr::PagePainter::PaintPage(g, *this, getName());
}
