#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace nr::test
{

/** A small LV2 host's URID map: a URI's id is its place in the list, from 1. Any thread may map. */
class Lv2UridMap
{
public:
    LV2_URID_Map feature{this, &Lv2UridMap::Map};

    LV2_URID Find(const char* uri)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find(uris.begin(), uris.end(), uri);
        if (found != uris.end())
            return LV2_URID(found - uris.begin() + 1);
        uris.emplace_back(uri);
        return LV2_URID(uris.size());
    }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Lv2UridMap*>(handle)->Find(uri);
    }

    std::mutex mutex;
    std::vector<std::string> uris;
};

/** What a host connects to the plug-in's nine ports (as its description lists them): two audio inputs, two
    outputs, the event input and output, the latency, free-wheeling and enabled controls; blocks of up to
    kBlock frames. */
template <std::size_t kBlock> struct Lv2Ports
{
    std::array<std::array<float, kBlock>, 4> audio{};
    LV2_Atom_Sequence events{};
    struct alignas(8)
    {
        LV2_Atom_Sequence head;
        std::uint8_t body[8192];
    } answers{};
    float latency = 0.0f;
    float freeWheeling = 0.0f;
    float enabled = 1.0f;

    void ConnectTo(const LV2_Descriptor& descriptor, LV2_Handle instance)
    {
        for (std::uint32_t port = 0; port < 4; ++port)
            descriptor.connect_port(instance, port, audio[port].data());
        descriptor.connect_port(instance, 4, &events);
        descriptor.connect_port(instance, 5, &answers);
        descriptor.connect_port(instance, 6, &latency);
        descriptor.connect_port(instance, 7, &freeWheeling);
        descriptor.connect_port(instance, 8, &enabled);
    }
};

} // namespace nr::test
