// nr-plugin-x-probe: a small host that loads the built plug-in as VST3 and LV2 hosts do and counts the
// connections to an X server that the process attempts (every connect() to an X socket, abstract or not, or to
// TCP port 6000 + n: this program's own definition of connect, which the X libraries bind to, counts them).
//
//   nr-plugin-x-probe vst3 LIBRARY [editor]
//   nr-plugin-x-probe lv2 LIBRARY BUNDLE [editor]
//
// It makes an instance, prepares it and runs 100 blocks of 512 samples. With "editor" (DISPLAY names a running
// server) it then opens the plug-in's editor in a window of its own, serves the plug-in's event loop as the
// format's hosts do (VST3: the frame's run loop; LV2: the UI's idle call), resizes the editor and closes it.
// Last it deletes the instance. It prints what it saw, one fact a line:
//   "X connections without an editor: <n>"   (all attempts until the editor, or until the end without one)
//   "editor: <w>x<h>, <n> colours"            (the plug-in's window inside the host's, and its painted pixels)
//   "resized: <w>x<h>, <n> colours"            (the plug-in's window after the host gave the editor a new size;
//                                               ", not the <w>x<h> asked" follows when it kept another)
//   "closed: <n> windows left"                 (the plug-in's windows left inside the host's after closing)
// and exits 0, or 2-5 when the library, the instance or the editor could not be made.
#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "Lv2HostParts.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status...) would otherwise meet the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

std::atomic<int> xConnects{0};

bool IsXAddress(const sockaddr* address)
{
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_UNIX)
    {
        const auto* path = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
        // An abstract name starts with a zero byte.
        return std::strstr(path[0] == 0 ? path + 1 : path, ".X11-unix/X") != nullptr;
    }
    int port = -1;
    if (address->sa_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    else if (address->sa_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return port >= 6000 && port < 6064;
}

} // namespace

// Exported from the program (see tests/helpers/CMakeLists.txt), so the X libraries a plug-in loads bind to it.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    if (IsXAddress(address))
        ++xConnects;
    return real(fd, address, length);
}

namespace
{

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
using Clock = std::chrono::steady_clock;

/** As desktop hosts do (GTK's, JUCE's), X errors are reported and the process goes on: Xlib's own handler ends
    the process, and JUCE's plug-in client, finding a server without a window manager's atoms, asks for some that
    do not exist there. */
int ReportXError(Display*, XErrorEvent* error)
{
    static std::set<std::pair<int, int>> reported; // each kind once: some requests repeat with every frame
    if (reported.insert({int(error->error_code), int(error->request_code)}).second)
        std::fprintf(stderr, "X error %d (request %d)\n", int(error->error_code), int(error->request_code));
    return 0;
}

/** The host's window that an editor is put into, on a connection of the host's own. */
class HostWindow
{
public:
    bool Open(int width, int height)
    {
        XSetErrorHandler(&ReportXError);
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0, 0,
                                     WhitePixel(display, DefaultScreen(display)));
        XMapWindow(display, window);
        XSync(display, False);
        return true;
    }

    void Resize(int width, int height)
    {
        XResizeWindow(display, window, unsigned(width), unsigned(height));
        XSync(display, False);
    }

    /** The plug-in's windows inside this one. */
    std::vector<Window> Children()
    {
        XSync(display, False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> found;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            found.assign(children, children + count);
            XFree(children);
        }
        return found;
    }

    /** "<what>: <w>x<h>, <n> colours" of the plug-in's first mapped window, and ", not the <w>x<h> asked" when
        the host asked for another size; false when the plug-in shows no window. */
    bool Describe(const char* what, int askedWidth = 0, int askedHeight = 0)
    {
        for (const Window child : Children())
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, child, &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            std::set<unsigned long> colours;
            if (XImage* image = XGetImage(display, child, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                          AllPlanes, ZPixmap))
            {
                for (int y = 0; y < attributes.height; y += 3)
                    for (int x = 0; x < attributes.width; x += 3)
                        colours.insert(XGetPixel(image, x, y));
                XDestroyImage(image);
            }
            std::printf("%s: %dx%d, %zu colours", what, attributes.width, attributes.height, colours.size());
            if (askedWidth > 0 && (attributes.width != askedWidth || attributes.height != askedHeight))
                std::printf(", not the %dx%d asked", askedWidth, askedHeight);
            std::printf("\n");
            return true;
        }
        std::printf("%s: no window of the plug-in is shown\n", what);
        return false;
    }

    ~HostWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    Display* display = nullptr;
    Window window = 0;
};

/** Runs `serve` every few milliseconds for a while, as a host's event loop does. */
void ServeFor(int milliseconds, const std::function<void()>& serve)
{
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end)
        serve();
}

void PrintConnectsWithoutEditor()
{
    std::printf("X connections without an editor: %d\n", xConnects.load());
    std::fflush(stdout);
}

//==============================================================================
// VST3

using namespace Steinberg;

/** The host's frame of an editor, with the run loop a Linux host gives: the plug-in's file descriptors and timers
    served on the host's thread. */
class HostFrame : public IPlugFrame, public Linux::IRunLoop
{
public:
    explicit HostFrame(HostWindow& windowIn) : window(windowIn) {}
    virtual ~HostFrame() = default;

    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
            *object = static_cast<IPlugFrame*>(this);
        else if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid))
            *object = static_cast<Linux::IRunLoop*>(this);
        else
        {
            *object = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // lives on the host's stack, longer than the editor
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        window.Resize(size->getWidth(), size->getHeight());
        return view->onSize(size);
    }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                      [handler](const auto& entry) { return entry.first == handler; }),
                       handlers.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        timers.push_back({handler, std::chrono::milliseconds(milliseconds), Clock::now()});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [handler](const Timer& timer) { return timer.handler == handler; }),
                     timers.end());
        return kResultOk;
    }

    /** One turn of the host's loop: waits up to 5 ms for a registered descriptor, then calls the handlers of the
        ready ones and the timers that are due. A handler may change the registrations, so each is looked up again
        before its call. */
    void Serve()
    {
        std::vector<pollfd> polled;
        for (const auto& entry : handlers)
            polled.push_back({entry.second, POLLIN, 0});
        if (polled.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else if (poll(polled.data(), polled.size(), 5) > 0)
            for (const pollfd& ready : polled)
                if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    for (const auto& entry : std::vector<std::pair<Linux::IEventHandler*, int>>(handlers))
                        if (entry.second == ready.fd &&
                            std::find(handlers.begin(), handlers.end(), entry) != handlers.end())
                            entry.first->onFDIsSet(ready.fd);
        const auto now = Clock::now();
        for (const Timer& timer : std::vector<Timer>(timers))
        {
            const auto found =
                std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == timer.handler; });
            if (found != timers.end() && now >= found->next)
            {
                found->next = now + found->interval;
                timer.handler->onTimer();
            }
        }
    }

private:
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };

    HostWindow& window;
    std::vector<std::pair<Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;
};

template <typename Interface> Interface* Query(FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

/** Opens the controller's editor in the host's window, serves it, resizes and closes it. */
int OpenVst3Editor(IPluginFactory& factory, Vst::IComponent& component)
{
    TUID controllerId{};
    Vst::IEditController* controller = nullptr;
    if (component.getControllerClassId(controllerId) != kResultOk ||
        factory.createInstance(controllerId, Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) !=
            kResultOk ||
        controller == nullptr)
        return 5;
    controller->initialize(nullptr);
    auto* componentPoint = Query<Vst::IConnectionPoint>(&component);
    auto* controllerPoint = Query<Vst::IConnectionPoint>(controller);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }

    int result = 5;
    if (IPlugView* view = controller->createView(Vst::ViewType::kEditor))
    {
        ViewRect size{};
        view->getSize(&size);
        HostWindow window;
        HostFrame frame(window);
        if (window.Open(std::max(size.getWidth(), 100), std::max(size.getHeight(), 100)) &&
            view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) == kResultTrue)
        {
            view->setFrame(&frame);
            if (view->attached(reinterpret_cast<void*>(window.window), kPlatformTypeX11EmbedWindowID) == kResultOk)
            {
                ServeFor(2000, [&] { frame.Serve(); });
                if (window.Describe("editor"))
                    result = 0;
                view->getSize(&size);
                ViewRect larger{0, 0, size.getWidth() + 120, size.getHeight() + 80};
                if (view->canResize() == kResultTrue && view->checkSizeConstraint(&larger) == kResultTrue)
                {
                    window.Resize(larger.getWidth(), larger.getHeight());
                    view->onSize(&larger);
                    ServeFor(1000, [&] { frame.Serve(); });
                    window.Describe("resized", larger.getWidth(), larger.getHeight());
                }
                view->removed();
            }
            view->setFrame(nullptr);
            view->release();
            ServeFor(500, [&] { frame.Serve(); });
            std::printf("closed: %zu windows left\n", window.Children().size());
        }
    }
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        controllerPoint->disconnect(componentPoint);
        componentPoint->disconnect(controllerPoint);
    }
    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
    controller->terminate();
    controller->release();
    return result;
}

int RunVst3(const char* library, bool withEditor)
{
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr)
    {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    if (auto enter = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry")))
        enter(module);
    const auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
    IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
        return 2;
    PClassInfo info{};
    for (int32 i = 0; i < factory->countClasses(); ++i)
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            break;
    Vst::IComponent* component = nullptr;
    if (factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
        component == nullptr)
        return 3;
    component->initialize(nullptr);
    auto* processor = Query<Vst::IAudioProcessor>(component);
    if (processor == nullptr)
        return 3;
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kRate};
    processor->setupProcessing(setup);
    component->setActive(true);
    processor->setProcessing(true);
    std::array<std::vector<float>, 4> channels{};
    for (auto& channel : channels)
        channel.assign(kBlock, 0.0f);
    float* in[] = {channels[0].data(), channels[1].data()};
    float* out[] = {channels[2].data(), channels[3].data()};
    Vst::AudioBusBuffers input{}, output{};
    input.numChannels = output.numChannels = 2;
    input.channelBuffers32 = in;
    output.channelBuffers32 = out;
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = kBlock;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    for (int block = 0; block < 100; ++block)
        processor->process(data);

    int result = 0;
    if (withEditor)
    {
        PrintConnectsWithoutEditor();
        result = OpenVst3Editor(*factory, *component);
    }
    processor->setProcessing(false);
    component->setActive(false);
    processor->release();
    component->terminate();
    component->release();
    factory->release();
    if (auto leave = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit")))
        leave();
    if (!withEditor)
        PrintConnectsWithoutEditor();
    return result;
}

//==============================================================================
// LV2

using UridMap = nr::test::Lv2UridMap;
using Lv2Ports = nr::test::Lv2Ports<kBlock>;

int HostResizesWindow(LV2UI_Feature_Handle handle, int width, int height)
{
    static_cast<HostWindow*>(handle)->Resize(width, height);
    return 0;
}

/** Opens the instance's UI in the host's window, serves it through its idle call, resizes and closes it. */
int OpenLv2Editor(void* module, const char* pluginUri, const char* bundle, LV2_Handle instance, UridMap& map)
{
    const auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(dlsym(module, "lv2ui_descriptor"));
    const LV2UI_Descriptor* ui = entry != nullptr ? entry(0) : nullptr;
    HostWindow window;
    if (ui == nullptr || !window.Open(800, 600))
        return 5;
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
    const auto* resize = static_cast<const LV2UI_Resize*>(ui->extension_data(LV2_UI__resize));
    LV2UI_Resize hostResize{&window, &HostResizesWindow};
    const LV2_Feature access{LV2_INSTANCE_ACCESS_URI, instance};
    const LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(window.window)};
    const LV2_Feature mapFeature{LV2_URID__map, &map.feature};
    const LV2_Feature resizeFeature{LV2_UI__resize, &hostResize};
    const LV2_Feature* const features[] = {&access, &parent, &mapFeature, &resizeFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate(
        ui, pluginUri, bundle, [](LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t, const void*) {},
        nullptr, &widget, features);
    if (handle == nullptr || idle == nullptr)
        return 5;
    const auto serve = [&]
    {
        idle->idle(handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ServeFor(2000, serve);
    const int result = window.Describe("editor") ? 0 : 5;
    const auto children = window.Children();
    XWindowAttributes attributes{};
    if (resize != nullptr && !children.empty() && XGetWindowAttributes(window.display, children[0], &attributes) != 0)
    {
        window.Resize(attributes.width + 120, attributes.height + 80);
        resize->ui_resize(handle, attributes.width + 120, attributes.height + 80);
        ServeFor(1000, serve);
        window.Describe("resized", attributes.width + 120, attributes.height + 80);
    }
    ui->cleanup(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("closed: %zu windows left\n", window.Children().size());
    return result;
}

int RunLv2(const char* library, const char* bundle, bool withEditor)
{
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr)
    {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto entry = reinterpret_cast<const LV2_Descriptor* (*)(std::uint32_t)>(dlsym(module, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry != nullptr ? entry(0) : nullptr;
    if (descriptor == nullptr)
        return 2;
    UridMap map;
    const nr::test::Lv2Features features(map, kBlock);
    const std::string bundlePath = std::string(bundle) + "/";
    LV2_Handle instance = descriptor->instantiate(descriptor, kRate, bundlePath.c_str(), features.List());
    if (instance == nullptr)
        return 3;
    Lv2Ports ports;
    ports.events.atom.type = map.Find(LV2_ATOM__Sequence);
    ports.events.atom.size = sizeof(LV2_Atom_Sequence_Body);
    ports.ConnectTo(*descriptor, instance);
    descriptor->activate(instance);
    for (int block = 0; block < 100; ++block)
    {
        ports.answers.head.atom.size = sizeof(ports.answers.body);
        descriptor->run(instance, kBlock);
    }
    int result = 0;
    if (withEditor)
    {
        PrintConnectsWithoutEditor();
        result = OpenLv2Editor(module, descriptor->URI, bundlePath.c_str(), instance, map);
    }
    descriptor->deactivate(instance);
    descriptor->cleanup(instance);
    if (!withEditor)
        PrintConnectsWithoutEditor();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    int result = 1;
    if (args.size() >= 2 && args[0] == "vst3")
        result = RunVst3(args[1].c_str(), args.size() > 2 && args[2] == "editor");
    else if (args.size() >= 3 && args[0] == "lv2")
        result = RunLv2(args[1].c_str(), args[2].c_str(), args.size() > 3 && args[3] == "editor");
    else
        std::fprintf(stderr, "usage: nr-plugin-x-probe vst3 LIBRARY [editor] | lv2 LIBRARY BUNDLE [editor]\n");
    std::fflush(stdout);
    return result;
}
