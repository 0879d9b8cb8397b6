/*
 * Supplies the text of the acknowledgements page and draws the program's version beneath it. The
 * constructor hands the sections from AboutText to InformationPage and settles the version; from
 * then on paint lets the base class draw the page and adds the version in the strip the text
 * editor leaves free.
 */
#include "gui/pages/AboutComponent.h"

#include "foundation/basics/ProgramKind.h"
#include "gui/pages/PagePainter.h"
#include "model/NRDocument.h"

namespace
{

// Builds a fresh list on each call. The constructor passes it straight to the base class, so
// nothing here keeps a copy.
std::vector<InformationPage::Section> AboutText()
{
    return {
        {"Norvane Acknowledgements\n",
         "Norvane writes MP3 files with the LAME MP3 encoder (https://lame.sourceforge.io), under the GNU Lesser "
         "General Public License, version 2 or later.\n"
         "It is also built with:\n"
         "- JUCE (https://juce.com), under the GNU General Public License, version 3, with parts under the ISC "
         "licence;\n"
         "- SQLite (https://sqlite.org), in the public domain;\n"
         "- FLAC (https://xiph.org/flac), Ogg and Vorbis (https://xiph.org/vorbis), as JUCE uses them, under the "
         "BSD licences of the Xiph.Org Foundation;\n"
         "- zlib, under the zlib licence; libpng, under the PNG Reference Library licence; libjpeg-turbo, under "
         "the IJG and BSD licences; FreeType, under the FreeType licence; libcurl, under the curl licence; the "
         "ALSA library, under the GNU Lesser General Public License, version 2.1 or later;\n"
         "- the DejaVu Sans typeface (ExtraLight and Bold), under the Bitstream Vera Fonts licence, with the DejaVu "
         "changes in the public domain."},
        {{}, "Made by the Norvane team: the people who write, test and look after Norvane and its sync server."},
        {{}, "Norvane, copyright 2017 the Norvane developers."},
    };
}

} // namespace

// The version is chosen once, here, by the kind of program running, and paint only reads it
// afterwards.
AboutComponent::AboutComponent()
    : InformationPage("About", AboutText()),
      version(nr::IsPlugin() ? nr::NRDocument::kPluginVersion : nr::NRDocument::kStandaloneVersion)
{
}

void AboutComponent::paint(juce::Graphics& g)
{
    // The base class paints first, so the version lands on top of whatever it draws.
    InformationPage::paint(g);
    // Left in the strip below the text, beside "Close"; never shortened.
    const auto& editor = GetTextEditor();
    g.setColour(nr::PagePainter::kAccent);
    // The strip runs from the editor's bottom to the page's bottom: with the editor ending at 400
    // on a page 450 high, the text is centred vertically in the 50 pixels between.
    g.drawText(version, editor.getX(), editor.getBottom(), editor.getWidth(), getHeight() - editor.getBottom(),
               juce::Justification::centredLeft, false);
}
