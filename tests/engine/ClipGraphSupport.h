#pragma once

#include "ProcessorTestSupport.h"

#include "engine/AudioRecorderSource.h"
#include "engine/Engine.h"
#include "engine/ProcessorGraph.h"
#include "engine/ProcessorSink.h"
#include "engine/clips/AudioClipVector.h"
#include "engine/clips/ClipProcessorSource.h"

#include <gtest/gtest.h>

namespace nr::test
{

/** Fills graph with a clip list played through a clip source into a plain sink, with the recorder beside it (its
    output through a pass-through, as the selected track). The graph owns what it holds; source and recorder
    point into it afterwards. Call inside ASSERT_NO_FATAL_FAILURE. */
inline void BuildClipGraph(Engine& engine, ProcessorGraph& graph, AudioClipVector& list, ClipProcessorSource*& source,
                           AudioRecorderSource*& recorder)
{
    graph.SetEngine(&engine);
    const auto sinkId = graph.GetNextId();
    ASSERT_EQ(graph.AddProcessor(sinkId, new ProcessorSink(&engine)), kResult_Success);
    const auto sourceId = graph.GetNextId();
    source = new ClipProcessorSource(&engine);
    ASSERT_EQ(graph.AddProcessor(sourceId, source), kResult_Success);
    const auto recorderId = graph.GetNextId();
    ASSERT_EQ(graph.CreateAudioRecorderSource(recorderId, &recorder), kResult_Success);
    const auto trackId = graph.GetNextId();
    ASSERT_EQ(graph.AddProcessor(trackId, new MixProcessor(1)), kResult_Success);
    ASSERT_EQ(graph.AddConnection(sourceId, sinkId, 0, 0), kResult_Success);
    ASSERT_EQ(graph.AddConnection(recorderId, trackId, 0, 0), kResult_Success);
    ASSERT_EQ(graph.AddConnection(trackId, sinkId, 0, 0), kResult_Success);
    source->SetClipList(&list);
}

} // namespace nr::test
