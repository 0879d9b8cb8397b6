#pragma once

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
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

/** The features a host hands an instance as it makes it: the URID map, and blocks bounded by maxBlock frames,
    given as an option. Kept as long as the instance, since it may hold on to them. */
class Lv2Features
{
public:
    Lv2Features(Lv2UridMap& map, std::int32_t maxBlockIn)
        : maxBlock(maxBlockIn), options{{LV2_OPTIONS_INSTANCE, 0, map.Find(LV2_BUF_SIZE__maxBlockLength),
                                         sizeof(maxBlock), map.Find(LV2_ATOM__Int), &maxBlock},
                                        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}},
          mapFeature{LV2_URID__map, &map.feature}, bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr},
          optionsFeature{LV2_OPTIONS__options, options}, list{&mapFeature, &bounded, &optionsFeature, nullptr}
    {
    }
    Lv2Features(const Lv2Features&) = delete;
    Lv2Features& operator=(const Lv2Features&) = delete;

    /** The null-terminated list that instantiate takes. */
    const LV2_Feature* const* List() const { return list; }

private:
    std::int32_t maxBlock;
    LV2_Options_Option options[2];
    LV2_Feature mapFeature, bounded, optionsFeature;
    const LV2_Feature* list[4];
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
