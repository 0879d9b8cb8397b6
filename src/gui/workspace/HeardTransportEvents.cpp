#include "gui/workspace/HeardTransportEvents.h"

void HeardTransportEvents::Note(int kind, const nr::Time& time, bool takeBegun)
{
    if (kind < 0 || kind >= kKinds)
        return;
    const std::uint64_t sequence = counter.fetch_add(1) + 1;
    const Entry noted{time.float64(), time.GetFormat(), sequence, takeBegun};
    // Two threads noting the same kind at once: the later event stays, whichever stores last.
    (void)latest[kind].Update([&](const Entry& kept) { return kept.sequence < sequence ? noted : kept; });
}

void HeardTransportEvents::Take(const std::function<void(int, const nr::Time&, bool)>& handle)
{
    // A handler may move the transport itself (a stopped recording pauses it): the events that brings are
    // taken after the ones being handled, by this call, so that none overtakes an older one.
    if (taking)
        return;
    taking = true;
    // Bounded: handlers that kept moving the transport leave the rest to the next call.
    for (int round = 0; round < kKinds * 2; ++round)
    {
        struct Pending
        {
            int kind;
            Entry entry;
        };
        Pending pending[kKinds];
        int count = 0;
        for (int kind = 0; kind < kKinds; ++kind)
        {
            const Entry entry = latest[kind].Load();
            if (entry.sequence <= taken[kind])
                continue;
            taken[kind] = entry.sequence;
            // Insertion by sequence: the kinds are handled in the order their latest events happened.
            int at = count++;
            for (; at > 0 && pending[at - 1].entry.sequence > entry.sequence; --at)
                pending[at] = pending[at - 1];
            pending[at] = Pending{kind, entry};
        }
        if (count == 0)
            break;
        for (int i = 0; i < count; ++i)
            handle(pending[i].kind,
                   nr::Time::FromValue(pending[i].entry.value, nr::TimeFormat(pending[i].entry.format)),
                   pending[i].entry.takeBegun);
    }
    taking = false;
}
