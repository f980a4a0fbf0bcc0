// Decoding tables of the R5900, one per opcode field, in encoding order.
#include "r5900_decoder.h"

#include <array>

namespace xlat {
namespace {

// Indexed by the numeric value of Op, so the order must match the enum exactly, and an operation
// added there needs its name at the same position here. Too few entries still compile and leave
// empty names at the end. Some names occur twice, as "vadd" does for VADDbc and VADD, because
// mnemonic() appends the broadcast lane later.
constexpr std::array<std::string_view, static_cast<std::size_t>(Op::Count)> kOpNames = {
    "(invalid)", "j", "jal", "beq", "bne", "blez", "bgtz", "addi", "addiu", "slti", "sltiu", "andi", "ori",
    "xori", "lui", "beql", "bnel", "blezl", "bgtzl", "daddi", "daddiu", "ldl", "ldr", "lq", "sq", "lb", "lh",
    "lwl", "lw", "lbu", "lhu", "lwr", "lwu", "sb", "sh", "swl", "sw", "sdl", "sdr", "swr", "cache", "lwc1",
    "pref", "lqc2", "ld", "swc1", "sqc2", "sd", "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr",
    "movz", "movn", "syscall", "break", "sync", "sync.p", "mfhi", "mthi", "mflo", "mtlo", "dsllv", "dsrlv",
    "dsrav", "mult", "multu", "div", "divu", "add", "addu", "sub", "subu", "and", "or", "xor", "nor", "mfsa",
    "mtsa", "slt", "sltu", "dadd", "daddu", "dsub", "dsubu", "tge", "tgeu", "tlt", "tltu", "teq", "tne",
    "dsll", "dsrl", "dsra", "dsll32", "dsrl32", "dsra32", "bltz", "bgez", "bltzl", "bgezl", "tgei", "tgeiu",
    "tlti", "tltiu", "teqi", "tnei", "bltzal", "bgezal", "bltzall", "bgezall", "mtsab", "mtsah", "madd",
    "maddu", "plzcw", "mfhi1", "mthi1", "mflo1", "mtlo1", "mult1", "multu1", "div1", "divu1", "madd1",
    "maddu1", "pmfhl.lw", "pmfhl.uw", "pmfhl.slw", "pmfhl.lh", "pmfhl.sh", "pmthl.lw", "psllh", "psrlh",
    "psrah", "psllw", "psrlw", "psraw", "paddw", "psubw", "pcgtw", "pmaxw", "paddh", "psubh", "pcgth",
    "pmaxh", "paddb", "psubb", "pcgtb", "paddsw", "psubsw", "pextlw", "ppacw", "paddsh", "psubsh", "pextlh",
    "ppach", "paddsb", "psubsb", "pextlb", "ppacb", "pext5", "ppac5", "pabsw", "pceqw", "pminw", "padsbh",
    "pabsh", "pceqh", "pminh", "pceqb", "padduw", "psubuw", "pextuw", "padduh", "psubuh", "pextuh", "paddub",
    "psubub", "pextub", "qfsrv", "pmaddw", "psllvw", "psrlvw", "pmsubw", "pmfhi", "pmflo", "pinth", "pmultw",
    "pdivw", "pcpyld", "pmaddh", "phmadh", "pand", "pxor", "pmsubh", "phmsbh", "pexeh", "prevh", "pmulth",
    "pdivbw", "pexew", "prot3w", "pmadduw", "psravw", "pmthi", "pmtlo", "pinteh", "pmultuw", "pdivuw",
    "pcpyud", "por", "pnor", "pexch", "pcpyh", "pexcw", "mfc0", "mtc0", "mfbpc", "mfiab", "mfiabm", "mfdab",
    "mfdabm", "mfdvb", "mfdvbm", "mtbpc", "mtiab", "mtiabm", "mtdab", "mtdabm", "mtdvb", "mtdvbm", "mfps",
    "mfpc", "mtps", "mtpc", "bc0f", "bc0t", "bc0fl", "bc0tl", "tlbr", "tlbwi", "tlbwr", "tlbp", "eret", "ei",
    "di", "mfc1", "cfc1", "mtc1", "ctc1", "bc1f", "bc1t", "bc1fl", "bc1tl", "add.s", "sub.s", "mul.s",
    "div.s", "sqrt.s", "abs.s", "mov.s", "neg.s", "rsqrt.s", "adda.s", "suba.s", "mula.s", "madd.s",
    "msub.s", "madda.s", "msuba.s", "trunc.w.s", "max.s", "min.s", "c.f.s", "c.eq.s", "c.lt.s", "c.le.s",
    "cvt.s.w", "qmfc2", "cfc2", "qmtc2", "ctc2", "bc2f", "bc2t", "bc2fl", "bc2tl", "vadd", "vsub", "vmadd",
    "vmsub", "vmax", "vmini", "vmul", "vmulq", "vmaxi", "vmuli", "vminii", "vaddq", "vmaddq", "vaddi",
    "vmaddi", "vsubq", "vmsubq", "vsubi", "vmsubi", "vadd", "vmadd", "vmul", "vmax", "vsub", "vmsub",
    "vopmsub", "vmini", "viadd", "visub", "viaddi", "viand", "vior", "vcallms", "vcallmsr", "vadda", "vsuba",
    "vmadda", "vmsuba", "vitof0", "vitof4", "vitof12", "vitof15", "vftoi0", "vftoi4", "vftoi12", "vftoi15",
    "vmula", "vmulaq", "vabs", "vmulai", "vclipw", "vaddaq", "vmaddaq", "vaddai", "vmaddai", "vsubaq",
    "vmsubaq", "vsubai", "vmsubai", "vadda", "vmadda", "vmula", "vsuba", "vmsuba", "vopmula", "vnop",
    "vmove", "vmr32", "vlqi", "vsqi", "vlqd", "vsqd", "vdiv", "vsqrt", "vrsqrt", "vwaitq", "vmtir", "vmfir",
    "vilwr", "viswr", "vrnext", "vrget", "vrinit", "vrxor",
};

// The enumerator spellings, which are also the names of the semantic helpers.
constexpr std::array<std::string_view, static_cast<std::size_t>(Op::Count)> kOpIdentifiers = {
    "Invalid", "J", "JAL", "BEQ", "BNE", "BLEZ", "BGTZ", "ADDI", "ADDIU", "SLTI", "SLTIU", "ANDI", "ORI",
    "XORI", "LUI", "BEQL", "BNEL", "BLEZL", "BGTZL", "DADDI", "DADDIU", "LDL", "LDR", "LQ", "SQ", "LB", "LH",
    "LWL", "LW", "LBU", "LHU", "LWR", "LWU", "SB", "SH", "SWL", "SW", "SDL", "SDR", "SWR", "CACHE", "LWC1",
    "PREF", "LQC2", "LD", "SWC1", "SQC2", "SD", "SLL", "SRL", "SRA", "SLLV", "SRLV", "SRAV", "JR", "JALR",
    "MOVZ", "MOVN", "SYSCALL", "BREAK", "SYNC", "SYNC_P", "MFHI", "MTHI", "MFLO", "MTLO", "DSLLV", "DSRLV",
    "DSRAV", "MULT", "MULTU", "DIV", "DIVU", "ADD", "ADDU", "SUB", "SUBU", "AND", "OR", "XOR", "NOR", "MFSA",
    "MTSA", "SLT", "SLTU", "DADD", "DADDU", "DSUB", "DSUBU", "TGE", "TGEU", "TLT", "TLTU", "TEQ", "TNE",
    "DSLL", "DSRL", "DSRA", "DSLL32", "DSRL32", "DSRA32", "BLTZ", "BGEZ", "BLTZL", "BGEZL", "TGEI", "TGEIU",
    "TLTI", "TLTIU", "TEQI", "TNEI", "BLTZAL", "BGEZAL", "BLTZALL", "BGEZALL", "MTSAB", "MTSAH", "MADD",
    "MADDU", "PLZCW", "MFHI1", "MTHI1", "MFLO1", "MTLO1", "MULT1", "MULTU1", "DIV1", "DIVU1", "MADD1",
    "MADDU1", "PMFHL_LW", "PMFHL_UW", "PMFHL_SLW", "PMFHL_LH", "PMFHL_SH", "PMTHL_LW", "PSLLH", "PSRLH",
    "PSRAH", "PSLLW", "PSRLW", "PSRAW", "PADDW", "PSUBW", "PCGTW", "PMAXW", "PADDH", "PSUBH", "PCGTH",
    "PMAXH", "PADDB", "PSUBB", "PCGTB", "PADDSW", "PSUBSW", "PEXTLW", "PPACW", "PADDSH", "PSUBSH", "PEXTLH",
    "PPACH", "PADDSB", "PSUBSB", "PEXTLB", "PPACB", "PEXT5", "PPAC5", "PABSW", "PCEQW", "PMINW", "PADSBH",
    "PABSH", "PCEQH", "PMINH", "PCEQB", "PADDUW", "PSUBUW", "PEXTUW", "PADDUH", "PSUBUH", "PEXTUH", "PADDUB",
    "PSUBUB", "PEXTUB", "QFSRV", "PMADDW", "PSLLVW", "PSRLVW", "PMSUBW", "PMFHI", "PMFLO", "PINTH", "PMULTW",
    "PDIVW", "PCPYLD", "PMADDH", "PHMADH", "PAND", "PXOR", "PMSUBH", "PHMSBH", "PEXEH", "PREVH", "PMULTH",
    "PDIVBW", "PEXEW", "PROT3W", "PMADDUW", "PSRAVW", "PMTHI", "PMTLO", "PINTEH", "PMULTUW", "PDIVUW",
    "PCPYUD", "POR", "PNOR", "PEXCH", "PCPYH", "PEXCW", "MFC0", "MTC0", "MFBPC", "MFIAB", "MFIABM", "MFDAB",
    "MFDABM", "MFDVB", "MFDVBM", "MTBPC", "MTIAB", "MTIABM", "MTDAB", "MTDABM", "MTDVB", "MTDVBM", "MFPS",
    "MFPC", "MTPS", "MTPC", "BC0F", "BC0T", "BC0FL", "BC0TL", "TLBR", "TLBWI", "TLBWR", "TLBP", "ERET", "EI",
    "DI", "MFC1", "CFC1", "MTC1", "CTC1", "BC1F", "BC1T", "BC1FL", "BC1TL", "ADD_S", "SUB_S", "MUL_S",
    "DIV_S", "SQRT_S", "ABS_S", "MOV_S", "NEG_S", "RSQRT_S", "ADDA_S", "SUBA_S", "MULA_S", "MADD_S",
    "MSUB_S", "MADDA_S", "MSUBA_S", "TRUNC_W_S", "MAX_S", "MIN_S", "C_F_S", "C_EQ_S", "C_LT_S", "C_LE_S",
    "CVT_S_W", "QMFC2", "CFC2", "QMTC2", "CTC2", "BC2F", "BC2T", "BC2FL", "BC2TL", "VADDbc", "VSUBbc",
    "VMADDbc", "VMSUBbc", "VMAXbc", "VMINIbc", "VMULbc", "VMULq", "VMAXi", "VMULi", "VMINIi", "VADDq",
    "VMADDq", "VADDi", "VMADDi", "VSUBq", "VMSUBq", "VSUBi", "VMSUBi", "VADD", "VMADD", "VMUL", "VMAX",
    "VSUB", "VMSUB", "VOPMSUB", "VMINI", "VIADD", "VISUB", "VIADDI", "VIAND", "VIOR", "VCALLMS", "VCALLMSR",
    "VADDAbc", "VSUBAbc", "VMADDAbc", "VMSUBAbc", "VITOF0", "VITOF4", "VITOF12", "VITOF15", "VFTOI0",
    "VFTOI4", "VFTOI12", "VFTOI15", "VMULAbc", "VMULAq", "VABS", "VMULAi", "VCLIPw", "VADDAq", "VMADDAq",
    "VADDAi", "VMADDAi", "VSUBAq", "VMSUBAq", "VSUBAi", "VMSUBAi", "VADDA", "VMADDA", "VMULA", "VSUBA",
    "VMSUBA", "VOPMULA", "VNOP", "VMOVE", "VMR32", "VLQI", "VSQI", "VLQD", "VSQD", "VDIV", "VSQRT", "VRSQRT",
    "VWAITQ", "VMTIR", "VMFIR", "VILWR", "VISWR", "VRNEXT", "VRGET", "VRINIT", "VRXOR",
};

using enum Op;
// Marks an empty table slot. In kPrimary it also fills the slots that decode() never looks up
// because it sends those opcodes to further tables: 0x00, 0x01, 0x10, 0x11, 0x12 and 0x1C.
constexpr Op X = Invalid;

// Primary opcode, bits 31..26 (SPECIAL, REGIMM, COP0-2 and MMI are decoded further).
constexpr std::array<Op, 64> kPrimary = {
    X,     X,     J,     JAL,   BEQ,   BNE,   BLEZ,  BGTZ,    // 0x00
    ADDI,  ADDIU, SLTI,  SLTIU, ANDI,  ORI,   XORI,  LUI,     // 0x08
    X,     X,     X,     X,     BEQL,  BNEL,  BLEZL, BGTZL,   // 0x10
    DADDI, DADDIU, LDL,  LDR,   X,     X,     LQ,    SQ,      // 0x18
    LB,    LH,    LWL,   LW,    LBU,   LHU,   LWR,   LWU,     // 0x20
    SB,    SH,    SWL,   SW,    SDL,   SDR,   SWR,   CACHE,   // 0x28
    X,     LWC1,  X,     PREF,  X,     X,     LQC2,  LD,      // 0x30
    X,     SWC1,  X,     X,     X,     X,     SQC2,  SD,      // 0x38
};

// SPECIAL function field (SYNC's stype is decoded separately).
constexpr std::array<Op, 64> kSpecial = {
    SLL,   X,     SRL,   SRA,   SLLV,  X,     SRLV,  SRAV,    // 0x00
    JR,    JALR,  MOVZ,  MOVN,  SYSCALL, BREAK, X,   SYNC,    // 0x08
    MFHI,  MTHI,  MFLO,  MTLO,  DSLLV, X,     DSRLV, DSRAV,   // 0x10
    MULT,  MULTU, DIV,   DIVU,  X,     X,     X,     X,       // 0x18
    ADD,   ADDU,  SUB,   SUBU,  AND,   OR,    XOR,   NOR,     // 0x20
    MFSA,  MTSA,  SLT,   SLTU,  DADD,  DADDU, DSUB,  DSUBU,   // 0x28
    TGE,   TGEU,  TLT,   TLTU,  TEQ,   X,     TNE,   X,       // 0x30
    DSLL,  X,     DSRL,  DSRA,  DSLL32, X,    DSRL32, DSRA32, // 0x38
};

// REGIMM rt field.
constexpr std::array<Op, 32> kRegimm = {
    BLTZ,   BGEZ,   BLTZL,   BGEZL,   X,     X, X,    X,      // 0x00
    TGEI,   TGEIU,  TLTI,    TLTIU,   TEQI,  X, TNEI, X,      // 0x08
    BLTZAL, BGEZAL, BLTZALL, BGEZALL, X,     X, X,    X,      // 0x10
    MTSAB,  MTSAH,  X,       X,       X,     X, X,    X,      // 0x18
};

// MMI function field; 0x08/0x09/0x28/0x29 select MMI0..MMI3 and 0x30/0x31 PMFHL/PMTHL.
constexpr std::array<Op, 64> kMmi = {
    MADD,  MADDU, X,     X,     PLZCW, X,     X,     X,       // 0x00
    X,     X,     X,     X,     X,     X,     X,     X,       // 0x08
    MFHI1, MTHI1, MFLO1, MTLO1, X,     X,     X,     X,       // 0x10
    MULT1, MULTU1, DIV1, DIVU1, X,     X,     X,     X,       // 0x18
    MADD1, MADDU1, X,    X,     X,     X,     X,     X,       // 0x20
    X,     X,     X,     X,     X,     X,     X,     X,       // 0x28
    X,     X,     X,     X,     PSLLH, X,     PSRLH, PSRAH,   // 0x30
    X,     X,     X,     X,     PSLLW, X,     PSRLW, PSRAW,   // 0x38
};

// MMI0..MMI3, indexed by bits 10..6.
constexpr std::array<Op, 32> kMmi0 = {
    PADDW,  PSUBW,  PCGTW,  PMAXW, PADDH,  PSUBH,  PCGTH,  PMAXH,
    PADDB,  PSUBB,  PCGTB,  X,     X,      X,      X,      X,
    PADDSW, PSUBSW, PEXTLW, PPACW, PADDSH, PSUBSH, PEXTLH, PPACH,
    PADDSB, PSUBSB, PEXTLB, PPACB, X,      X,      PEXT5,  PPAC5,
};
// Selected by function 0x28. Bits 10..6 are the index, so a value of 0x1B there gives QFSRV.
constexpr std::array<Op, 32> kMmi1 = {
    X,      PABSW,  PCEQW,  PMINW, PADSBH, PABSH,  PCEQH,  PMINH,
    X,      X,      PCEQB,  X,     X,      X,      X,      X,
    PADDUW, PSUBUW, PEXTUW, X,     PADDUH, PSUBUH, PEXTUH, X,
    PADDUB, PSUBUB, PEXTUB, QFSRV, X,      X,      X,      X,
};
// Selected by function 0x09: the numbering of the sub-tables does not follow the order of their
// function codes.
constexpr std::array<Op, 32> kMmi2 = {
    PMADDW, X,      PSLLVW, PSRLVW, PMSUBW, X,      X,      X,
    PMFHI,  PMFLO,  PINTH,  X,      PMULTW, PDIVW,  PCPYLD, X,
    PMADDH, PHMADH, PAND,   PXOR,   PMSUBH, PHMSBH, X,      X,
    X,      X,      PEXEH,  PREVH,  PMULTH, PDIVBW, PEXEW,  PROT3W,
};
// Selected by function 0x29. Index 0x12 is POR here and PAND in kMmi2, so exchanging the two
// tables would still yield valid but wrong operations.
constexpr std::array<Op, 32> kMmi3 = {
    PMADDUW, X,     X,      PSRAVW, X,      X,      X,      X,
    PMTHI,   PMTLO, PINTEH, X,      PMULTUW, PDIVUW, PCPYUD, X,
    X,       X,     POR,    PNOR,   X,      X,      X,      X,
    X,       X,     PEXCH,  PCPYH,  X,      X,      PEXCW,  X,
};

// COP1 single-precision function field.
constexpr std::array<Op, 64> kCop1S = {
    ADD_S,  SUB_S,  MUL_S,  DIV_S,  SQRT_S, ABS_S, MOV_S,  NEG_S,    // 0x00
    X,      X,      X,      X,      X,      X,     X,      X,        // 0x08
    X,      X,      X,      X,      X,      X,     RSQRT_S, X,       // 0x10
    ADDA_S, SUBA_S, MULA_S, X,      MADD_S, MSUB_S, MADDA_S, MSUBA_S, // 0x18
    X,      X,      X,      X,      TRUNC_W_S, X,  X,      X,        // 0x20
    MAX_S,  MIN_S,  X,      X,      X,      X,     X,      X,        // 0x28
    C_F_S,  X,      C_EQ_S, X,      C_LT_S, X,     C_LE_S, X,        // 0x30
    X,      X,      X,      X,      X,      X,     X,      X,        // 0x38
};

// VU0 macro instructions with a function field below 0x3C.
constexpr std::array<Op, 60> kVuSpecial1 = {
    VADDbc, VADDbc, VADDbc, VADDbc, VSUBbc, VSUBbc, VSUBbc, VSUBbc,        // 0x00
    VMADDbc, VMADDbc, VMADDbc, VMADDbc, VMSUBbc, VMSUBbc, VMSUBbc, VMSUBbc, // 0x08
    VMAXbc, VMAXbc, VMAXbc, VMAXbc, VMINIbc, VMINIbc, VMINIbc, VMINIbc,    // 0x10
    VMULbc, VMULbc, VMULbc, VMULbc, VMULq,  VMAXi,  VMULi,  VMINIi,        // 0x18
    VADDq,  VMADDq, VADDi,  VMADDi, VSUBq,  VMSUBq, VSUBi,  VMSUBi,        // 0x20
    VADD,   VMADD,  VMUL,   VMAX,   VSUB,   VMSUB,  VOPMSUB, VMINI,        // 0x28
    VIADD,  VISUB,  VIADDI, X,      VIAND,  VIOR,   X,      X,             // 0x30
    VCALLMS, VCALLMSR, X,   X,                                             // 0x38
};

// VU0 macro instructions with function 0x3C..0x3F, indexed by
// (bits 10..6 << 2) | (function & 3).
constexpr std::array<Op, 128> kVuSpecial2 = [] {
    // Value initialization sets every slot to zero, which is Invalid only because that is the
    // first enumerator. The list below covers indexes 0x00 to 0x43, and the rest up to 0x7F stay
    // Invalid.
    std::array<Op, 128> t{};
    constexpr Op head[] = {
        VADDAbc, VADDAbc, VADDAbc, VADDAbc, VSUBAbc, VSUBAbc, VSUBAbc, VSUBAbc,         // 0x00
        VMADDAbc, VMADDAbc, VMADDAbc, VMADDAbc, VMSUBAbc, VMSUBAbc, VMSUBAbc, VMSUBAbc, // 0x08
        VITOF0, VITOF4, VITOF12, VITOF15, VFTOI0, VFTOI4, VFTOI12, VFTOI15,             // 0x10
        VMULAbc, VMULAbc, VMULAbc, VMULAbc, VMULAq, VABS, VMULAi, VCLIPw,               // 0x18
        VADDAq, VMADDAq, VADDAi, VMADDAi, VSUBAq, VMSUBAq, VSUBAi, VMSUBAi,             // 0x20
        VADDA,  VMADDA, VMULA,  X,      VSUBA,  VMSUBA, VOPMULA, VNOP,                  // 0x28
        VMOVE,  VMR32,  X,      X,      VLQI,   VSQI,   VLQD,   VSQD,                   // 0x30
        VDIV,   VSQRT,  VRSQRT, VWAITQ, VMTIR,  VMFIR,  VILWR,  VISWR,                  // 0x38
        VRNEXT, VRGET,  VRINIT, VRXOR,                                                  // 0x40
    };
    // Copying by position makes each entry's place in the list its encoding, so gaps inside the
    // list need an explicit X.
    for (std::size_t i = 0; i < std::size(head); ++i) {
        t[i] = head[i];
    }
    return t;
}();

// The rs field selects the group: moves from or to a COP0 register, branches on the COP0
// condition, or the TLB and interrupt operations. Bits that a form leaves unused are checked here,
// since reservedBits() has no entry for these operations.
Op decodeCop0(std::uint32_t word, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd) {
    const std::uint32_t low = word & 0x7FF;
    switch (rs) {
    case 0x00:
    case 0x04: {
        // Both directions share one layout, so each test below picks between a "from" and a "to"
        // operation with this flag.
        const bool to = rs == 0x04;
        if (rd == 24) {
            // Debug registers: the selector is in the low bits.
            static constexpr Op kFrom[8] = {MFBPC, X, MFIAB, MFIABM, MFDAB, MFDABM, MFDVB, MFDVBM};
            static constexpr Op kTo[8] = {MTBPC, X, MTIAB, MTIABM, MTDAB, MTDABM, MTDVB, MTDVBM};
            // Only values 0 to 7 may index the tables, and 1 is an empty slot. With rs 0, a low
            // field of 2 gives MFIAB; 8 or more is rejected before the lookup.
            return (low & ~7u) == 0 ? (to ? kTo[low] : kFrom[low]) : X;
        }
        if (rd == 25) {
            // Performance counter: low bit 0 selects the control register.
            if ((low & ~0x3Fu) != 0) {
                return X;
            }
            if ((low & 1) == 0) {
                // Of the even values only 0 is valid; 2, for example, decodes to Invalid.
                return (low == 0) ? (to ? MTPS : MFPS) : X;
            }
            // The odd values 1 and 3 both give the same operation, so telling the two counters
            // apart needs the instruction word. A value of 5 is rejected.
            return (low == 1 || low == 3) ? (to ? MTPC : MFPC) : X;
        }
        // For the other registers the eleven bits below rd must all be zero.
        return low == 0 ? (to ? MTC0 : MFC0) : X;
    }
    case 0x08: {
        static constexpr Op kBc0[4] = {BC0F, BC0T, BC0FL, BC0TL};
        // The low bit of rt chooses false or true and the next bit the likely form: rt 2 is BC0FL.
        // Larger values would run past the table.
        return rt < 4 ? kBc0[rt] : X;
    }
    case 0x10:
        // The mask covers bits 24..6, everything between the bit that marks this group and the
        // function field. A single stray bit there makes the word Invalid.
        if (((word >> 6) & 0x7FFFF) != 0) {
            return X;
        }
        switch (word & 0x3F) {
        case 0x01: return TLBR;
        case 0x02: return TLBWI;
        case 0x06: return TLBWR;
        case 0x08: return TLBP;
        case 0x18: return ERET;
        case 0x38: return EI;
        case 0x39: return DI;
        default: return X;
        }
    default:
        return X;
    }
}

// The rs field is the format: register moves, condition branches, single precision (0x10) or word
// (0x14). For the two arithmetic formats only the function is looked at here; unused operand
// fields are rejected afterwards through reservedBits().
Op decodeCop1(std::uint32_t word, std::uint32_t rs, std::uint32_t rt) {
    switch (rs) {
    case 0x00: return (word & 0x7FF) == 0 ? MFC1 : X;
    case 0x02: return (word & 0x7FF) == 0 ? CFC1 : X;
    case 0x04: return (word & 0x7FF) == 0 ? MTC1 : X;
    case 0x06: return (word & 0x7FF) == 0 ? CTC1 : X;
    case 0x08: {
        static constexpr Op kBc1[4] = {BC1F, BC1T, BC1FL, BC1TL};
        return rt < 4 ? kBc1[rt] : X;
    }
    case 0x10: return kCop1S[word & 0x3F];
    // The word format has one operation, the conversion to single. The same function code in the
    // single format is an empty slot of kCop1S.
    case 0x14: return (word & 0x3F) == 0x20 ? CVT_S_W : X;
    default: return X;
    }
}

// Separates VU0 macro instructions from the transfers and branches that share this primary opcode.
Op decodeCop2(std::uint32_t word, std::uint32_t rs, std::uint32_t rt) {
    // With bit 25 set, the four bits below it are no longer a selector but usually the destination
    // mask, so this test must come before the switch on rs.
    if ((word & (1u << 25)) != 0) {
        const std::uint32_t funct = word & 0x3F;
        // The first table has 60 entries, and this bound keeps the index inside it. The broadcast
        // operations fill four neighbouring slots each, because the low two function bits hold the
        // lane that bc() reads later.
        if (funct < 0x3C) {
            return kVuSpecial1[funct];
        }
        // Function 0x3D with 0x0E in bits 10..6 gives (0x0E << 2) | 1 = 0x39, which is VSQRT. The
        // index cannot exceed 0x7F, the last slot.
        return kVuSpecial2[(((word >> 6) & 0x1F) << 2) | (funct & 3)];
    }
    switch (rs) {
    // The mask 0x7FE leaves bit 0 free in all four transfers: it is the interlock flag, which
    // mnemonic() shows as ".i". Bits 10..1 must be zero.
    case 0x01: return (word & 0x7FE) == 0 ? QMFC2 : X;
    case 0x02: return (word & 0x7FE) == 0 ? CFC2 : X;
    case 0x05: return (word & 0x7FE) == 0 ? QMTC2 : X;
    case 0x06: return (word & 0x7FE) == 0 ? CTC2 : X;
    case 0x08: {
        static constexpr Op kBc2[4] = {BC2F, BC2T, BC2FL, BC2TL};
        return rt < 4 ? kBc2[rt] : X;
    }
    default: return X;
    }
}

// The function field either names an operation directly or selects one of the four sub-tables, in
// which case bits 10..6 choose the operation.
Op decodeMmi(std::uint32_t word) {
    const std::uint32_t funct = word & 0x3F;
    const std::uint32_t sub = (word >> 6) & 0x1F;
    switch (funct) {
    case 0x08: return kMmi0[sub];
    case 0x28: return kMmi1[sub];
    case 0x09: return kMmi2[sub];
    case 0x29: return kMmi3[sub];
    case 0x30: {
        static constexpr Op kFmt[8] = {PMFHL_LW, PMFHL_UW, PMFHL_SLW, PMFHL_LH, PMFHL_SH, X, X, X};
        // Bits 10..6 can reach 31 while the table has 8 slots, so the range is tested before the
        // lookup.
        return sub < 8 ? kFmt[sub] : X;
    }
    case 0x31: return sub == 0 ? PMTHL_LW : X;
    // Bits 10..6 are not examined on this path. They are the shift amount for forms such as PSLLW,
    // and for forms such as MADD reservedBits() requires them to be zero.
    default: return kMmi[funct];
    }
}

// Tells whether a VU0 operation uses bits 24..21 as a lane mask, which mnemonic() prints as a
// suffix. The exceptions are listed, and the rest follow from the enum range VADDbc to VRXOR, so
// an operation inserted in that range counts as having a mask unless it is added to the list.
bool isVuWithDest(Op op) {
    switch (op) {
    case VIADD: case VISUB: case VIADDI: case VIAND: case VIOR: case VCALLMS: case VCALLMSR:
    case VNOP: case VDIV: case VSQRT: case VRSQRT: case VWAITQ: case VMTIR: case VRINIT: case VRXOR:
        return false;
    default:
        return op >= VADDbc && op <= VRXOR;
    }
}

// Bits an operation's encoding requires to be zero; a word with any of them
// set is no instruction (binutils shows it as data, and so does the decoder).
std::uint32_t reservedBits(Op op) {
    // Masks for the register fields: rs is bits 25..21, rt 20..16, rd 15..11 and sa 10..6.
    constexpr std::uint32_t kRs = 0x03E0'0000, kRt = 0x001F'0000, kRd = 0x0000'F800, kSa = 0x0000'07C0;
    // Bits 24..21 only. Bit 25 is set in every VU0 macro instruction, so using kRs in its place
    // would reject all of them.
    constexpr std::uint32_t kDest = 0x01E0'0000;
    switch (op) {
    case SLL: case SRL: case SRA: case DSLL: case DSRL: case DSRA: case DSLL32: case DSRL32: case DSRA32:
    case LUI:
        // These shifts take their amount from sa and their operand from rt, which leaves rs
        // unused. LUI likewise has no source register.
        return kRs;
    case SLLV: case SRLV: case SRAV: case DSLLV: case DSRLV: case DSRAV: case MOVZ: case MOVN: case ADD:
    case ADDU: case SUB: case SUBU: case AND: case OR: case XOR: case NOR: case SLT: case SLTU: case DADD:
    case DADDU: case DSUB: case DSUBU: case MULT: case MULTU: case MADD: case MADDU: case MULT1: case MULTU1:
    case MADD1: case MADDU1:
        // MULT and MADD appear here without kRd because on the R5900 they also write their low
        // result to rd; gprWrites() reports that register.
        return kSa;
    // JR reads only rs. JALR below keeps rd open because that field names the register that
    // receives the return address.
    case JR: return kRt | kRd | kSa;
    case JALR: return kRt | kSa;
    case MFHI: case MFLO: case MFSA: case MFHI1: case MFLO1: return kRs | kRt | kSa;
    case MTHI: case MTLO: case MTSA: case MTHI1: case MTLO1: return kRt | kRd | kSa;
    // Unlike the multiplications, the divisions deliver their results only in HI and LO, so rd
    // must be zero too.
    case DIV: case DIVU: case DIV1: case DIVU1: return kRd | kSa;
    case BLEZ: case BGTZ: case BLEZL: case BGTZL: return kRt;
    case PLZCW: return kRt | kSa;
    case PABSW: case PABSH: case PEXT5: case PPAC5: case PEXEH: case PREVH: case PEXEW: case PROT3W: case PEXCH:
    case PCPYH: case PEXCW: case PSLLH: case PSRLH: case PSRAH: case PSLLW: case PSRLW: case PSRAW:
        // For operations from the MMI sub-tables sa was already the table index, so it needs no
        // check here. For the halfword and word shifts it is the shift amount.
        return kRs;
    case PMFHI: case PMFLO: case PMFHL_LW: case PMFHL_UW: case PMFHL_SLW: case PMFHL_LH: case PMFHL_SH:
        // Here sa is the sub-table index or, for PMFHL, the format, so only the two source fields
        // can be stray.
        return kRs | kRt;
    case PMTHI: case PMTLO: case PMTHL_LW: return kRt | kRd;
    case PDIVW: case PDIVUW: case PDIVBW: return kRd;
    // VU0: the Q and I forms take no ft; the integer forms no destination.
    case VADDq: case VMADDq: case VSUBq: case VMSUBq: case VMULq: case VADDi: case VMADDi: case VSUBi: case VMSUBi:
    case VMULi: case VMAXi: case VMINIi: case VADDAq: case VMADDAq: case VSUBAq: case VMSUBAq: case VMULAq:
    case VADDAi: case VMADDAi: case VSUBAi: case VMSUBAi: case VMULAi:
        return kRt;
    // The integer forms have bits 24..21 free, so a word with a lane mask there is not one of
    // them.
    case VIADD: case VISUB: case VIAND: case VIOR: case VIADDI: case VCALLMS: return kDest;
    case VCALLMSR: return kDest | kRt | kSa;
    case VSQRT: return kRd;
    case VRGET: case VRNEXT: return kRd;
    case VMTIR: case VRINIT: case VRXOR: return 0x0180'0000;  // no ftf
    case VNOP: case VWAITQ: return kDest | kRt | kRd;
    // COP1: one-operand forms take no ft, compares and accumulator forms no fd.
    // (SQRT.S is left alone: the R5900 reads its operand from ft.)
    case ABS_S: case MOV_S: case NEG_S: case CVT_S_W: case TRUNC_W_S: return kRt;
    case C_F_S: case C_EQ_S: case C_LT_S: case C_LE_S: case ADDA_S: case SUBA_S: case MULA_S: case MADDA_S:
    case MSUBA_S:
        return kSa;
    // Nothing further is required. Invalid also arrives here and passes through decode()
    // unchanged.
    default: return 0;
    }
}

}  // namespace

// The argument must be below Op::Count, since the array index is not checked. The same holds for
// opIdentifier().
std::string_view opName(Op op) { return kOpNames[static_cast<std::size_t>(op)]; }
std::string_view opIdentifier(Op op) { return kOpIdentifiers[static_cast<std::size_t>(op)]; }

// Works in two stages: tables and the coprocessor helpers propose an operation, then the checks at
// the end may withdraw it. An unrecognized word is not an error but returns with op Invalid and
// its address, word and register fields filled in, so a caller has to test op.
Instruction decode(std::uint32_t word, std::uint32_t address) {
    Instruction in;
    in.address = address;
    in.word = word;
    // The fields are extracted whatever the format, so for J or an immediate form some of them
    // hold parts of the constant. Each is masked to 0..31, which keeps table lookups and register
    // shifts in range.
    in.rs = static_cast<std::uint8_t>((word >> 21) & 31);
    in.rt = static_cast<std::uint8_t>((word >> 16) & 31);
    in.rd = static_cast<std::uint8_t>((word >> 11) & 31);
    in.sa = static_cast<std::uint8_t>((word >> 6) & 31);
    const std::uint32_t primary = word >> 26;
    switch (primary) {
    case 0x00:
        in.op = kSpecial[word & 0x3F];
        if (in.op == SYNC) {
            // Apart from the stype in bits 10..6, the word must be exactly 0x0F. Thus 0x0000040F
            // has stype 0x10 and becomes SYNC_P, 0x0000000F stays SYNC, and any other stype is
            // also taken as SYNC.
            in.op = (word & ~0x7C0u) != 0x0F ? X : ((word >> 6) & 31) == 0x10 ? SYNC_P : SYNC;
        }
        break;
    case 0x01: in.op = kRegimm[in.rt]; break;
    case 0x10: in.op = decodeCop0(word, in.rs, in.rt, in.rd); break;
    case 0x11: in.op = decodeCop1(word, in.rs, in.rt); break;
    case 0x12: in.op = decodeCop2(word, in.rs, in.rt); break;
    case 0x1C: in.op = decodeMmi(word); break;
    default: in.op = kPrimary[primary]; break;
    }
    // This has to follow the switch because the reserved fields depend on the operation found. For
    // example, ADDU with a nonzero sa is turned into Invalid here, although its function code is
    // in the table.
    if ((word & reservedBits(in.op)) != 0) {
        in.op = X;
    }
    // VILWR and VISWR name one lane.
    if ((in.op == VILWR || in.op == VISWR) && (in.dest() == 0 || (in.dest() & (in.dest() - 1)) != 0)) {
        in.op = X;
    }
    // VOPMULA and VOPMSUB exist only with the xyz destination.
    if ((in.op == VOPMULA || in.op == VOPMSUB) && in.dest() != 0xE) {
        in.op = X;
    }
    return in;
}

// Classifies by operation alone, so a branch that alwaysTaken() accepts still counts as Branch.
// hasDelaySlot() builds on this result: a jump or branch missing here would lose its delay slot.
// SYSCALL, BREAK and ERET give None and so have none. Likely branches are kept apart because they
// execute the delay slot only when taken.
Flow Instruction::flow() const {
    switch (op) {
    case BEQ: case BNE: case BLEZ: case BGTZ: case BLTZ: case BGEZ: case BLTZAL: case BGEZAL:
    case BC0F: case BC0T: case BC1F: case BC1T: case BC2F: case BC2T:
        return Flow::Branch;
    case BEQL: case BNEL: case BLEZL: case BGTZL: case BLTZL: case BGEZL: case BLTZALL: case BGEZALL:
    case BC0FL: case BC0TL: case BC1FL: case BC1TL: case BC2FL: case BC2TL:
        return Flow::BranchLikely;
    case J: return Flow::Jump;
    case JAL: return Flow::Call;
    case JR: return Flow::JumpReg;
    case JALR: return Flow::CallReg;
    default: return Flow::None;
    }
}

// The general registers an instruction can change (bit n for rn).
std::uint32_t gprWrites(const Instruction& in) {
    using enum Op;
    // The shifts rely on decode() limiting the fields to 0..31. Register 0 is not filtered out: a
    // nop decodes as SLL with rd 0 and reports bit 0, although r0 never changes.
    const std::uint32_t rd = 1u << in.rd, rt = 1u << in.rt, ra = 1u << 31;
    switch (in.op) {
    case ADDU: case SUBU: case DADDU: case DSUBU: case AND: case OR: case XOR: case NOR: case SLT: case SLTU:
    case MOVZ: case MOVN: case ADD: case SUB: case DADD: case DSUB: case SLL: case SRL: case SRA: case DSLL:
    case DSRL: case DSRA: case DSLL32: case DSRL32: case DSRA32: case SLLV: case SRLV: case SRAV: case DSLLV:
    case DSRLV: case DSRAV: case MFHI: case MFLO: case MFSA: case MULT: case MULTU: case JALR:
        // JALR belongs with the rd group because its link register is encoded; it is r31 only if
        // rd says so.
        return rd;
    case ADDI: case ADDIU: case DADDI: case DADDIU: case SLTI: case SLTIU: case ANDI: case ORI: case XORI:
    case LUI: case LB: case LBU: case LH: case LHU: case LW: case LWU: case LD: case LQ: case LWL: case LWR:
    case LDL: case LDR: case MFC1: case CFC1: case MFC0: case QMFC2: case CFC2:
        return rt;
    case JAL: case BLTZAL: case BGEZAL: case BLTZALL: case BGEZALL:
        // The linking branches write r31 whether or not they are taken, so the bit is reported
        // without regard to the condition.
        return ra;
    // The MMI table writes rd, except the forms whose result goes to HI/LO or SA.
    case DIV1: case DIVU1: case MTHI1: case MTLO1: case PMTHL_LW: case PDIVW: case PDIVUW: case PDIVBW:
    case PMTHI: case PMTLO:
        return 0;
    default:
        // Relies on the enum order: everything from MADD to PEXCW not listed above is taken to
        // write rd. An operation inserted in that stretch is reported the same way, so one without
        // a general register result needs its own case above.
        return in.op >= MADD && in.op <= PEXCW ? rd : 0;
    }
}

// Looks only at register numbers, not at values. BEQ r4,r4 compares a register with itself, and r0
// is always zero, so "greater or equal" and "less or equal" both hold for it. BLTZ and BGTZ on r0
// can never be taken and are absent.
bool Instruction::alwaysTaken() const {
    return ((op == BEQ || op == BEQL) && rs == rt) ||
           ((op == BGEZ || op == BGEZL || op == BLEZ || op == BLEZL || op == BGEZAL || op == BGEZALL) && rs == 0);
}

// Covers only the conditional forms. JAL and JALR also link but are recognized through flow() as
// Call and CallReg.
bool Instruction::linksRa() const {
    return op == BLTZAL || op == BGEZAL || op == BLTZALL || op == BGEZALL;
}

// Meaningful only for J, JAL and the PC-relative branches; JR and JALR take their target from a
// register, which the word does not contain.
std::uint32_t Instruction::branchTarget() const {
    if (op == J || op == JAL) {
        // The 26-bit index counts words, and the top four address bits come from the delay slot.
        // The word 0x08040010 at 0x00100000 jumps to 0x00100040. A jump at 0x0FFFFFFC already
        // belongs to the next region, because its delay slot is at 0x10000000.
        return ((address + 4) & 0xF000'0000u) | ((word & 0x03FF'FFFFu) << 2);
    }
    // The signed offset counts words from the delay slot. An immediate of 0xFFFF is -1, so a
    // branch at 0x00100010 gives 0x00100014 - 4 and targets itself. The unsigned sum wraps for
    // negative offsets, as intended by the cast.
    return address + 4 + static_cast<std::uint32_t>(simm() * 4);
}

// Starts from opName() and adds the suffixes that depend on operand bits. The special spellings
// below return early, before any suffix is considered.
std::string Instruction::mnemonic() const {
    // binutils names a subtraction from r0 even without aliases.
    if (op == SUBU && rs == 0) {
        return "negu";
    }
    if (op == DSUBU && rs == 0) {
        return "dnegu";
    }
    if (op == ORI && rs == 0) {
        return "dli";  // binutils' name for a constant load on a 64-bit ISA, aliases or not
    }
    if (op == SUB && rs == 0) {
        return "neg";
    }
    if (op == DSUB && rs == 0) {
        return "dneg";
    }
    std::string name(opName(op));
    if (op >= VADDbc && op <= VRXOR) {
        const bool broadcast = op == VADDbc || op == VSUBbc || op == VMADDbc || op == VMSUBbc || op == VMAXbc ||
                               op == VMINIbc || op == VMULbc || op == VADDAbc || op == VSUBAbc ||
                               op == VMADDAbc || op == VMSUBAbc || op == VMULAbc;
        if (broadcast) {
            // The two-bit lane number indexes the letters directly, so it cannot leave the string.
            // VCLIPw and the q and i forms already carry their letter in the name table.
            name += "xyzw"[bc()];
        }
        if (isVuWithDest(op)) {
            name += '.';
            static constexpr char kLanes[] = "xyzw";
            for (int lane = 0; lane < 4; ++lane) {
                // The probe bit moves from 8 (x) down to 1 (w), so the letters come out in xyzw
                // order. VADDbc with bc 3 and mask 0b1110 becomes "vaddw.xyz".
                if ((dest() & (8 >> lane)) != 0) {
                    name += kLanes[lane];
                }
            }
        }
    } else if ((op == QMFC2 || op == CFC2 || op == QMTC2 || op == CTC2) && (word & 1) != 0) {
        name += ".i";
    }
    return name;
}

}  // namespace xlat
