// Memory cards on host folders: the console's two card ports (slot 0 only)
// are two host folders, and the guest's card-library calls become host file
// and folder operations inside them. Port 0 is the configured memory-card root
// (PS2Runtime::IoPaths); port 1 lies beside it (or inside it when the root
// ends in a separator). No guest path reaches outside a port's folder.
//
// Calls follow the card library's asynchronous model: a handler does all its
// work at once, answers v0 = 0 ("accepted") and leaves its command number and
// result for sceMcSync. The card server's RPC side reaches the same state
// through queryMemoryCardInfo and changeMemoryCardDirectory. Every entry point
// takes the one card lock; callers already hold the guest execution lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "r5900_context.h"

class PS2Runtime;

namespace ps2_stubs {

// Guest result codes of the card calls.
enum class McResult : std::int32_t {
    Ok = 0,
    Unformatted = -2,  // the port's card is marked unformatted
    NoEntry = -4,      // bad port/slot, no such entry, missing parent, descriptor not open
    Denied = -5,       // wrong kind of entry, host I/O error, guest buffer that does not resolve
    NotEmpty = -6,     // folder not empty
    TooManyOpen = -7,  // open-file table full
};

// Command numbers that sceMcSync reports.
enum class McCommand : std::int32_t {
    None = 0,
    GetInfo = 1,
    Open = 2,
    Close = 3,
    Seek = 4,
    Read = 5,
    Write = 6,
    Flush = 10,
    Mkdir = 11,
    Chdir = 12,
    GetDir = 13,
    SetFileInfo = 14,
    Delete = 15,
    Format = 16,
    Unformat = 17,
    Rename = 19,
};

// Answer of the card information query.
struct MemoryCardInfo {
    std::int32_t cardType = 0;      // 2: a PS2 card
    std::int32_t freeClusters = 0;  // 8,192 on a formatted card
    std::int32_t formatted = 0;
    std::int32_t result = 0;        // 0, -2 or -4
};

// ---- host side ------------------------------------------------------------------

// Host folder of a port (ports below 1 are port 0).
std::filesystem::path getMcRootPath(int port);
// Creates the port's folder with its parents; errors are ignored.
void ensureMcRootExists(int port);

MemoryCardInfo queryMemoryCardInfo(int port, int slot);
// Moves the port's current folder; currentDirOut receives the folder in effect
// afterwards ("/" for a bad port or slot).
std::int32_t changeMemoryCardDirectory(int port, int slot, const std::string& newDir, std::string& currentDirOut);

// The host path a guest path names on a port, resolved as every path call
// resolves it (relative text from the port's current folder, "." and "..",
// the device prefix, the escape guard); nothing for a port outside 0..1 or a
// path that names no entry.
std::optional<std::filesystem::path> resolveMemoryCardPath(int port, const std::string& guestPath);

// Back to the program-start state: no open files (their streams are closed),
// descriptors from 1, last outcome (0, 0), both ports formatted at "/", save-menu
// cursor 0. Creates no folders.
void resetMemoryCardState();

// Case-sensitive match with "*" (any run, also empty) and "?" (one byte).
bool wildcardMatch(const std::string& pattern, const std::string& name);

// ---- guest calls (guest-function signature) --------------------------------------

void sceMcInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcGetInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcSeek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcFlush(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcMkdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcChdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcGetDir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcSetFileInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcDelete(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcFormat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcUnformat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcRename(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcGetSlotMax(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcGetEntSpace(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcChangeThreadPriority(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- the save-menu library (touches no folder) -----------------------------------

// Answer 1.
void mcCheckReadStartConfigFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCheckReadStartSaveFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCheckWriteStartConfigFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCheckWriteStartSaveFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCreateConfigInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCreateFileSelectWindow(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCreateIconInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcCreateSaveFileInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcNewCreateConfigFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcNewCreateIcon(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcNewCreateSaveFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcReadIconData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcReadStartConfigFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcReadStartSaveFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcSelectSaveFileCheck(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcWriteIconData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcWriteStartConfigFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcWriteStartSaveFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Answer 0.
void mcCallMessageTypeSe(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDispFileName(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDispFileNumber(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDisplayFileSelectWindow(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDisplaySelectFileInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDisplaySelectFileInfoMesCount(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDispWindowCurSol(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcDispWindowFoundtion(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mceGetInfoApdx(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mceIntrReadFixAlign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mceStorePwd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetPortSelectDirInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcSetStringSaveFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcSetTyepWriteMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Capacity sizes.
void mcGetConfigCapacitySize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetIconCapacitySize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetIconFileCapacitySize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetSaveFileCapacitySize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetFreeCapacitySize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The file-select cursor, kept within -1..15.
void mcSelectFileInfoInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcSetFileSelectWindowCursolInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcSetFileSelectWindowCursol(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcMoveFileSelectWindowCursor(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void mcGetFileSelectWindowCursol(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// a0 + the length of the guest string at a0 (at most 1,024 bytes).
void mcGetStringEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
