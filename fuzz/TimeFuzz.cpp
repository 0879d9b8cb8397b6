// The 'time' chunk (loop points, clip and region times): any stored time, then converted to every format
// through the engine's time manager.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "foundation/time/Time.h"
#include "interfaces/ITimeManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)nr::fuzz::PrivateHome();
    static nr::Engine engine;
    nr::Time time;
    if (nr::fuzz::LoadHeld(time, data, size) != nr::kResult_Success)
        return 0;
    auto* times = engine.GetTimeManager();
    (void)times->ToSamples(time);
    (void)times->ToSeconds(time);
    (void)times->ToMBT(time);
    (void)times->ToTicks(time);
    return 0;
}
