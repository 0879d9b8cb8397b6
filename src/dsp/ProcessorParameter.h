#pragma once

#include "dsp/TemplatedProcessorParameter.h"
#include "foundation/persist/VLXPersistStream.h"

namespace nr
{

/** A continuous parameter: values are clamped to min..max; 0..1 maps linearly onto min..max. */
class ProcessorParameterDouble : public TemplatedProcessorParameter<double>
{
public:
    ProcessorParameterDouble(const ParameterID& id, const ParameterInfo& info);

    void SetNormalizedValue(double p, bool notify) override;
    double GetNormalizedValue() const override;
    void SetValue(double value, bool notify) override;
    double GetValue() const override;

    std::uint32_t GetChunkID() const override { return MakeChunkID("pdbl"); }
};

/** A whole-number parameter: values round to the nearest integer (halves to even) and are clamped. */
class ProcessorParameterInt : public TemplatedProcessorParameter<int>
{
public:
    ProcessorParameterInt(const ParameterID& id, const ParameterInfo& info);

    void SetNormalizedValue(double p, bool notify) override;
    double GetNormalizedValue() const override;
    void SetValue(double value, bool notify) override;
    double GetValue() const override;
    /** v is clamped to min..max (compared as doubles), truncated toward zero and published. */
    void SetIntValue(int v, bool notify);

    std::uint32_t GetChunkID() const override { return MakeChunkID("pint"); }
};

/** An on/off parameter: a value above 0.5 is true. */
class ProcessorParameterBool : public TemplatedProcessorParameter<bool>
{
public:
    ProcessorParameterBool(const ParameterID& id, const ParameterInfo& info);

    void SetNormalizedValue(double p, bool notify) override;
    double GetNormalizedValue() const override;
    void SetValue(double value, bool notify) override;
    double GetValue() const override;

    std::uint32_t GetChunkID() const override { return MakeChunkID("pbln"); }
};

} // namespace nr
