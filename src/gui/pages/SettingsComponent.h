#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace nr
{
class INRController;
}

/** The settings screen: input monitoring, logging, the low frame rate, the cloud sync mode and, in the
    plug-in, following the host's transport; the two commands that delete the library; and the buttons that
    lead to the tutorial, the audio options (standalone program only), the support page and the three
    information pages. The options are read and written through the settings store; everything else goes
    through the controller. Whether the plug-in's variant is built is decided when the screen is made. */
class SettingsComponent : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    /** What the screen reports; the main view is its only listener. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void TutorialClicked() = 0;
        virtual void AudioOptionsClicked() = 0;
        virtual void AboutClicked() = 0;
        virtual void PrivacyClicked() = 0;
        virtual void TermsClicked() = 0;
    };

    /** The sync mode list's item ids: the stored "CloudSyncMode" is the id minus one. */
    static constexpr int kSyncAlwaysId = 1;
    static constexpr int kSyncManuallyId = 3;
    static constexpr const char* kSupportAddress = "https://norvane.app/support";

    SettingsComponent();
    ~SettingsComponent() override;

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }
    void SetController(nr::INRController* controller) { this->controller = controller; }
    /** Sets the "Input Echo" switch without telling anyone. */
    void SetInputEchoButton(bool on) { inputEchoButton.setToggleState(on, juce::dontSendNotification); }
    /** True when the screen was built as the plug-in's variant. */
    bool IsPluginVariant() const { return plugin; }

    juce::DrawableButton& GetInputEchoButton() { return inputEchoButton; }
    juce::Label& GetInputEchoCaption() { return inputEchoCaption; }
    juce::ToggleButton& GetFollowHostButton() { return followHostButton; }
    juce::ToggleButton& GetLoggingButton() { return loggingButton; }
    juce::ToggleButton& GetLowFramerateButton() { return lowFramerateButton; }
    juce::ComboBox& GetSyncModeList() { return syncModeList; }
    juce::TextButton& GetTutorialButton() { return tutorialButton; }
    juce::TextButton& GetAudioOptionsButton() { return audioOptionsButton; }
    juce::TextButton& GetDeleteAllButton() { return deleteAllButton; }
    juce::TextButton& GetDeleteLocalButton() { return deleteLocalButton; }
    juce::TextButton& GetSupportButton() { return supportButton; }
    juce::TextButton& GetAboutButton() { return aboutButton; }
    juce::TextButton& GetPrivacyButton() { return privacyButton; }
    juce::TextButton& GetTermsButton() { return termsButton; }

    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

protected:
    /** Opens the support page in the user's browser; tests replace it. */
    virtual void OpenInBrowser(const juce::URL& address);

private:
    /** True when a controller is attached and its start-up has finished. */
    bool IsStarted() const;
    std::array<juce::Button*, 12> AllButtons();
    void LayoutPortrait();
    void LayoutLandscape();

    const bool plugin;
    juce::ListenerList<Listener> listeners;
    nr::INRController* controller = nullptr;
    juce::ToggleButton followHostButton{"Follow Host Timeline"};
    juce::TextButton audioOptionsButton{"Audio Options"};
    juce::DrawableButton inputEchoButton{"Input Echo", juce::DrawableButton::ImageOnButtonBackground};
    juce::Label inputEchoCaption{{}, "Listen To Input"};
    juce::ToggleButton loggingButton{"Enable Logging"};
    juce::ToggleButton lowFramerateButton{"Low framerate"};
    juce::ComboBox syncModeList;
    juce::TextButton tutorialButton{"Tutorial"};
    juce::TextButton deleteAllButton{"Delete All Ideas"};
    juce::TextButton deleteLocalButton{"Delete Ideas From Device"};
    juce::TextButton supportButton{"Help and Support"};
    juce::TextButton aboutButton{"About Norvane"};
    juce::TextButton privacyButton{"Privacy Policy"};
    juce::TextButton termsButton{"Terms of Use"};
};
