// The one record of the older plug-in format's state files that JUCE's VST3 wrapper needs to read and write a
// state the way that format's hosts stored it (JUCE_VST3_CAN_REPLACE_VST2): a bank chunk whose data is opaque.
// That format's own SDK is not available here; this is the record's documented layout, big-endian on disk as
// the wrapper writes it. The wrapper includes this file inside a namespace of its own.
#pragma once

/** A bank of programs, or (fxMagic "FBCh") one opaque chunk of the plug-in's state. */
struct fxBank
{
    int chunkMagic; // "CcnK"
    int byteSize;   // the size of what follows these two fields
    int fxMagic;    // "FxBk" for a bank of programs, "FBCh" for an opaque chunk
    int version;    // 1 or 2
    int fxID;       // the plug-in's unique id
    int fxVersion;  // the plug-in's version
    int numPrograms;
    int currentProgram; // version 2
    char future[124];   // zero
    union
    {
        struct
        {
            int size;      // the chunk's size in bytes
            char chunk[8]; // the chunk starts here (offset 160)
        } data;
    } content;
};
