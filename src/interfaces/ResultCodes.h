#pragma once

#include "interfaces/NRTypes.h"

namespace nr
{

constexpr Result kResult_Success = 0;
constexpr Result kResult_Error = 1; // general failure, failed stream operation, invalid chunk
constexpr Result kResult_NotImpl = 2;
constexpr Result kResult_Init = 3;  // already initialised, or not initialised
constexpr Result kResult_Param = 4; // null or invalid argument
constexpr Result kResult_Memory = 5;
constexpr Result kResult_Device = 6;
constexpr Result kResult_Interface = 7;
constexpr Result kResult_Selector = 8;
constexpr Result kResult_NotFound = 9;
constexpr Result kResult_State = 10;
constexpr Result kResult_NotReadable = 11;
constexpr Result kResult_NotWriteable = 12;
constexpr Result kResult_OutOfRange = 13;
constexpr Result kResult_Duplicate = 14;
constexpr Result kResult_Configuration = 15;
constexpr Result kResult_SharedLibrary = 16;
constexpr Result kResult_Incomplete = 17;

/** The source file of a file conversion or import is missing or is a folder. */
constexpr Result kResult_SourceFileMissing = 20;
/** Bytes written differ from the sizes reported; also "no further rows" from a database query. */
constexpr Result kResult_SizeMismatch = 21;
constexpr Result kResult_NoMoreRows = 21;
/** An idea is not opened while a save of it is still being written; the user was told. */
constexpr Result kResult_Busy = 22;

} // namespace nr
