// R5900 instruction decoder: one 32-bit word into its operation and fields.
// The operation names follow the binutils disassembler for the R5900 without
// aliases (`objdump -m mips:5900 -M no-aliases`), so a decoded listing can be
// checked word by word against the cross toolchain. The decoder knows every
// Emotion Engine form; which of them the emitter can translate is the
// emitter's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlat {

enum class Op : std::uint16_t {
    Invalid,
    // Primary opcodes.
    J, JAL, BEQ, BNE, BLEZ, BGTZ, ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI, LUI,
    BEQL, BNEL, BLEZL, BGTZL, DADDI, DADDIU, LDL, LDR, LQ, SQ,
    LB, LH, LWL, LW, LBU, LHU, LWR, LWU, SB, SH, SWL, SW, SDL, SDR, SWR, CACHE,
    LWC1, PREF, LQC2, LD, SWC1, SQC2, SD,
    // SPECIAL.
    SLL, SRL, SRA, SLLV, SRLV, SRAV, JR, JALR, MOVZ, MOVN, SYSCALL, BREAK, SYNC, SYNC_P,
    MFHI, MTHI, MFLO, MTLO, DSLLV, DSRLV, DSRAV, MULT, MULTU, DIV, DIVU,
    ADD, ADDU, SUB, SUBU, AND, OR, XOR, NOR, MFSA, MTSA, SLT, SLTU, DADD, DADDU, DSUB, DSUBU,
    TGE, TGEU, TLT, TLTU, TEQ, TNE, DSLL, DSRL, DSRA, DSLL32, DSRL32, DSRA32,
    // REGIMM.
    BLTZ, BGEZ, BLTZL, BGEZL, TGEI, TGEIU, TLTI, TLTIU, TEQI, TNEI,
    BLTZAL, BGEZAL, BLTZALL, BGEZALL, MTSAB, MTSAH,
    // MMI, its four sub-tables and the HI1/LO1 pipeline.
    MADD, MADDU, PLZCW, MFHI1, MTHI1, MFLO1, MTLO1, MULT1, MULTU1, DIV1, DIVU1, MADD1, MADDU1,
    PMFHL_LW, PMFHL_UW, PMFHL_SLW, PMFHL_LH, PMFHL_SH, PMTHL_LW,
    PSLLH, PSRLH, PSRAH, PSLLW, PSRLW, PSRAW,
    PADDW, PSUBW, PCGTW, PMAXW, PADDH, PSUBH, PCGTH, PMAXH, PADDB, PSUBB, PCGTB,
    PADDSW, PSUBSW, PEXTLW, PPACW, PADDSH, PSUBSH, PEXTLH, PPACH, PADDSB, PSUBSB, PEXTLB, PPACB,
    PEXT5, PPAC5,
    PABSW, PCEQW, PMINW, PADSBH, PABSH, PCEQH, PMINH, PCEQB, PADDUW, PSUBUW, PEXTUW,
    PADDUH, PSUBUH, PEXTUH, PADDUB, PSUBUB, PEXTUB, QFSRV,
    PMADDW, PSLLVW, PSRLVW, PMSUBW, PMFHI, PMFLO, PINTH, PMULTW, PDIVW, PCPYLD, PMADDH, PHMADH,
    PAND, PXOR, PMSUBH, PHMSBH, PEXEH, PREVH, PMULTH, PDIVBW, PEXEW, PROT3W,
    PMADDUW, PSRAVW, PMTHI, PMTLO, PINTEH, PMULTUW, PDIVUW, PCPYUD, POR, PNOR, PEXCH, PCPYH, PEXCW,
    // COP0.
    MFC0, MTC0, MFBPC, MFIAB, MFIABM, MFDAB, MFDABM, MFDVB, MFDVBM,
    MTBPC, MTIAB, MTIABM, MTDAB, MTDABM, MTDVB, MTDVBM, MFPS, MFPC, MTPS, MTPC,
    BC0F, BC0T, BC0FL, BC0TL, TLBR, TLBWI, TLBWR, TLBP, ERET, EI, DI,
    // COP1.
    MFC1, CFC1, MTC1, CTC1, BC1F, BC1T, BC1FL, BC1TL,
    ADD_S, SUB_S, MUL_S, DIV_S, SQRT_S, ABS_S, MOV_S, NEG_S, RSQRT_S, ADDA_S, SUBA_S, MULA_S,
    MADD_S, MSUB_S, MADDA_S, MSUBA_S, TRUNC_W_S, MAX_S, MIN_S, C_F_S, C_EQ_S, C_LT_S, C_LE_S, CVT_S_W,
    // COP2: transfers, branches and VU0 macro mode.
    QMFC2, CFC2, QMTC2, CTC2, BC2F, BC2T, BC2FL, BC2TL,
    VADDbc, VSUBbc, VMADDbc, VMSUBbc, VMAXbc, VMINIbc, VMULbc, VMULq, VMAXi, VMULi, VMINIi,
    VADDq, VMADDq, VADDi, VMADDi, VSUBq, VMSUBq, VSUBi, VMSUBi, VADD, VMADD, VMUL, VMAX, VSUB,
    VMSUB, VOPMSUB, VMINI, VIADD, VISUB, VIADDI, VIAND, VIOR, VCALLMS, VCALLMSR,
    VADDAbc, VSUBAbc, VMADDAbc, VMSUBAbc, VITOF0, VITOF4, VITOF12, VITOF15,
    VFTOI0, VFTOI4, VFTOI12, VFTOI15, VMULAbc, VMULAq, VABS, VMULAi, VCLIPw,
    VADDAq, VMADDAq, VADDAi, VMADDAi, VSUBAq, VMSUBAq, VSUBAi, VMSUBAi, VADDA, VMADDA, VMULA,
    VSUBA, VMSUBA, VOPMULA, VNOP, VMOVE, VMR32, VLQI, VSQI, VLQD, VSQD, VDIV, VSQRT, VRSQRT,
    VWAITQ, VMTIR, VMFIR, VILWR, VISWR, VRNEXT, VRGET, VRINIT, VRXOR,
    Count
};

// The binutils name of an operation (without VU0 suffixes).
std::string_view opName(Op op);
// The enumerator's own spelling, e.g. "ADD_S" or "VADDbc".
std::string_view opIdentifier(Op op);

// How an instruction moves control.
enum class Flow : std::uint8_t {
    None,        // falls through to the next instruction
    Branch,      // conditional PC-relative branch
    BranchLikely,
    Jump,        // J: absolute, unconditional
    Call,        // JAL: absolute, links r31
    JumpReg,     // JR
    CallReg,     // JALR
};

struct Instruction {
    std::uint32_t address = 0;
    std::uint32_t word = 0;
    Op op = Op::Invalid;
    std::uint8_t rs = 0, rt = 0, rd = 0, sa = 0;

    std::uint32_t funct() const { return word & 0x3F; }
    std::uint16_t imm() const { return static_cast<std::uint16_t>(word & 0xFFFF); }
    std::int32_t simm() const { return static_cast<std::int16_t>(word & 0xFFFF); }
    // COP1 and VU0 register fields.
    std::uint8_t ft() const { return rt; }
    std::uint8_t fs() const { return rd; }
    std::uint8_t fd() const { return sa; }
    // VU0 destination mask: bit 3 = x ... bit 0 = w, as encoded.
    std::uint8_t dest() const { return static_cast<std::uint8_t>((word >> 21) & 0xF); }
    // VU0 broadcast field (x=0..w=3), fsf and ftf fields.
    std::uint8_t bc() const { return static_cast<std::uint8_t>(word & 3); }
    std::uint8_t fsf() const { return static_cast<std::uint8_t>((word >> 21) & 3); }
    std::uint8_t ftf() const { return static_cast<std::uint8_t>((word >> 23) & 3); }

    Flow flow() const;
    // True for branches and jumps whose following word is a delay slot.
    bool hasDelaySlot() const { return flow() != Flow::None; }
    // Target of a PC-relative branch or absolute jump.
    std::uint32_t branchTarget() const;
    // True when a branch links r31 (BLTZAL and relatives).
    bool linksRa() const;
    // A PC-relative branch whose condition cannot fail (B, BEQ rX,rX, BGEZ r0, BLEZ r0).
    bool alwaysTaken() const;
    // The binutils mnemonic, with the VU0 destination and interlock suffixes.
    std::string mnemonic() const;
    bool isNop() const { return word == 0; }
};

Instruction decode(std::uint32_t word, std::uint32_t address);

// The general registers an instruction can change (bit n for rn).
std::uint32_t gprWrites(const Instruction& in);

}  // namespace xlat
