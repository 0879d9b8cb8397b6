#!/usr/bin/env bash
# Counts the X server connections a VST3 instance attempts when a host makes, prepares, processes and deletes it
# without an editor: once with DISPLAY unset and once with DISPLAY naming a display where nothing listens. The
# host is a small program built here against the VST3 interfaces JUCE ships; a preloaded shim counts every
# connect() to an X socket (/tmp/.X11-unix/X<n>, abstract or not) or to TCP port 6000+<n>. (Not strace: JUCE's
# assertions of a debug build stop a traced process, which it takes for one under a debugger.)
#
#   x_connection.sh VST3_BUNDLE
#
# Prints one line per case: "<case>: <attempts> X connection attempts, <seconds> s, exit <code>". A manual host
# run, not part of ctest.
set -uo pipefail
bundle="$(cd "${1:?usage: x_connection.sh VST3_BUNDLE}" && pwd)"
binary="$(find "$bundle/Contents" -name '*.so' -print -quit)"
sdk=/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/host.cpp" <<'EOF'
#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace Steinberg;

int main(int argc, char** argv)
{
    void* library = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (library == nullptr)
        return 2;
    if (auto enter = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry")))
        enter(library);
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(library, "GetPluginFactory"));
    IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
        return 2;
    PClassInfo info{};
    for (int32 i = 0; i < factory->countClasses(); ++i)
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            break;
    Vst::IComponent* component = nullptr;
    if (factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk)
        return 3;
    component->initialize(nullptr);
    Vst::IAudioProcessor* processor = nullptr;
    component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    if (processor == nullptr)
        return 3;
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
    processor->setupProcessing(setup);
    component->setActive(true);
    processor->setProcessing(true);

    // 100 blocks of silence through the main stereo buses.
    std::vector<float> left(512), right(512), outLeft(512), outRight(512);
    float* in[] = {left.data(), right.data()};
    float* out[] = {outLeft.data(), outRight.data()};
    Vst::AudioBusBuffers input{}, output{};
    input.numChannels = output.numChannels = 2;
    input.channelBuffers32 = in;
    output.channelBuffers32 = out;
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 512;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    for (int block = 0; block < 100; ++block)
        processor->process(data);

    processor->setProcessing(false);
    component->setActive(false);
    processor->release();
    component->terminate();
    component->release();
    factory->release();
    if (auto leave = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit")))
        leave();
    std::puts("done");
    return 0;
}
EOF
cat >"$work/count.c" <<'EOF2'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    static int (*real)(int, const struct sockaddr*, socklen_t) = NULL;
    if (real == NULL)
        real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    int x = 0;
    if (address != NULL && address->sa_family == AF_UNIX)
    {
        const struct sockaddr_un* unixAddress = (const struct sockaddr_un*)address;
        /* An abstract name starts with a zero byte. */
        const char* path = unixAddress->sun_path[0] == 0 ? unixAddress->sun_path + 1 : unixAddress->sun_path;
        x = strstr(path, ".X11-unix/X") != NULL;
    }
    else if (address != NULL && address->sa_family == AF_INET)
    {
        const int port = ntohs(((const struct sockaddr_in*)address)->sin_port);
        x = port >= 6000 && port < 6064;
    }
    const char* log = getenv("NR_X_CONNECT_LOG");
    if (x && log != NULL)
    {
        FILE* file = fopen(log, "a");
        if (file != NULL)
        {
            fputs("connect\n", file);
            fclose(file);
        }
    }
    return real(fd, address, length);
}
EOF2
gcc -shared -fPIC -o "$work/count.so" "$work/count.c" -ldl || exit 1

flags=()
# ldd's output read whole: under pipefail a grep -q that stops early can leave ldd killed by a broken pipe.
deps="$(ldd "$binary")"
grep -q libasan <<<"$deps" && flags=(-fsanitize=address)
g++ -std=c++17 "${flags[@]}" -I"$sdk" "$work/host.cpp" "$sdk/pluginterfaces/base/funknown.cpp" -o "$work/host" -ldl ||
    exit 1

# A display number no server uses here.
free=90
while [ -e "/tmp/.X11-unix/X$free" ]; do free=$((free + 1)); done

run_case() {
    local name="$1"
    shift
    mkdir -p "$work/home"
    local start end code
    start="$(date +%s.%N)"
    rm -f "$work/connects"
    env "$@" HOME="$work/home" NR_X_CONNECT_LOG="$work/connects" LD_PRELOAD="$work/count.so" \
        ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 timeout 120 "$work/host" "$binary" >/dev/null 2>&1
    code=$?
    end="$(date +%s.%N)"
    local attempts=0
    [ -f "$work/connects" ] && attempts="$(wc -l <"$work/connects")"
    printf '%s: %s X connection attempts, %.1f s, exit %s\n' "$name" "$attempts" "$(echo "$end - $start" | bc)" "$code"
}
run_case "DISPLAY unset" -u DISPLAY
run_case "DISPLAY=:$free (nothing listens)" DISPLAY=":$free"
