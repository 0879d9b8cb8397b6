#include "app/QuillonApplication.h"

#include "app/WindowPlacement.h"
#include "controller/NRController.h"
#include "engine/DeviceManager.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITransport.h"

QuillonApplication::MainWindow::MainWindow(const juce::String& name)
    : juce::DocumentWindow(name, juce::Colour(0xffd3d3d3u), juce::DocumentWindow::allButtons, true)
{
    auto* view = new MainContentComponent();

    juce::Array<juce::Rectangle<int>> userAreas;
    int mainDisplay = 0;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& display : displays.displays)
    {
        if (display.isMain)
            mainDisplay = userAreas.size();
        userAreas.add(display.userArea);
    }
    juce::Rectangle<int> stored;
    int storedMode = 0;
    nr::AppConfig::instance()->GetViewData(stored, storedMode);
    const nr::WindowPlacement placement = nr::PlaceMainWindow(userAreas, mainDisplay, getTitleBarHeight(), stored);

    if (!placement.centred)
        setTopLeftPosition(placement.bounds.getPosition());
    setSize(placement.bounds.getWidth(), placement.bounds.getHeight());
    view->setSize(placement.bounds.getWidth(), placement.bounds.getHeight());

    setResizable(true, true);
    setUsingNativeTitleBar(true);
    setContentOwned(view, true);
    if (placement.centred)
        setCentrePosition(placement.bounds.getCentre());
    setVisible(true);
    openGLContext.attachTo(*getTopLevelComponent());
}

QuillonApplication::MainWindow::~MainWindow()
{
    clearContentComponent();
    openGLContext.detach();
}

void QuillonApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

MainContentComponent* QuillonApplication::MainWindow::GetMainView() const
{
    return dynamic_cast<MainContentComponent*>(getContentComponent());
}

QuillonApplication::QuillonApplication() = default;

QuillonApplication::~QuillonApplication()
{
    controller.reset();
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel.reset();
}

void QuillonApplication::initialise(const juce::String&)
{
    lookAndFeel = std::make_unique<QuillonLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    controller = std::make_unique<nr::NRController>(0, 0, true);
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    controller->SetMainComponent(mainWindow->GetMainView());
    (void)controller->Startup();
}

void QuillonApplication::shutdown()
{
    controller.reset();
    mainWindow.reset();
}

void QuillonApplication::systemRequestedQuit()
{
    // The controller's quit request ends by asking the application to quit again: that inner request, and
    // any request without a controller, quits at once.
    if (controller == nullptr || quitRequestRunning)
    {
        quit();
        return;
    }
    quitRequestRunning = true;
    controller->RequestQuit();
    quitRequestRunning = false;
}

void QuillonApplication::suspended()
{
    if (controller == nullptr)
        return;
    if (!controller->IsRecording() && controller->IsModified())
        (void)controller->SaveModel();
    MainContentComponent* view = mainWindow != nullptr ? mainWindow->GetMainView() : nullptr;
    if (view != nullptr)
        controller->RememberViewBounds();
    nr::AppConfig* config = nr::AppConfig::instance();
    config->SetViewData(controller->GetViewBounds(),
                        view != nullptr ? view->GetDisplayMode() : controller->GetDisplayMode());
    config->Save();
    // A running transport (playing or recording) keeps the device open.
    nr::IEngine* engine = controller->GetEngine();
    if (engine != nullptr && engine->GetTransport()->GetState() != nr::kTransportState_Running)
        (void)nr::DeviceManager::GetInstance()->Stop();
}

void QuillonApplication::resumed()
{
    if (controller == nullptr)
        return;
    nr::IDeviceManager* devices = nr::DeviceManager::GetInstance();
    if (!devices->IsRunning())
        (void)devices->Start();
}

void QuillonApplication::memoryWarningReceived()
{
    MainContentComponent* view = mainWindow != nullptr ? mainWindow->GetMainView() : nullptr;
    if (controller == nullptr || view == nullptr || view->GetDisplayMode() == 0)
        return;
    if (view->GetBlurbKind() == MainContentComponent::kBlurbAnchor_SyncButton)
        view->HideBlurb();
    if (controller->IsRecording())
    {
        const int track = controller->GetSelectedTrack();
        if (track >= 0)
            controller->StopRecording(track);
        if (nr::IEngine* engine = controller->GetEngine())
            (void)engine->GetTransport()->Pause();
    }
    view->SetDisplayMode(0);
    controller->ShowUpdateNotice();
}
