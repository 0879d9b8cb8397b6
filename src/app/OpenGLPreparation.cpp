#include "app/OpenGLPreparation.h"

#include <juce_opengl/juce_opengl.h>

void PrepareOpenGLRenderer()
{
    // The renderer compiles its shader programs, and a software driver each variant of them, the first time a
    // frame uses them, and it paints the window's components holding the message thread's lock: the window's
    // first frames held the message thread (the start-up's end, the user's first click) for a few hundred
    // milliseconds. Here, on the OpenGL thread before that lock is taken, the usual kinds of drawing go once
    // into a small buffer nobody sees, so that they are ready when the first frame needs them. No text: fonts
    // are the message thread's (text is drawn as shapes, as the ellipses here are).
    //
    // The framework leaves the new context current on its thread after its renderer's creation call, and each
    // frame makes it current and releases it again; but a first frame given up because the window is closing
    // returns before that, and the thread never releases it. The context is then destroyed while that thread
    // still holds it: the driver keeps what it had bound (the window's drawable and its back buffer), and may
    // write through the freed context later. So the context is released here, last: every frame makes it
    // current again before it draws.
    const juce::ScopeGuard release{[] { juce::OpenGLContext::deactivateCurrentContext(); }};
    auto* context = juce::OpenGLContext::getCurrentContext();
    juce::OpenGLFrameBuffer scratch;
    if (context == nullptr || !scratch.initialise(*context, 64, 64))
        return;
    juce::Image picture(juce::Image::ARGB, 16, 16, true);
    juce::Graphics(picture).fillAll(juce::Colours::red.withAlpha(0.5f));
    {
        const auto renderer = juce::createOpenGLGraphicsContext(*context, scratch);
        juce::Graphics g(*renderer);
        g.fillAll(juce::Colours::grey);
        // Each kind of fill plain, then inside a rounded shape (the masked programs), then in a layer.
        for (int pass = 0; pass < 3; ++pass)
        {
            juce::Graphics::ScopedSaveState state(g);
            if (pass == 1)
            {
                juce::Path shape;
                shape.addRoundedRectangle(3.5f, 3.5f, 50.0f, 50.0f, 6.0f);
                g.reduceClipRegion(shape);
            }
            if (pass == 2)
                g.beginTransparencyLayer(0.5f);
            g.setColour(juce::Colours::white.withAlpha(0.5f));
            g.fillRect(juce::Rectangle<float>(2.5f, 2.5f, 20.0f, 20.0f));
            g.fillEllipse(10.0f, 10.0f, 30.0f, 20.0f);
            g.setGradientFill(
                juce::ColourGradient(juce::Colours::black, 0.0f, 0.0f, juce::Colours::white, 64.0f, 0.0f, false));
            g.fillRect(0, 30, 64, 10);
            g.setGradientFill(
                juce::ColourGradient(juce::Colours::black, 32.0f, 32.0f, juce::Colours::white, 64.0f, 32.0f, true));
            g.fillEllipse(0.0f, 0.0f, 64.0f, 64.0f);
            g.drawImageAt(picture, 4, 4);
            g.drawImageTransformed(picture, juce::AffineTransform::scale(1.5f).translated(8.0f, 8.0f));
            g.setTiledImageFill(picture, 0, 0, 1.0f);
            g.fillRect(40, 40, 20, 20);
            if (pass == 2)
                g.endTransparencyLayer();
        }
    }
    // The window's frame buffer reaches the window through the context's own copy program: ready too.
    juce::OpenGLFrameBuffer copy;
    if (copy.initialise(*context, 64, 64) && copy.makeCurrentRenderingTarget())
    {
        context->extensions.glActiveTexture(juce::gl::GL_TEXTURE0);
        juce::gl::glBindTexture(juce::gl::GL_TEXTURE_2D, scratch.getTextureID());
        context->copyTexture({0, 0, 64, 64}, {0, 0, 64, 64}, 64, 64, false);
        juce::gl::glBindTexture(juce::gl::GL_TEXTURE_2D, 0);
        copy.releaseAsRenderingTarget();
    }
    copy.release();
    scratch.release();
}
