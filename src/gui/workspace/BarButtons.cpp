/*
 * Loads embedded images by resource name and fits them to the image slots of a button.
 * SetBarButtonImages calls MakeResourceDrawable once per slot, and a null drawable leaves that
 * slot empty.
 */
#include "gui/workspace/BarButtons.h"

#include "gui/look/LookResources.h"

namespace nr
{

std::unique_ptr<juce::Drawable> MakeResourceDrawable(const char* resourceName)
{
    if (resourceName == nullptr)
        return nullptr;
    juce::Image image = LoadResourceImage(resourceName);
    if (!image.isValid())
        return nullptr;
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(image);
    return drawable;
}

void SetBarButtonImages(juce::DrawableButton& button, const char* normal, const char* over, const char* down,
                        const char* on, const char* overOn)
{
    auto normalImage = MakeResourceDrawable(normal);
    auto overImage = MakeResourceDrawable(over);
    auto downImage = MakeResourceDrawable(down);
    auto onImage = MakeResourceDrawable(on);
    auto overOnImage = MakeResourceDrawable(overOn);
    // The button makes its own copies, so the local drawables may end with this function. The null
    // fourth argument is the image for the disabled state.
    button.setImages(normalImage.get(), overImage.get(), downImage.get(), nullptr, onImage.get(), overOnImage.get());
    button.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00ffffffu));
}

} // namespace nr
