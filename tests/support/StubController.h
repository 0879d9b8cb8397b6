#pragma once

#include "FakeController.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nr::test
{

/** The controller as the engine and the time manager see it: hands out the engine, keeps the input
    echo switch and answers everything else with empty values. */
class StubController : public FakeController
{
public:
    explicit StubController(IEngine* engine) : engine(engine) {}
    IEngine* GetEngine() override { return engine; }
    IDatabaseController* GetIdeaDatabase() override { return nullptr; }
    ICloudSyncController* GetCloudSync() override { return nullptr; }
    void SetModified(bool) override {}
    std::vector<std::string> GetIdeaIconNames() override { return {"icon"}; }
    std::vector<std::uint32_t> GetIdeaColours() override { return {}; }
    std::uint32_t GetTrackColour(int, bool) override { return 0; }
    std::uint32_t GetTrackColourAlt(int) override { return 0; }
    bool GetInputEcho() override { return inputEcho; }
    void SetInputEcho(bool on) override
    {
        inputEcho = on;
        ++inputEchoChanges;
    }
    int GetAudioLatency() override { return 0; }

    IEngine* engine;
    bool inputEcho = false;
    int inputEchoChanges = 0;
};

} // namespace nr::test
