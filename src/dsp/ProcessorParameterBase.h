#pragma once

#include "foundation/persist/VLXPersistObject.h"
#include "interfaces/IProcessorParameter.h"

#include <vector>

namespace nr
{

/** Identity, description, listener lists and persistence shared by every parameter type. The concrete
    classes are saved as one chunk each whose payload is the normalised value as one double. */
class ProcessorParameterBase : public IProcessorParameter, public VLXPersistObject
{
public:
    ProcessorParameterBase(const ParameterID& id, const ParameterInfo& info);
    ~ProcessorParameterBase() override = default;

    ParameterInfo GetInfo() const override;
    ParameterID GetID() const override { return id; }

    Result AddUIListener(UIListener* listener) override;
    Result RemoveUIListener(UIListener* listener) override;
    Result AddAudioThreadListener(AudioThreadListener* listener) override;
    Result RemoveAudioThreadListener(AudioThreadListener* listener) override;

    /** Version 0 only (else 2): the normalised value as one double. A value that cannot be read leaves
        the parameter unchanged and the read's code is returned. */
    [[nodiscard]] Result Persist(std::uint16_t version, VLXPersistDDX& ddx) override;

protected:
    /** Message thread. Walks from the last listener to the first, clamping the index to the list so that a
        listener may remove itself from inside its callback. */
    void TellUIListeners(double value);
    /** Audio thread: no allocation (the list only changes while audio does not run through the owner). */
    void TellAudioThreadListeners(double value);

    ParameterID id;
    std::string name;
    double min;
    double max;
    double defaultValue;
    double step;

private:
    std::vector<UIListener*> uiListeners;
    std::vector<AudioThreadListener*> audioThreadListeners;
};

} // namespace nr
