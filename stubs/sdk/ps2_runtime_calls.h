// The names under which a handler can be bound at a guest address. Each entry
// of kSyscallNames is a handler of ps2_syscalls and each entry of kStubNames a
// handler of ps2_stubs, bearing exactly that name; the order is fixed. Five
// names stand in both tables (sceSifSendCmd, sceSifLoadElf,
// sceSifLoadElfPart, sceSifLoadModule, sceSifLoadModuleBuffer): by name they
// always reach the kernel's handler. sceSifLoadElfPart stands twice in
// kStubNames (entries 89 and 389); the first is the one a lookup finds.
//
// A caller's name is matched byte for byte, with one tolerance: a name with
// one leading underscore more or less than a table entry still finds it. The
// canonical name a lookup returns is a view of the table's own text.
//
// The tables, the lookups and the name-to-handler pairing (handler_names.cpp)
// are constant and need no lock. ps2_game_overrides::bindAddressHandler is
// what binds a name at an address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guest_function_table.h"

namespace ps2_runtime_calls {

inline constexpr std::size_t kSyscallNameCount = 117;
inline constexpr std::size_t kStubNameCount = 535;

inline constexpr std::array<std::string_view, kSyscallNameCount> kSyscallNames = {
    // 0-3: cache and machine
    "FlushCache", "iFlushCache", "ResetEE", "SetMemoryMode",
    // 4-26: threads
    "InitThread", "CreateThread", "DeleteThread", "StartThread", "ExitThread", "ExitDeleteThread", "TerminateThread",
    "SuspendThread", "ResumeThread", "GetThreadId", "ReferThreadStatus", "iReferThreadStatus", "SleepThread",
    "WakeupThread", "iWakeupThread", "CancelWakeupThread", "iCancelWakeupThread", "ChangeThreadPriority",
    "iChangeThreadPriority", "RotateThreadReadyQueue", "iRotateThreadReadyQueue", "ReleaseWaitThread",
    "iReleaseWaitThread",
    // 27-35: semaphores
    "CreateSema", "DeleteSema", "SignalSema", "iSignalSema", "WaitSema", "PollSema", "iPollSema", "ReferSemaStatus",
    "iReferSemaStatus",
    // 36-46: event flags
    "CreateEventFlag", "DeleteEventFlag", "SetEventFlag", "iSetEventFlag", "ClearEventFlag", "iClearEventFlag",
    "WaitEventFlag", "PollEventFlag", "iPollEventFlag", "ReferEventFlagStatus", "iReferEventFlagStatus",
    // 47-53: alarms
    "InitAlarm", "SetAlarm", "iSetAlarm", "CancelAlarm", "iCancelAlarm", "ReleaseAlarm", "iReleaseAlarm",
    // 54-67: interrupt and DMA-completion handlers
    "AddIntcHandler", "AddIntcHandler2", "RemoveIntcHandler", "AddDmacHandler", "AddDmacHandler2",
    "RemoveDmacHandler", "EnableIntc", "iEnableIntc", "DisableIntc", "iDisableIntc", "EnableDmac", "iEnableDmac",
    "DisableDmac", "iDisableDmac",
    // 68-80: SIF remote procedure calls
    "SifStopModule", "SifLoadModule", "SifInitRpc", "SifBindRpc", "SifCallRpc", "SifRegisterRpc", "SifCheckStatRpc",
    "SifSetRpcQueue", "SifRemoveRpcQueue", "SifRemoveRpc", "sceSifCallRpc", "sceSifSendCmd", "sceRpcGetPacket",
    // 81-90: files
    "fioOpen", "fioClose", "fioRead", "fioWrite", "fioLseek", "fioMkdir", "fioChdir", "fioRmdir", "fioGetstat",
    "fioRemove",
    // 91-104: GS, system calls and system information
    "SetGsCrt", "GsSetCrt", "GsGetIMR", "iGsGetIMR", "GsPutIMR", "iGsPutIMR", "SetVSyncFlag", "SetSyscall",
    "GsSetVideoMode", "GetOsdConfigParam", "SetOsdConfigParam", "EnableCache", "DisableCache", "GetRomName",
    // 105-109: executables and modules
    "SifLoadElfPart", "sceSifLoadElf", "sceSifLoadElfPart", "sceSifLoadModule", "sceSifLoadModuleBuffer",
    // 110-116: start-up and system services
    "SetupThread", "EndOfHeap", "GetMemorySize", "Deci2Call", "QueryBootMode", "GetThreadTLS", "RegisterExitHandler",
};

inline constexpr std::array<std::string_view, kStubNameCount> kStubNames = {
    // 0-7: C library
    "ret0", "ret1", "reta0", "calloc_r", "free_r", "malloc_r", "malloc_trim_r", "mbtowc_r",
    // 8: formatted output and host file streams
    "printf_r",
    // 9: C library
    "abs",
    // 10-14: float math
    "__ieee754_rem_pio2f", "__kernel_cosf", "__kernel_sinf", "atan", "atan2",
    // 15: C library
    "calloc",
    // 16: float math
    "ceil",
    // 17: file calls over the kernel file layer
    "close",
    // 18: float math
    "cos",
    // 19: system, RPC, debug-channel and TTY entries
    "exit",
    // 20-21: float math
    "exp", "fabs",
    // 22-23: formatted output and host file streams
    "fclose", "fflush",
    // 24: float math
    "floor",
    // 25-27: formatted output and host file streams
    "fopen", "fprintf", "fread",
    // 28: C library
    "free",
    // 29: formatted output and host file streams
    "fseek",
    // 30: file calls over the kernel file layer
    "fstat",
    // 31-32: formatted output and host file streams
    "ftell", "fwrite",
    // 33: system, RPC, debug-channel and TTY entries
    "getpid",
    // 34-35: float math
    "log", "log10",
    // 36: file calls over the kernel file layer
    "lseek",
    // 37-42: C library
    "malloc", "memchr", "memcmp", "memcpy", "memmove", "memset",
    // 43: file calls over the kernel file layer
    "open",
    // 44: float math
    "pow",
    // 45-46: formatted output and host file streams
    "printf", "puts",
    // 47: C library
    "rand",
    // 48: file calls over the kernel file layer
    "read",
    // 49: C library
    "realloc",
    // 50: float math
    "sin",
    // 51-52: formatted output and host file streams
    "snprintf", "sprintf",
    // 53: float math
    "sqrt",
    // 54: C library
    "srand",
    // 55: file calls over the kernel file layer
    "stat",
    // 56-66: C library
    "strcasecmp", "strcat", "strchr", "strcmp", "strcpy", "strlen", "strncat", "strncmp", "strncpy", "strrchr",
    "strstr",
    // 67: float math
    "tan",
    // 68-69: formatted output and host file streams
    "vfprintf", "vsprintf",
    // 70: file calls over the kernel file layer
    "write",
    // 71: DMA channel library
    "DmaAddr",
    // 72: system, RPC, debug-channel and TTY entries
    "builtin_set_imask",
    // 73-74: IOP services
    "sceCdRI", "sceCdRM",
    // 75-76: system, RPC, debug-channel and TTY entries
    "sceDevVif0Reset", "sceDevVu0Reset",
    // 77-81: file calls over the kernel file layer
    "sceFsDbChk", "sceFsIntrSigSema", "sceFsSemExit", "sceFsSemInit", "sceFsSigSema",
    // 82: system, RPC, debug-channel and TTY entries
    "sceIDC",
    // 83: MPEG and IPU
    "sceMpegFlush",
    // 84-87: system, RPC, debug-channel and TTY entries
    "sceRpcFreePacket", "sceRpcGetFPacket", "sceRpcGetFPacket2", "sceSDC",
    // 88-91: IOP services
    "sceSifCmdIntrHdlr", "sceSifLoadElfPart", "sceSifLoadModule", "sceSifSendCmd",
    // 92: VU0 vector library
    "sceVu0ecossin",
    // 93-174: IOP services
    "mcCallMessageTypeSe", "mcCheckReadStartConfigFile", "mcCheckReadStartSaveFile", "mcCheckWriteStartConfigFile",
    "mcCheckWriteStartSaveFile", "mcCreateConfigInit", "mcCreateFileSelectWindow", "mcCreateIconInit",
    "mcCreateSaveFileInit", "mcDispFileName", "mcDispFileNumber", "mcDispWindowCurSol", "mcDispWindowFoundtion",
    "mcDisplayFileSelectWindow", "mcDisplaySelectFileInfo", "mcDisplaySelectFileInfoMesCount",
    "mcGetConfigCapacitySize", "mcGetFileSelectWindowCursol", "mcGetFreeCapacitySize", "mcGetIconCapacitySize",
    "mcGetIconFileCapacitySize", "mcGetPortSelectDirInfo", "mcGetSaveFileCapacitySize", "mcGetStringEnd",
    "mcMoveFileSelectWindowCursor", "mcNewCreateConfigFile", "mcNewCreateIcon", "mcNewCreateSaveFile",
    "mcReadIconData", "mcReadStartConfigFile", "mcReadStartSaveFile", "mcSelectFileInfoInit",
    "mcSelectSaveFileCheck", "mcSetFileSelectWindowCursol", "mcSetFileSelectWindowCursolInit", "mcSetStringSaveFile",
    "mcSetTyepWriteMode", "mcWriteIconData", "mcWriteStartConfigFile", "mcWriteStartSaveFile", "mceGetInfoApdx",
    "mceIntrReadFixAlign", "mceStorePwd", "sceCdApplyNCmd", "sceCdBreak", "sceCdCallback",
    "sceCdChangeThreadPriority", "sceCdDelayThread", "sceCdDiskReady", "sceCdGetDiskType", "sceCdGetError",
    "sceCdGetReadPos", "sceCdGetToc", "sceCdInit", "sceCdInitEeCB", "sceCdIntToPos", "sceCdMmode",
    "sceCdNcmdDiskReady", "sceCdPause", "sceCdPosToInt", "sceCdRead", "sceCdReadChain", "sceCdReadClock",
    "sceCdReadIOPm", "sceCdSearchFile", "sceCdSeek", "sceCdStInit", "sceCdStPause", "sceCdStRead", "sceCdStResume",
    "sceCdStSeek", "sceCdStSeekF", "sceCdStStart", "sceCdStStat", "sceCdStStop", "sceCdStandby", "sceCdStatus",
    "sceCdStop", "sceCdStream", "sceCdSync", "sceCdSyncS", "sceCdTrayReq",
    // 175: file calls over the kernel file layer
    "sceClose",
    // 176-184: system, RPC, debug-channel and TTY entries
    "sceDeci2Close", "sceDeci2ExLock", "sceDeci2ExRecv", "sceDeci2ExReqSend", "sceDeci2ExSend", "sceDeci2ExUnLock",
    "sceDeci2Open", "sceDeci2Poll", "sceDeci2ReqSend",
    // 185-204: DMA channel library
    "sceDmaCallback", "sceDmaDebug", "sceDmaGetChan", "sceDmaGetEnv", "sceDmaLastSyncTime", "sceDmaPause",
    "sceDmaPutEnv", "sceDmaPutStallAddr", "sceDmaRecv", "sceDmaRecvI", "sceDmaRecvN", "sceDmaReset", "sceDmaRestart",
    "sceDmaSend", "sceDmaSendI", "sceDmaSendM", "sceDmaSendN", "sceDmaSync", "sceDmaSyncN", "sceDmaWatch",
    // 205-206: file calls over the kernel file layer
    "sceFsInit", "sceFsReset",
    // 207-218: GIF and VIF1 packet builders
    "sceGifPkAddGsAD", "sceGifPkAddGsData", "sceGifPkCloseGifTag", "sceGifPkCnt", "sceGifPkEnd", "sceGifPkInit",
    "sceGifPkOpenGifTag", "sceGifPkRef", "sceGifPkRefLoadImage", "sceGifPkReset", "sceGifPkReserve",
    "sceGifPkTerminate",
    // 219-236: GS library
    "sceGsExecLoadImage", "sceGsExecStoreImage", "sceGsGetGParam", "sceGsPutDispEnv", "sceGsPutDrawEnv",
    "sceGsResetGraph", "sceGsResetPath", "sceGsSetDefClear", "sceGsSetDefDBuffDc", "sceGsSetDefDBuff",
    "sceGsSetDefDispEnv", "sceGsSetDefDrawEnv", "sceGsSetDefDrawEnv2", "sceGsSetDefLoadImage",
    "sceGsSetDefStoreImage", "sceGsSwapDBuffDc", "sceGsSwapDBuff", "sceGsSyncPath",
    // 237-238: GS vertical-blank sync
    "sceGsSyncV", "sceGsSyncVCallback",
    // 239: GS library
    "sceGszbufaddr",
    // 240-252: GIF and VIF1 packet builders
    "sceVif1PkAddGsAD", "sceVif1PkAlign", "sceVif1PkCall", "sceVif1PkCloseDirectCode", "sceVif1PkCloseGifTag",
    "sceVif1PkCnt", "sceVif1PkEnd", "sceVif1PkInit", "sceVif1PkOpenDirectCode", "sceVif1PkOpenGifTag",
    "sceVif1PkReset", "sceVif1PkReserve", "sceVif1PkTerminate",
    // 253-262: font library
    "sceeFontInit", "sceeFontLoadFont", "sceeFontPrintfAt", "sceeFontPrintfAt2", "sceeFontGenerateString",
    "sceeFontClose", "sceeFontSetColour", "sceeFontSetMode", "sceeFontSetFont", "sceeFontSetScale",
    // 263: file calls over the kernel file layer
    "sceIoctl",
    // 264-267: MPEG and IPU
    "sceIpuInit", "sceIpuRestartDMA", "sceIpuStopDMA", "sceIpuSync",
    // 268: file calls over the kernel file layer
    "sceLseek",
    // 269-289: IOP services
    "sceMcChangeThreadPriority", "sceMcChdir", "sceMcClose", "sceMcDelete", "sceMcEnd", "sceMcFlush", "sceMcFormat",
    "sceMcGetDir", "sceMcGetEntSpace", "sceMcGetInfo", "sceMcGetSlotMax", "sceMcInit", "sceMcMkdir", "sceMcOpen",
    "sceMcRead", "sceMcRename", "sceMcSeek", "sceMcSetFileInfo", "sceMcSync", "sceMcUnformat", "sceMcWrite",
    // 290-313: MPEG and IPU
    "sceMpegAddBs", "sceMpegAddCallback", "sceMpegAddStrCallback", "sceMpegClearRefBuff", "sceMpegCreate",
    "sceMpegDelete", "sceMpegDemuxPss", "sceMpegDemuxPssRing", "sceMpegDispCenterOffX", "sceMpegDispCenterOffY",
    "sceMpegDispHeight", "sceMpegDispWidth", "sceMpegGetDecodeMode", "sceMpegGetPicture", "sceMpegGetPictureRAW8",
    "sceMpegGetPictureRAW8xy", "sceMpegInit", "sceMpegIsEnd", "sceMpegIsRefBuffEmpty", "sceMpegReset",
    "sceMpegResetDefaultPtsGap", "sceMpegSetDecodeMode", "sceMpegSetDefaultPtsGap", "sceMpegSetImageBuff",
    // 314: file calls over the kernel file layer
    "sceOpen",
    // 315-343: IOP services
    "scePadEnd", "scePadEnterPressMode", "scePadExitPressMode", "scePadGetButtonMask", "scePadGetDmaStr",
    "scePadGetFrameCount", "scePadGetModVersion", "scePadGetPortMax", "scePadGetReqState", "scePadGetSlotMax",
    "scePadGetState", "scePadInfoAct", "scePadInfoComb", "scePadInfoMode", "scePadInfoPressMode", "scePadInit",
    "scePadInit2", "scePadPortClose", "scePadPortOpen", "scePadRead", "scePadReqIntToStr", "scePadSetActAlign",
    "scePadSetActDirect", "scePadSetButtonInfo", "scePadSetMainMode", "scePadSetReqState", "scePadSetVrefParam",
    "scePadSetWarningLevel", "scePadStateIntToStr",
    // 344: printf engine
    "scePrintf",
    // 345: file calls over the kernel file layer
    "sceRead",
    // 346: system, RPC, debug-channel and TTY entries
    "sceResetttyinit",
    // 347-364: IOP services
    "sceSSyn_BreakAtick", "sceSSyn_ClearBreakAtick", "sceSSyn_SendExcMsg", "sceSSyn_SendNrpnMsg",
    "sceSSyn_SendRpnMsg", "sceSSyn_SendShortMsg", "sceSSyn_SetChPriority", "sceSSyn_SetMasterVolume",
    "sceSSyn_SetOutPortVolume", "sceSSyn_SetOutputAssign", "sceSSyn_SetOutputMode", "sceSSyn_SetPortMaxPoly",
    "sceSSyn_SetPortVolume", "sceSSyn_SetTvaEnvMode", "sceSdCallBack", "sceSdRemote", "sceSdRemoteInit",
    "sceSdTransToIOP",
    // 365-366: system, RPC, debug-channel and TTY entries
    "sceSetBrokenLink", "sceSetPtm",
    // 367-487: IOP services
    "sceSifAddCmdHandler", "sceSifAllocIopHeap", "sceSifAllocSysMemory", "sceSifBindRpc", "sceSifCheckStatRpc",
    "sceSifDmaStat", "sceSifExecRequest", "sceSifExitCmd", "sceSifExitRpc", "sceSifFreeIopHeap",
    "sceSifFreeSysMemory", "sceSifGetDataTable", "sceSifGetIopAddr", "sceSifGetNextRequest", "sceSifGetOtherData",
    "sceSifGetReg", "sceSifGetSreg", "sceSifInitCmd", "sceSifInitIopHeap", "sceSifInitRpc", "sceSifIsAliveIop",
    "sceSifLoadElf", "sceSifLoadElfPart", "sceSifLoadFileReset", "sceSifLoadIopHeap", "sceSifLoadModuleBuffer",
    "sceSifRebootIop", "sceSifRegisterRpc", "sceSifRemoveCmdHandler", "sceSifRemoveRpc", "sceSifRemoveRpcQueue",
    "sceSifResetIop", "sceSifRpcLoop", "sceSifSetCmdBuffer", "sceSifSetDChain", "sceSifSetDma", "isceSifSetDChain",
    "isceSifSetDma", "sceSifSetIopAddr", "sceSifSetReg", "sceSifSetRpcQueue", "sceSifSetSreg",
    "sceSifSetSysCmdBuffer", "sceSifStopDma", "sceSifSyncIop", "sceSifWriteBackDCache", "sceSynthSizerLfoTriangle",
    "sceSynthesizerAmpProcI", "sceSynthesizerAmpProcNI", "sceSynthesizerAssignAllNoteOff",
    "sceSynthesizerAssignAllSoundOff", "sceSynthesizerAssignHoldChange", "sceSynthesizerAssignNoteOff",
    "sceSynthesizerAssignNoteOn", "sceSynthesizerCalcEnv", "sceSynthesizerCalcPortamentPitch",
    "sceSynthesizerCalcTvfCoefAll", "sceSynthesizerCalcTvfCoefF0", "sceSynthesizerCent2PhaseInc",
    "sceSynthesizerChangeEffectSend", "sceSynthesizerChangeHsPanpot", "sceSynthesizerChangeNrpnCutOff",
    "sceSynthesizerChangeNrpnLfoDepth", "sceSynthesizerChangeNrpnLfoRate", "sceSynthesizerChangeOutAttrib",
    "sceSynthesizerChangeOutVol", "sceSynthesizerChangePanpot", "sceSynthesizerChangePartBendSens",
    "sceSynthesizerChangePartExpression", "sceSynthesizerChangePartHsExpression",
    "sceSynthesizerChangePartHsPitchBend", "sceSynthesizerChangePartModuration", "sceSynthesizerChangePartPitchBend",
    "sceSynthesizerChangePartVolume", "sceSynthesizerChangePortamento", "sceSynthesizerChangePortamentoTime",
    "sceSynthesizerClearKeyMap", "sceSynthesizerClearSpr", "sceSynthesizerCopyOutput", "sceSynthesizerDmaFromSPR",
    "sceSynthesizerDmaSpr", "sceSynthesizerDmaToSPR", "sceSynthesizerGetPartOutLevel", "sceSynthesizerGetPartial",
    "sceSynthesizerGetSampleParam", "sceSynthesizerHsMessage", "sceSynthesizerLfoNone", "sceSynthesizerLfoProc",
    "sceSynthesizerLfoSawDown", "sceSynthesizerLfoSawUp", "sceSynthesizerLfoSquare", "sceSynthesizerReadNoise",
    "sceSynthesizerReadNoiseAdd", "sceSynthesizerReadSample16", "sceSynthesizerReadSample16Add",
    "sceSynthesizerReadSample8", "sceSynthesizerReadSample8Add", "sceSynthesizerResetPart",
    "sceSynthesizerRestorDma", "sceSynthesizerSelectPatch", "sceSynthesizerSendShortMessage",
    "sceSynthesizerSetMasterVolume", "sceSynthesizerSetRVoice", "sceSynthesizerSetupDma", "sceSynthesizerSetupLfo",
    "sceSynthesizerSetupMidiModuration", "sceSynthesizerSetupMidiPanpot", "sceSynthesizerSetupNewNoise",
    "sceSynthesizerSetupReleaseEnv", "sceSynthesizerSetupTruncateTvaEnv", "sceSynthesizerSetupTruncateTvfPitchEnv",
    "sceSynthesizerSetuptEnv", "sceSynthesizerTonegenerator", "sceSynthesizerTransposeMatrix",
    "sceSynthesizerTvfProcI", "sceSynthesizerTvfProcNI", "sceSynthesizerWaitDmaFromSPR",
    "sceSynthesizerWaitDmaToSPR", "sceSynthsizerGetDrumPatch", "sceSynthsizerGetMeloPatch", "sceSynthsizerLfoNoise",
    // 488-491: system, RPC, debug-channel and TTY entries
    "sceTtyHandler", "sceTtyInit", "sceTtyRead", "sceTtyWrite",
    // 492-533: VU0 vector library
    "sceVpu0Reset", "sceVu0AddVector", "sceVu0ApplyMatrix", "sceVu0CameraMatrix", "sceVu0ClampVector",
    "sceVu0ClipAll", "sceVu0ClipScreen", "sceVu0ClipScreen3", "sceVu0CopyMatrix", "sceVu0CopyVector",
    "sceVu0CopyVectorXYZ", "sceVu0DivVector", "sceVu0DivVectorXYZ", "sceVu0DropShadowMatrix", "sceVu0FTOI0Vector",
    "sceVu0FTOI4Vector", "sceVu0ITOF0Vector", "sceVu0ITOF12Vector", "sceVu0ITOF4Vector", "sceVu0InnerProduct",
    "sceVu0InterVector", "sceVu0InterVectorXYZ", "sceVu0InversMatrix", "sceVu0LightColorMatrix", "sceVu0MulMatrix",
    "sceVu0MulVector", "sceVu0NormalLightMatrix", "sceVu0Normalize", "sceVu0OuterProduct", "sceVu0RotMatrix",
    "sceVu0RotMatrixX", "sceVu0RotMatrixY", "sceVu0RotMatrixZ", "sceVu0RotTransPers", "sceVu0RotTransPersN",
    "sceVu0ScaleVector", "sceVu0ScaleVectorXYZ", "sceVu0SubVector", "sceVu0TransMatrix", "sceVu0TransposeMatrix",
    "sceVu0UnitMatrix", "sceVu0ViewScreenMatrix",
    // 534: file calls over the kernel file layer
    "sceWrite",
};

// A handler has the guest-function signature: it runs in place of the
// translated function at the address it is bound to.
using Handler = GuestFunction;

namespace detail {

// The first entry equal to `name` (the entry itself), or an empty view.
template <std::size_t N>
constexpr std::string_view findExact(std::string_view name, const std::array<std::string_view, N>& table) {
    for (const std::string_view& entry : table) {
        if (entry == name) {
            return entry;
        }
    }
    return {};
}

// The exact entry; else, for a name with a leading "_", the entry without that
// one underscore; else the first entry that is "_" followed by the name.
template <std::size_t N>
constexpr std::string_view resolveNameWithOptionalLeadingUnderscoreAlias(std::string_view name,
                                                                         const std::array<std::string_view, N>& table) {
    if (name.empty()) {
        return {};
    }
    if (const std::string_view exact = findExact(name, table); !exact.empty()) {
        return exact;
    }
    if (name.front() == '_') {
        return findExact(name.substr(1), table);
    }
    for (const std::string_view& entry : table) {
        if (entry.size() == name.size() + 1 && entry.front() == '_' && entry.substr(1) == name) {
            return entry;
        }
    }
    return {};
}

}  // namespace detail

// The canonical kSyscallNames entry for `name`, or an empty view.
constexpr std::string_view resolveSyscallName(std::string_view name) {
    return detail::resolveNameWithOptionalLeadingUnderscoreAlias(name, kSyscallNames);
}

// The canonical kStubNames entry for `name`, or an empty view.
constexpr std::string_view resolveStubName(std::string_view name) {
    return detail::resolveNameWithOptionalLeadingUnderscoreAlias(name, kStubNames);
}

// The ps2_syscalls handler paired with a kSyscallNames entry; null for any
// other text.
Handler syscallHandlerFor(std::string_view canonicalName);
// The ps2_stubs handler paired with a kStubNames entry; null for any other text.
Handler stubHandlerFor(std::string_view canonicalName);

}  // namespace ps2_runtime_calls
