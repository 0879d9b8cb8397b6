#include "app/QuillonApplication.h"

#include "app/InstanceLock.h"
#include "app/OpenGLDriver.h"
#include "app/OpenGLPreparation.h"
#include "app/QuitSignals.h"
#include "app/WindowFrame.h"
#include "app/WindowPlacement.h"
#include "controller/NRController.h"
#include "engine/DeviceManager.h"
#include "foundation/basics/Debug.h"
#include "foundation/settings/AppConfig.h"
#include "gui/look/QuillonLookAndFeel.h"
#include "gui/workspace/MainContentComponent.h"
#include "interfaces/IEngine.h"
#include "interfaces/ITransport.h"

#include <cstdlib>

namespace
{
/** How often the message loop is woken for window events a call waiting for the X server has queued while
    frames are drawn, the focus moved or the pointer moves (at rest it is not woken). */
constexpr int kEventWakeMs = 250;
/** How many wake-up ticks follow a change of the keyboard focus (two seconds). */
constexpr int kWakeTicksAfterFocusChange = 8;

} // namespace

QuillonApplication::MainWindow::MainWindow(const juce::String& name, bool drawWithOpenGL)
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
    nr::Config().GetViewData(stored, storedMode);
    const nr::WindowPlacement placement = nr::PlaceMainWindow(userAreas, mainDisplay, getTitleBarHeight(), stored);
    fitFrameToWorkArea = placement.centred;
    placedAt = placement.bounds.getPosition();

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
    if (drawWithOpenGL)
    {
        openGLContext.setRenderer(&frameWatch);
        openGLContext.attachTo(*getTopLevelComponent());
    }
    // Placed now: from here on the frame is adopted as soon as the window manager has made it.
    placed = true;
    AdoptFrame();
    juce::Desktop::getInstance().addFocusChangeListener(this);
    addMouseListener(this, true);
    Wake();
}

void QuillonApplication::MainWindow::FrameWatch::newOpenGLContextCreated()
{
    PrepareOpenGLRenderer();
}

QuillonApplication::MainWindow::~MainWindow()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    removeMouseListener(this);
    // The OpenGL thread starts the timer: it stops drawing for this window before the timer goes.
    openGLContext.detach();
    stopTimer();
    clearContentComponent();
}

juce::Rectangle<int> QuillonApplication::MainWindow::GetPlacementBounds() const
{
    juce::Rectangle<int> bounds = getBounds();
    if (auto* peer = getPeer())
    {
        int x = 0, y = 0;
        const auto handle = reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle());
        if (FindWindowFrameOrigin(static_cast<unsigned long>(handle), x, y))
            bounds.setPosition(juce::Desktop::getInstance().getDisplays().physicalToLogical(juce::Point<int>(x, y)));
    }
    return bounds;
}

void QuillonApplication::MainWindow::moved()
{
    juce::DocumentWindow::moved();
    // The window manager moves the window when it frames it: the first chance to see the frame.
    AdoptFrame();
}

void QuillonApplication::MainWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    AdoptFrame();
}

void QuillonApplication::MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    AdoptFrame();
}

void QuillonApplication::MainWindow::AdoptFrame()
{
    auto* peer = getPeer();
    if (!placed || frameAdopted || peer == nullptr)
        return;
    const auto handle = static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    if (!PublishWindowFrameExtents(handle))
        return; // not framed yet
    frameAdopted = true;

    WindowFrameGeometry geometry;
    if (!GetWindowFrame(handle, geometry))
        return;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (!fitFrameToWorkArea)
    {
        // Put back where it was left: the frame's corner inside its X border where it was when the window was
        // stored. A window manager may place a new window by the frame's outer corner instead.
        const auto corner = displays.physicalToLogical(geometry.frame.reduced(geometry.border).getPosition());
        if (corner != placedAt)
        {
            const auto content = displays.physicalToLogical(geometry.content);
            nr::dbg_message("QuillonApplication::MainWindow::AdoptFrame -- frame placed at " +
                            corner.toString().toStdString() + ", moved back to where it was left, " +
                            placedAt.toString().toStdString());
            (void)MoveFramedWindow(handle, displays.logicalToPhysical(content + (placedAt - corner)));
        }
        return;
    }
    // The default size leaves room for a title bar of the framework's own height; the window manager's frame may
    // be taller, and it is known only now.
    const auto placedSize = getLocalBounds();
    if (FitFrameToWorkArea(handle))
        unfittedSize = placedSize;
}

bool QuillonApplication::MainWindow::FitFrameToWorkArea(unsigned long handle)
{
    WindowFrameGeometry geometry;
    if (!GetWindowFrame(handle, geometry))
        return false;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto content = displays.physicalToLogical(geometry.content);
    const auto frame = displays.physicalToLogical(geometry.frame);
    const auto* display = displays.getDisplayForRect(content);
    if (display == nullptr)
        return false;
    const auto fitted = nr::FitFrameInside(display->userArea, content, frame);
    if (fitted == content)
        return false;
    nr::dbg_message("QuillonApplication::MainWindow::FitFrameToWorkArea -- window " + content.toString().toStdString() +
                    " in a frame " + frame.toString().toStdString() + " fitted into the work area " +
                    display->userArea.toString().toStdString() + " as " + fitted.toString().toStdString());
    return MoveFramedWindow(handle, displays.logicalToPhysical(fitted));
}

void QuillonApplication::MainWindow::FrameDrawn()
{
    frameDrawn.store(true);
    Wake();
}

void QuillonApplication::MainWindow::Wake()
{
    // Started only when resting: a start while running would push the next tick back at every frame.
    if (!waking.exchange(true))
        startTimer(kEventWakeMs);
}

void QuillonApplication::MainWindow::globalFocusChanged(juce::Component* focused)
{
    ticksAfterFocusChange = kWakeTicksAfterFocusChange;
    Wake();
    // A message box is a window of its own and takes the keyboard while it is shown: the application's keys
    // (Ctrl+Q) are listened for there too, so that a box never keeps the user from quitting. The box owns
    // its listener list; adding is a no-op when it already listens.
    if (quitKeys == nullptr || focused == nullptr)
        return;
    if (auto* top = focused->getTopLevelComponent(); top != nullptr && top != this)
        top->addKeyListener(quitKeys);
}

void QuillonApplication::MainWindow::mouseMove(const juce::MouseEvent&)
{
    Wake();
}

void QuillonApplication::MainWindow::mouseEnter(const juce::MouseEvent&)
{
    Wake();
}

void QuillonApplication::MainWindow::mouseExit(const juce::MouseEvent&)
{
    Wake();
}

void QuillonApplication::MainWindow::mouseUp(const juce::MouseEvent&)
{
    Wake();
}

void QuillonApplication::MainWindow::timerCallback()
{
    if (auto* peer = getPeer())
    {
        const auto handle =
            static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
        (void)WakeWindowEvents(handle);
        // A window manager may undo the fit, putting the window back at the size it framed it with (seen under
        // twm, the frame then taller than the screen): a window of that size is fitted again, a few times at most.
        if (!unfittedSize.isEmpty() && refitsLeft > 0 && getLocalBounds() == unfittedSize && FitFrameToWorkArea(handle))
            --refitsLeft;
    }
    if (frameDrawn.exchange(false))
    {
        ticksWithoutFrame = 0;
        return;
    }
    if (ticksAfterFocusChange > 0)
    {
        --ticksAfterFocusChange;
        return;
    }
    if (!waking.load())
        return; // at rest
    // The tick after a frame may have come while that frame still used the connection: one more follows.
    if (++ticksWithoutFrame < 2)
        return;
    ticksWithoutFrame = 0;
    // At rest only while no button is held: a drag that pauses still wants the framework's pointer poll.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;
    // At rest. A text field keeps a listener on every mouse event of the desktop, and for it the framework
    // asks the X server for the pointer's position ten times a second, restarting that poll at every mouse
    // event; the fields only look at mouse-downs, which arrive as events. The poll's timer is a private base
    // of juce::Desktop, reached by a cast that C++ allows for that; the next mouse event starts it again.
    auto* desktopPoll = (juce::Timer*)&juce::Desktop::getInstance(); // NOLINT: the private base
    desktopPoll->stopTimer();
    // The ticks stop before the OpenGL thread may start them again; a frame drawn meanwhile starts them here.
    stopTimer();
    waking.store(false);
    if (frameDrawn.load())
        Wake();
}

// The close button of the window and the window manager's close (WM_DELETE_WINDOW) both arrive here.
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
    // One program per user: a second start for the same data folder ends here, before it touches anything.
    const juce::File lockFile =
        juce::File(nr::Config().GetDataFolder(true)).getChildFile(getApplicationName() + ".lock");
    instanceLock = std::make_unique<InstanceLock>(lockFile);
    const InstanceLock::State lock = instanceLock->Acquire();
    if (lock == InstanceLock::State::HeldElsewhere)
    {
        nr::dbg_message("QuillonApplication::initialise -- Norvane already runs for this user; this start ends");
        instanceLock.reset();
        quit();
        return;
    }
    if (lock == InstanceLock::State::Unavailable)
        nr::dbg_message("ERROR: QuillonApplication::initialise -- cannot lock " +
                        lockFile.getFullPathName().toStdString() + "; starting without the single-instance check");

    quitSignals = std::make_unique<QuitSignals>(
        [this]
        {
            nr::dbg_message("QuillonApplication::initialise -- quit signal received");
            systemRequestedQuit();
        });

    lookAndFeel = std::make_unique<QuillonLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    controller = std::make_unique<nr::NRController>(0, 0, true);
    // The window shows once it can draw: the driver its OpenGL context needs is loaded first. The context keeps
    // the framework's default pixel format; on a display that cannot give it one the window draws without it.
    const juce::OpenGLPixelFormat format;
    const bool openGL =
        LoadOpenGLDriver(format.redBits, format.alphaBits, format.depthBufferBits, format.stencilBufferBits);
    if (!openGL)
        nr::dbg_message("ERROR: QuillonApplication::initialise -- no OpenGL for the display; the window draws "
                        "without it");
    mainWindow = std::make_unique<MainWindow>(getApplicationName(), openGL);
    controller->SetMainComponent(mainWindow->GetMainView());
    // Ctrl+Q: the application's standard quit command, which asks for a quit like every other way out.
    commands.registerAllCommandsForTarget(this);
    mainWindow->addKeyListener(commands.getKeyMappings());
    mainWindow->SetApplicationKeys(commands.getKeyMappings());
    (void)controller->Startup();
}

void QuillonApplication::shutdown()
{
    StorePlacement();
    if (controller != nullptr && controller->IsWorkOverdue())
    {
        // The quit found work that does not end (a read that never returns) and the open idea already saved:
        // what the user keeps is stored now, and the process ends here rather than wait for that work, whose
        // controller cannot be taken down under it.
        nr::dbg_message("QuillonApplication::shutdown -- work still running after its wait limit; the program ends "
                        "without it");
        controller->StoreForProcessEnd();
        std::_Exit(0);
    }
    controller.reset();
    if (nr::Config().IsWriting() || nr::DeviceManager::IsWritingConfig())
    {
        // The last write of the settings or of the audio set-up is held up by the disk past its wait: the process
        // ends without it, as above, rather than wait for it in the destruction of its owner at exit.
        nr::dbg_message("QuillonApplication::shutdown -- the settings are still being written; the program ends "
                        "without them");
        std::_Exit(0);
    }
    if (mainWindow != nullptr)
    {
        mainWindow->SetApplicationKeys(nullptr);
        mainWindow->removeKeyListener(commands.getKeyMappings());
    }
    mainWindow.reset();
    quitSignals.reset();
}

void QuillonApplication::StorePlacement()
{
    // After the controller's own shutdown stored the window's content bounds: the frame's position replaces
    // them, so the window opens where it was. The controller's destructor then saves the settings file.
    if (controller == nullptr || mainWindow == nullptr)
        return;
    MainContentComponent* view = mainWindow->GetMainView();
    const juce::Rectangle<int> placement = mainWindow->GetPlacementBounds();
    nr::dbg_message("QuillonApplication::StorePlacement -- window " + placement.toString().toStdString() +
                    " (content at " + mainWindow->getBounds().toString().toStdString() + ")");
    nr::Config().SetViewData(placement, view != nullptr ? view->GetDisplayMode() : controller->GetDisplayMode());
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
    nr::dbg_message("QuillonApplication::systemRequestedQuit -- quit requested");
    // A message box shown now is answered as dismissed (0, which no box takes as a go-ahead) and closed first:
    // the quit goes on whatever box is shown, once the boxes are gone (their answers and their windows' removal
    // are already queued, so a request posted now runs after them). A box that an answer opens again is
    // dismissed the same way, a bounded number of times.
    if (auto* boxes = juce::ModalComponentManager::getInstanceWithoutCreating();
        boxes != nullptr && boxes->getNumModalComponents() > 0 && boxesDismissedForQuit < kMostBoxDismissalsForQuit)
    {
        ++boxesDismissedForQuit;
        nr::dbg_message("QuillonApplication::systemRequestedQuit -- " + std::to_string(boxes->getNumModalComponents()) +
                        " message box(es) shown; answered as dismissed before the quit");
        boxes->cancelAllModalComponents();
        juce::MessageManager::callAsync(
            []
            {
                if (auto* application = juce::JUCEApplication::getInstance())
                    application->systemRequestedQuit();
            });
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
    nr::AppConfig* config = &nr::Config();
    config->SetViewData(mainWindow != nullptr ? mainWindow->GetPlacementBounds() : controller->GetViewBounds(),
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
