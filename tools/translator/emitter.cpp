// Emission of the translated functions, the declarations, the registry and the
// file split. Instruction effects are calls of the semantic helpers in
// namespace r5900 (generated/support/r5900_ops.h); control flow, delay slots,
// labels, call-outs and preemption checks are written here.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "translator.h"

namespace xlat {
namespace {

std::string hexu(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%Xu", v);
    return buf;
}

std::string label(std::uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "L_%08X", a);
    return buf;
}

std::string num(int v) { return std::to_string(v); }

std::string hex64(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llXull", static_cast<unsigned long long>(v));
    return buf;
}

std::uint64_t signExtend32(std::uint32_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

// Operands of the compact forms: the cached low doubleword of a register, its
// low word, its signed value; r0 reads as the constant 0.
std::string reg64(int n) { return n == 0 ? std::string("std::uint64_t{0}") : "gr->v[" + num(n) + "]"; }
std::string reg32(int n) { return n == 0 ? std::string("0u") : "std::uint32_t(gr->v[" + num(n) + "])"; }
std::string regS64(int n) { return n == 0 ? std::string("std::int64_t{0}") : "std::int64_t(gr->v[" + num(n) + "])"; }
// A 32-bit result, sign-extended into the doubleword; a 64-bit one as it is.
std::string set32(int n, const std::string& value) { return "gr->v[" + num(n) + "] = Ps2SignExt32ToU64(" + value + ");"; }
std::string set64(int n, const std::string& value) { return "gr->v[" + num(n) + "] = " + value + ";"; }

// A PC-relative branch whose condition cannot fail (B, BEQ rX,rX, BGEZ r0).
bool alwaysTaken(const Instruction& in) {
    return ((in.op == Op::BEQ || in.op == Op::BEQL) && in.rs == in.rt) ||
           ((in.op == Op::BGEZ || in.op == Op::BGEZL || in.op == Op::BLEZ || in.op == Op::BLEZL ||
             in.op == Op::BGEZAL || in.op == Op::BGEZALL) &&
            in.rs == 0);
}

bool inSet(std::uint32_t set, int n) { return ((set >> n) & 1u) != 0; }

// The registers that hold the sign extension of their low word after in,
// given those that did before (bit n for rn): a 32-bit result, a value that
// fits in 31 bits, or a bitwise operation of such registers. Anything else
// the instruction writes is not known to; a system call may change any.
std::uint32_t signExtendedAfter(const Instruction& in, std::uint32_t words) {
    using enum Op;
    words |= 1u;  // r0
    bool word = false;
    switch (in.op) {
    case ADDU: case SUBU: case ADDIU: case SLL: case SRL: case SRA: case SLLV: case SRLV: case SRAV: case LUI:
    case ANDI: case SLT: case SLTU: case SLTI: case SLTIU: case LB: case LBU: case LH: case LHU: case LW:
    case MULT: case MULTU:
        word = true;
        break;
    case DADDIU: word = in.rs == 0; break;
    case ORI: case XORI: word = inSet(words, in.rs); break;
    case AND: case OR: case XOR: case NOR: word = inSet(words, in.rs) && inSet(words, in.rt); break;
    case SYSCALL: return 0;
    default: break;
    }
    const std::uint32_t writes = gprWrites(in);
    return ((words & ~writes) | (word ? writes : 0u)) & ~1u;
}

// The same after a link write of the return address ra into rd.
std::uint32_t signExtendedAfterLink(int rd, std::uint32_t ra, std::uint32_t words) {
    const std::uint32_t bit = rd == 0 ? 0u : 1u << rd;
    return (ra & 0x8000'0000u) == 0 ? words | bit : words & ~bit;
}

struct RegisterUse {
    std::uint32_t cached = 0;   // every general register the function's code names
    std::uint32_t written = 0;  // the ones it can change
};


class FunctionEmitter {
public:
    FunctionEmitter(const ElfImage& image, const Program& program, const Function& f)
        : m_image(image), m_program(program), m_f(f) {}

    std::string emit();

private:
    const ElfImage& m_image;
    const Program& m_program;
    const Function& m_f;
    std::ostringstream m_out;
    std::set<std::uint32_t> m_referenced;
    int m_lambda = 0;
    bool m_usesDispatch = false;
    bool m_usesLabelTest = false;
    bool m_usesLeave = false;  // some path returns through the shared flush at the end
    bool m_countsBackEdges = false;  // a loop back-edge: the cache keeps the thread's count
    // Each loop head (the target of a back-edge) and the last address of the
    // loop's code (the furthest back-edge's delay slot).
    std::map<std::uint32_t, std::uint32_t> m_loopLast;
    // Entering at a label from outside its loops: the outermost loop head to
    // go to first, and at each head on the way, the next stop for each label.
    std::map<std::uint32_t, std::uint32_t> m_firstStop;
    std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> m_hops;
    int m_depth = 0;
    // Per word of the range: the registers known to hold the sign extension
    // of their low word when control reaches it (every path there agrees);
    // and the same at the point being emitted.
    std::vector<std::uint32_t> m_wordsAt;
    std::uint32_t m_words = 0;
    // Addresses control can reach other than from the instruction before
    // (branch and jump targets, entries, the start), and the registers set by
    // a 32-bit operation since the last of them (bit n for rn).
    std::set<std::uint32_t> m_joins;
    std::uint32_t m_word32 = 0;

    // One line of the function body, indented by its block depth.
    void line(const std::string& s) {
        if (!s.empty() && s.front() == '}') {
            --m_depth;
        }
        m_out << std::string(4 * static_cast<std::size_t>(m_depth + 1), ' ') << s << '\n';
        if (!s.empty() && s.back() == '{') {
            ++m_depth;
        }
    }
    void labelMark(std::uint32_t a) { m_out << "@@" << label(a) << "@@\n"; }
    std::string gotoLabel(std::uint32_t a) {
        m_referenced.insert(a);
        return "goto " + label(a) + ";";
    }
    // Makes the context current and returns, through the one copy of the
    // flush at the function's end.
    std::string leave() {
        m_usesLeave = true;
        return "goto leave;";
    }
    Instruction instructionAt(std::uint32_t a) const {
        return m_f.contains(a) ? m_f.at(a) : decode(m_image.word(a).value_or(0), a);
    }
    // Whether execution can continue at a in this function's emitted code.
    bool continuesAt(std::uint32_t a) const { return m_f.isEmitted(a) || m_f.slotLabels.count(a) != 0; }

    std::string effect(const Instruction& in);
    std::string effectText(const Instruction& in);
    void findSignExtendedWords();
    bool compactEffect(const Instruction& in, std::string& out);
    std::string vectorEffect(const Instruction& in);
    std::string vu0Effect(const Instruction& in);
    std::string condition(const Instruction& in);
    void emitSlot(const Instruction& branch);
    void emitTransfer(const Instruction& branch, std::uint32_t target);
    void emitCallOut(std::uint32_t target);
    void emitPostCall(const std::string& target, std::uint32_t ret);
    void emitLeave();
    void emitContinue(std::uint32_t a);
    RegisterUse registerUse() const;
    void planEntry(std::uint32_t l);
    std::string enterAt(std::uint32_t l);
    void emitInstruction(const Instruction& in);
    [[noreturn]] void unsupported(const Instruction& in, const std::string& why = {}) const {
        throw TranslationError(in.address, in.word,
                               "cannot translate '" + in.mnemonic() + "'" + (why.empty() ? "" : ": " + why));
    }
};

std::string FunctionEmitter::condition(const Instruction& in) {
    const std::string s = regS64(in.rs);
    switch (in.op) {
    case Op::BEQ: case Op::BEQL: return in.rs == in.rt ? "true" : reg64(in.rs) + " == " + reg64(in.rt);
    case Op::BNE: case Op::BNEL: return in.rs == in.rt ? "false" : reg64(in.rs) + " != " + reg64(in.rt);
    case Op::BLEZ: case Op::BLEZL: return s + " <= 0";
    case Op::BGTZ: case Op::BGTZL: return s + " > 0";
    case Op::BLTZ: case Op::BLTZL: case Op::BLTZAL: case Op::BLTZALL: return s + " < 0";
    case Op::BGEZ: case Op::BGEZL: case Op::BGEZAL: case Op::BGEZALL: return s + " >= 0";
    case Op::BC1T: case Op::BC1TL: return "r5900::fpuCondition(ctx)";
    case Op::BC1F: case Op::BC1FL: return "!r5900::fpuCondition(ctx)";
    default: unsupported(in, "no branch condition is modelled for it");
    }
}

// The common integer, load and store forms written out on the register
// cache's fields: the same operations as their helpers in r5900_integer.h,
// in the fewest words the compiler has to read, resolve and inline. A result
// for r0 is dropped (a load still performs its access); a result fixed at
// translation time is a constant.
bool FunctionEmitter::compactEffect(const Instruction& in, std::string& out) {
    using enum Op;
    const int rs = in.rs, rt = in.rt, rd = in.rd, sa = in.sa;
    const std::uint32_t simm = static_cast<std::uint32_t>(in.simm());
    const std::uint32_t zimm = in.imm() & 0xFFFFu;
    // The compact memory forms take the base's doubleword plus the
    // sign-extended offset (r5900_compact.h): its low word is the address.
    // A base that a 32-bit operation has just set in this block passes its
    // low word plus the offset instead (the same address, and the same
    // answer from the compact forms): the compiler then indexes with the
    // 32-bit result it has at hand, where the wide sum would make it
    // sign-extend that result first.
    const std::uint64_t wideOffset = signExtend32(simm);
    const std::string address =
        rs == 0 ? hex64(wideOffset)
        : ((m_word32 >> rs) & 1u) != 0
            ? "std::uint64_t(" + reg32(rs) + (simm == 0 ? "" : " + " + hexu(simm)) + ")"
            : reg64(rs) + (simm == 0 ? "" : " + " + hex64(wideOffset));
    auto pure = [&](int dest, const std::string& text) {
        out = dest == 0 ? std::string() : text;
        return true;
    };
    auto load = [&](const char* reader, const std::string& widen) {
        const std::string lambda = "load" + num(m_lambda++);
        std::string text = "{ auto " + lambda + " = [gr, &runtime, &rdram]() { return r5900::" + reader +
                           "(rdram, gr, runtime, " + address + "); }; ";
        if (rt == 0) {
            text += lambda + "(); }";
        } else {
            std::string value = widen;
            value.replace(value.find('@'), 1, lambda + "()");
            text += "gr->v[" + num(rt) + "] = " + value + "; }";
        }
        out = text;
        return true;
    };
    auto store = [&](const char* writer, const std::string& value) {
        out = std::string("r5900::") + writer + "(rdram, gr, runtime, " + address + ", " + value + ");";
        return true;
    };
    switch (in.op) {
    case ADDU: return pure(rd, set32(rd, reg32(rs) + " + " + reg32(rt)));
    case SUBU: return pure(rd, set32(rd, reg32(rs) + " - " + reg32(rt)));
    case ADDIU:
        if (rs == 0) {
            return pure(rt, set64(rt, hex64(signExtend32(simm))));
        }
        return pure(rt, set32(rt, reg32(rs) + " + " + hexu(simm)));
    case LUI: return pure(rt, set64(rt, hex64(signExtend32(zimm << 16))));
    case DADDU: return pure(rd, set64(rd, reg64(rs) + " + " + reg64(rt)));
    case DSUBU: return pure(rd, set64(rd, reg64(rs) + " - " + reg64(rt)));
    case DADDIU:
        if (rs == 0) {
            return pure(rt, set64(rt, hex64(signExtend32(simm))));
        }
        return pure(rt, set64(rt, reg64(rs) + " + " + hex64(signExtend32(simm))));
    case AND: return pure(rd, set64(rd, reg64(rs) + " & " + reg64(rt)));
    case OR:
        if (rs == 0 || rt == 0) {
            return pure(rd, set64(rd, reg64(rs == 0 ? rt : rs)));
        }
        return pure(rd, set64(rd, reg64(rs) + " | " + reg64(rt)));
    case XOR: return pure(rd, set64(rd, reg64(rs) + " ^ " + reg64(rt)));
    case NOR: return pure(rd, set64(rd, "~(" + reg64(rs) + " | " + reg64(rt) + ")"));
    case ANDI: return pure(rt, set64(rt, reg64(rs) + " & " + hex64(zimm)));
    case ORI:
        if (rs == 0) {
            return pure(rt, set64(rt, hex64(zimm)));
        }
        return pure(rt, set64(rt, reg64(rs) + " | " + hex64(zimm)));
    case XORI: return pure(rt, set64(rt, reg64(rs) + " ^ " + hex64(zimm)));
    case SLT: return pure(rd, set64(rd, "std::uint64_t(" + regS64(rs) + " < " + regS64(rt) + ")"));
    case SLTU: return pure(rd, set64(rd, "std::uint64_t(" + reg64(rs) + " < " + reg64(rt) + ")"));
    case SLTI:
        return pure(rt, set64(rt, "std::uint64_t(" + regS64(rs) + " < std::int64_t{" + num(in.simm()) + "})"));
    case SLTIU: return pure(rt, set64(rt, "std::uint64_t(" + reg64(rs) + " < " + hex64(signExtend32(simm)) + ")"));
    case SLL: return pure(rd, set32(rd, reg32(rt) + " << " + num(sa)));
    case SRL: return pure(rd, set32(rd, reg32(rt) + " >> " + num(sa)));
    case SRA: return pure(rd, set32(rd, "std::uint32_t(std::int32_t(" + reg32(rt) + ") >> " + num(sa) + ")"));
    case SLLV: return pure(rd, set32(rd, reg32(rt) + " << (" + reg32(rs) + " & 31u)"));
    case SRLV: return pure(rd, set32(rd, reg32(rt) + " >> (" + reg32(rs) + " & 31u)"));
    case SRAV:
        return pure(rd, set32(rd, "std::uint32_t(std::int32_t(" + reg32(rt) + ") >> (" + reg32(rs) + " & 31u))"));
    case DSLL: return pure(rd, set64(rd, reg64(rt) + " << " + num(sa)));
    case DSRL: return pure(rd, set64(rd, reg64(rt) + " >> " + num(sa)));
    case DSRA: return pure(rd, set64(rd, "std::uint64_t(" + regS64(rt) + " >> " + num(sa) + ")"));
    case DSLL32: return pure(rd, set64(rd, reg64(rt) + " << " + num(sa + 32)));
    case DSRL32: return pure(rd, set64(rd, reg64(rt) + " >> " + num(sa + 32)));
    case DSRA32: return pure(rd, set64(rd, "std::uint64_t(" + regS64(rt) + " >> " + num(sa + 32) + ")"));
    case MULT: {
        // The operands' words, sign-extended: a register known to hold its
        // word's extension is that doubleword already.
        auto factor = [&](int n) {
            return n == 0 ? std::string("std::int64_t{0}")
                   : inSet(m_words, n) ? regS64(n)
                                       : "std::int64_t(std::int32_t(" + reg32(n) + "))";
        };
        out = "{ const std::uint64_t product = std::uint64_t(" + factor(rs) + " * " + factor(rt) +
              "); ctx->lo = Ps2SignExt32ToU64(std::uint32_t(product)); ctx->hi = "
              "Ps2SignExt32ToU64(std::uint32_t(product >> 32));" +
              (rd == 0 ? std::string() : " " + set32(rd, "std::uint32_t(product)")) + " }";
        return true;
    }
    case MFHI: return pure(rd, set64(rd, "ctx->hi"));
    case MFLO: return pure(rd, set64(rd, "ctx->lo"));
    case MTHI: out = "ctx->hi = " + reg64(rs) + ";"; return true;
    case MTLO: out = "ctx->lo = " + reg64(rs) + ";"; return true;
    case LB: return load("load8", "std::uint64_t(std::int64_t(std::int8_t(@)))");
    case LBU: return load("load8", "@");
    case LH: return load("load16", "std::uint64_t(std::int64_t(std::int16_t(@)))");
    case LHU: return load("load16", "@");
    case LW: return load("load32Signed", "@");
    case LWU: return load("load32", "@");
    case LD: return load("load64", "@");
    case SB: return store("store8", "std::uint8_t(" + reg32(rt) + ")");
    case SH: return store("store16", "std::uint16_t(" + reg32(rt) + ")");
    case SW: return store("store32", reg32(rt));
    case SD: return store("store64", reg64(rt));
    default: return false;
    }
}

// The registers an instruction leaves holding the sign extension of a
// 32-bit result its own code has just computed.
std::uint32_t word32Results(const Instruction& in) {
    using enum Op;
    switch (in.op) {
    case ADDU: case SUBU: case SLL: case SRL: case SRA: case SLLV: case SRLV: case SRAV:
        return (1u << in.rd) & ~1u;
    case ADDIU: case LW:
        return (1u << in.rt) & ~1u;
    default:
        return 0;
    }
}

// An instruction's effect, which also moves the registers known to hold
// their words' sign extensions past it.
std::string FunctionEmitter::effect(const Instruction& in) {
    std::string text = effectText(in);
    m_words = signExtendedAfter(in, m_words);
    return text;
}

std::string FunctionEmitter::effectText(const Instruction& in) {
    using enum Op;
    if (std::string compact; compactEffect(in, compact)) {
        m_word32 = (m_word32 & ~gprWrites(in)) | word32Results(in);
        return compact;
    }
    m_word32 = 0;
    const std::string name = "r5900::" + std::string(opIdentifier(in.op));
    const std::string rs = num(in.rs), rt = num(in.rt), rd = num(in.rd), sa = num(in.sa);
    const std::string simm = num(in.simm());
    // A load lambda of its own, then the helper that widens and writes.
    auto load = [&](const char* reader, const std::string& address, const std::string& captureExtra,
                    const std::string& call) {
        const std::string lambda = "load" + num(m_lambda++);
        return "auto " + lambda + " = [gr, &runtime, &rdram" + captureExtra + "]() { return r5900::" + reader +
               "(rdram, gr, runtime, " + address + "); }; " + call + lambda + "());";
    };
    const std::string base = "r5900::ea(gr, " + rs + ", " + simm + ")";
    const std::string eaLocal = "const std::uint32_t ea = " + base + "; ";
    switch (in.op) {
    // Three registers.
    case ADDU: case SUBU: case DADDU: case DSUBU: case AND: case OR: case XOR: case NOR: case SLT: case SLTU:
    case MOVZ: case MOVN: case MULT: case MULTU: case MULT1: case MULTU1: case MADD: case MADDU: case MADD1:
    case MADDU1:
        return name + "(gr, " + rd + ", " + rs + ", " + rt + ");";
    case ADD: case SUB: case DADD: case DSUB:
        return name + "(gr, runtime, " + rd + ", " + rs + ", " + rt + ");";
    case ADDIU: case DADDIU: case SLTI: case SLTIU:
        return name + "(gr, " + rt + ", " + rs + ", " + simm + ");";
    case ADDI: case DADDI:
        return name + "(gr, runtime, " + rt + ", " + rs + ", " + simm + ");";
    case ANDI: case ORI: case XORI:
        return name + "(gr, " + rt + ", " + rs + ", " + hexu(in.imm()) + ");";
    case LUI:
        return name + "(gr, " + rt + ", " + hexu(in.imm()) + ");";
    case SLL: case SRL: case SRA: case DSLL: case DSRL: case DSRA: case DSLL32: case DSRL32: case DSRA32:
        return name + "(gr, " + rd + ", " + rt + ", " + sa + ");";
    case SLLV: case SRLV: case SRAV: case DSLLV: case DSRLV: case DSRAV:
        return name + "(gr, " + rd + ", " + rt + ", " + rs + ");";
    case MFHI: case MFLO: case MFHI1: case MFLO1: case MFSA:
        return name + "(gr, " + rd + ");";
    case MTHI: case MTLO: case MTHI1: case MTLO1: case MTSA:
        return name + "(gr, " + rs + ");";
    case DIV: case DIVU: case DIV1: case DIVU1:
        return name + "(gr, " + rs + ", " + rt + ");";
    // Loads: the lambda reads, the helper widens and writes.
    case LB: case LBU:
        return "{ " + load("load8", base, "", name + "(gr, " + rt + ", ") + " }";
    case LH: case LHU:
        return "{ " + load("load16", base, "", name + "(gr, " + rt + ", ") + " }";
    case LW: case LWU: case LWC1:
        return "{ " + load("load32", base, "", name + "(gr, " + rt + ", ") + " }";
    case LD:
        return "{ " + load("load64", base, "", name + "(gr, " + rt + ", ") + " }";
    case LQ:
        return "{ " + load("read128", base, "", name + "(gr, " + rt + ", ") + " }";
    case LWL: case LWR:
        return "{ " + eaLocal + load("load32", "r5900::alignWord(ea)", ", ea", name + "(gr, " + rt + ", ea, ") + " }";
    case LDL: case LDR:
        return "{ " + eaLocal + load("load64", "r5900::alignDouble(ea)", ", ea", name + "(gr, " + rt + ", ea, ") +
               " }";
    case SWL: case SWR:
        return "{ " + eaLocal +
               load("load32", "r5900::alignWord(ea)", ", ea", name + "(rdram, gr, runtime, " + rt + ", ea, ") + " }";
    case SDL: case SDR:
        return "{ " + eaLocal +
               load("load64", "r5900::alignDouble(ea)", ", ea", name + "(rdram, gr, runtime, " + rt + ", ea, ") +
               " }";
    case SB: case SH: case SW: case SD: case SQ: case SWC1:
        return name + "(rdram, gr, runtime, " + rt + ", " + rs + ", " + simm + ");";
    case SYNC: case SYNC_P: case CACHE: case PREF:
        return "";
    case SYSCALL:
        // A system call may read and change any register.
        return "gr->flush(); " + name + "(rdram, ctx, runtime, " + hexu((in.word >> 6) & 0xFFFFF) + "); gr->reload();";
    case BREAK:
        return name + "(rdram, gr, runtime);";
    case TEQ: case TNE: case TGE: case TGEU: case TLT: case TLTU:
        return name + "(rdram, gr, runtime, " + rs + ", " + rt + ");";
    case TEQI: case TNEI: case TGEI: case TGEIU: case TLTI: case TLTIU:
        return name + "(rdram, gr, runtime, " + rs + ", " + simm + ");";
    case MFC0: case MTC0:
        return name + "(gr, " + rt + ", " + rd + ");";
    case EI: case DI:
        return name + "(ctx);";
    // The TLB instructions read COP0 only; a failing one raises an exception at pc.
    case TLBR: return "runtime->handleTLBR(rdram, r5900::exposePc(gr));";
    case TLBWI: return "runtime->handleTLBWI(rdram, r5900::exposePc(gr));";
    case TLBWR: return "runtime->handleTLBWR(rdram, r5900::exposePc(gr));";
    case TLBP: return "runtime->handleTLBP(rdram, r5900::exposePc(gr));";
    // COP1.
    case MTC1: case MFC1: case CFC1: case CTC1:
        return name + "(gr, " + rt + ", " + num(in.fs()) + ");";
    case MOV_S: case ABS_S: case NEG_S: case CVT_S_W: case TRUNC_W_S:
        return name + "(ctx, " + num(in.fd()) + ", " + num(in.fs()) + ");";
    case SQRT_S:
        // The R5900 reads the operand from ft; binutils assembles sqrt.s with
        // it in fs, which the hardware ignores. Such a word would silently
        // take the root of the wrong register.
        if (in.fs() != 0) {
            unsupported(in, "operand in the fs field, where the R5900 ignores it (it reads ft); this is the word "
                            "that sqrtf and sqrt.s become with Debian's assembler: call guest_sqrtf from "
                            "guest/include/guest_math.h, which emits the R5900 form");
        }
        return name + "(ctx, " + num(in.fd()) + ", " + num(in.ft()) + ");";
    case ADD_S: case SUB_S: case MUL_S: case DIV_S: case MAX_S: case MIN_S: case RSQRT_S:
        return name + "(ctx, " + num(in.fd()) + ", " + num(in.fs()) + ", " + num(in.ft()) + ");";
    case C_F_S: case C_EQ_S: case C_LT_S: case C_LE_S:
        return name + "(ctx, " + num(in.fs()) + ", " + num(in.ft()) + ");";
    default:
        return vectorEffect(in);
    }
}

// Multimedia (MMI) and VU0 macro-mode instructions: calls of the helpers in
// r5900_mmi.h and vu0_macro.h, whose register numbers, masks and fields are
// template arguments.
std::string FunctionEmitter::vectorEffect(const Instruction& in) {
    using enum Op;
    auto gpr = [](int n) { return "ps2_gpr128<" + num(n) + ">(gr)"; };
    auto setRd = [&](const std::string& value) { return "ps2_set_gpr128<" + num(in.rd) + ">(gr, " + value + ");"; };
    std::string lower(opName(in.op));
    std::replace(lower.begin(), lower.end(), '.', '_');
    const std::string mmi = "ps2_" + lower;
    switch (in.op) {
    // Two 128-bit sources, pure.
    case PADDW: case PSUBW: case PCGTW: case PMAXW: case PADDH: case PSUBH: case PCGTH: case PMAXH: case PADDB:
    case PSUBB: case PCGTB: case PADDSW: case PSUBSW: case PEXTLW: case PPACW: case PADDSH: case PSUBSH:
    case PEXTLH: case PPACH: case PADDSB: case PSUBSB: case PEXTLB: case PPACB: case PCEQW: case PMINW:
    case PADSBH: case PCEQH: case PMINH: case PCEQB: case PADDUW: case PSUBUW: case PEXTUW: case PADDUH:
    case PSUBUH: case PEXTUH: case PADDUB: case PSUBUB: case PEXTUB: case PSLLVW: case PSRLVW: case PSRAVW:
    case PINTH: case PCPYLD: case PAND: case PXOR: case PINTEH: case PCPYUD: case POR: case PNOR:
        return setRd(mmi + "(" + gpr(in.rs) + ", " + gpr(in.rt) + ")");
    // One source (rt).
    case PABSW: case PABSH: case PEXT5: case PPAC5: case PEXEH: case PREVH: case PEXEW: case PROT3W: case PEXCH:
    case PCPYH: case PEXCW:
        return setRd(mmi + "(" + gpr(in.rt) + ")");
    case PSLLH: case PSRLH: case PSRAH: case PSLLW: case PSRLW: case PSRAW:
        return setRd(mmi + "<" + num(in.sa) + ">(" + gpr(in.rt) + ")");
    case QFSRV:
        return setRd(mmi + "(" + gpr(in.rs) + ", " + gpr(in.rt) + ", ctx->sa & 0x7Fu)");
    // HI/LO forms with a destination.
    case PMULTW: case PMULTUW: case PMADDW: case PMADDUW: case PMSUBW: case PMULTH: case PMADDH: case PMSUBH:
    case PHMADH: case PHMSBH:
        return setRd(mmi + "(ctx, " + gpr(in.rs) + ", " + gpr(in.rt) + ")");
    case PDIVW: case PDIVUW: case PDIVBW:
        return mmi + "(ctx, " + gpr(in.rs) + ", " + gpr(in.rt) + ");";
    case PMFHI: case PMFLO: case PMFHL_LW: case PMFHL_UW: case PMFHL_SLW: case PMFHL_LH: case PMFHL_SH:
        return setRd(mmi + "(ctx)");
    case PMTHI: case PMTLO: case PMTHL_LW:
        return mmi + "(ctx, " + gpr(in.rs) + ");";
    case PLZCW:
        return "r5900::setGpr64(gr, " + num(in.rd) + ", ps2_plzcw(" + gpr(in.rs) + "));";
    case MTSAB: case MTSAH:
        return mmi + "(ctx, r5900::gprU32(gr, " + num(in.rs) + "), " + hexu(in.imm() & 0x3FFu) + ");";
    default:
        return vu0Effect(in);
    }
}

std::string FunctionEmitter::vu0Effect(const Instruction& in) {
    using enum Op;
    const std::string dest = hexu(((in.word >> 24) & 1) | (((in.word >> 23) & 1) << 1) |
                                  (((in.word >> 22) & 1) << 2) | (((in.word >> 21) & 1) << 3));
    const std::string ft = num(in.rt), fs = num(in.rd), fd = num(in.sa);
    const std::string fsf = num(in.fsf()), ftf = num(in.ftf());
    auto call = [](const std::string& name, const std::string& args, const std::string& params) {
        return "ps2_vu0_" + name + "<" + args + ">(" + params + ");";
    };
    const std::string bcOperand = "Vu0FtBc<" + ft + ", " + num(in.bc()) + ">";
    const std::string ftOperand = "Vu0Ft<" + ft + ">";
    // Three-operand arithmetic into fd: the base name and the second operand's kind.
    struct Arith {
        Op op;
        const char* name;
        int kind;  // 0 vector, 1 broadcast, 2 Q, 3 I
        bool acc;
    };
    static constexpr Arith kArith[] = {
        {VADD, "vadd", 0, false}, {VADDbc, "vadd", 1, false}, {VADDq, "vadd", 2, false}, {VADDi, "vadd", 3, false},
        {VSUB, "vsub", 0, false}, {VSUBbc, "vsub", 1, false}, {VSUBq, "vsub", 2, false}, {VSUBi, "vsub", 3, false},
        {VMUL, "vmul", 0, false}, {VMULbc, "vmul", 1, false}, {VMULq, "vmul", 2, false}, {VMULi, "vmul", 3, false},
        {VMADD, "vmadd", 0, false}, {VMADDbc, "vmadd", 1, false}, {VMADDq, "vmadd", 2, false},
        {VMADDi, "vmadd", 3, false}, {VMSUB, "vmsub", 0, false}, {VMSUBbc, "vmsub", 1, false},
        {VMSUBq, "vmsub", 2, false}, {VMSUBi, "vmsub", 3, false}, {VMAX, "vmax", 0, false},
        {VMAXbc, "vmax", 1, false}, {VMAXi, "vmax", 3, false}, {VMINI, "vmini", 0, false},
        {VMINIbc, "vmini", 1, false}, {VMINIi, "vmini", 3, false},
        {VADDA, "vadda", 0, true}, {VADDAbc, "vadda", 1, true}, {VADDAq, "vadda", 2, true},
        {VADDAi, "vadda", 3, true}, {VSUBA, "vsuba", 0, true}, {VSUBAbc, "vsuba", 1, true},
        {VSUBAq, "vsuba", 2, true}, {VSUBAi, "vsuba", 3, true}, {VMULA, "vmula", 0, true},
        {VMULAbc, "vmula", 1, true}, {VMULAq, "vmula", 2, true}, {VMULAi, "vmula", 3, true},
        {VMADDA, "vmadda", 0, true}, {VMADDAbc, "vmadda", 1, true}, {VMADDAq, "vmadda", 2, true},
        {VMADDAi, "vmadda", 3, true}, {VMSUBA, "vmsuba", 0, true}, {VMSUBAbc, "vmsuba", 1, true},
        {VMSUBAq, "vmsuba", 2, true}, {VMSUBAi, "vmsuba", 3, true},
    };
    for (const Arith& a : kArith) {
        if (a.op != in.op) {
            continue;
        }
        const std::string operand = a.kind == 0   ? ftOperand
                                    : a.kind == 1 ? bcOperand
                                    : a.kind == 2 ? std::string("Vu0OperandQ")
                                                  : std::string("Vu0OperandI");
        return a.acc ? call(a.name, fs + ", " + operand + ", " + dest, "ctx")
                     : call(a.name, fd + ", " + fs + ", " + operand + ", " + dest, "ctx");
    }
    // VU0 state addresses these accesses, so the context goes over with what
    // the slow path and the write watch report made current.
    const std::string memory = "rdram, r5900::exposeForStore(gr), runtime";
    const std::string it = num(in.rt & 15), is = num(in.rd & 15), id = num(in.sa & 15);
    switch (in.op) {
    case VOPMULA: return call("vopmula", fs + ", " + ft, "ctx");
    case VOPMSUB: return call("vopmsub", fd + ", " + fs + ", " + ft, "ctx");
    case VMOVE: return call("vmove", ft + ", " + fs + ", " + dest, "ctx");
    case VMR32: return call("vmr32", ft + ", " + fs + ", " + dest, "ctx");
    case VABS: return call("vabs", ft + ", " + fs + ", " + dest, "ctx");
    case VFTOI0: case VFTOI4: case VFTOI12: case VFTOI15: {
        static constexpr int kShift[] = {0, 4, 12, 15};
        const int shift = kShift[static_cast<int>(in.op) - static_cast<int>(VFTOI0)];
        return call("vftoi", num(shift) + ", " + ft + ", " + fs + ", " + dest, "ctx");
    }
    case VITOF0: case VITOF4: case VITOF12: case VITOF15: {
        static constexpr int kShift[] = {0, 4, 12, 15};
        const int shift = kShift[static_cast<int>(in.op) - static_cast<int>(VITOF0)];
        return call("vitof", num(shift) + ", " + ft + ", " + fs + ", " + dest, "ctx");
    }
    case VDIV: return call("vdiv", fs + ", " + fsf + ", " + ft + ", " + ftf, "ctx");
    case VSQRT: return call("vsqrt", ft + ", " + ftf, "ctx");
    case VRSQRT: return call("vrsqrt", fs + ", " + fsf + ", " + ft + ", " + ftf, "ctx");
    case VCLIPw: return call("vclip", fs + ", " + ft, "ctx");
    case VIADD: return call("viadd", id + ", " + is + ", " + it, "ctx");
    case VISUB: return call("visub", id + ", " + is + ", " + it, "ctx");
    case VIAND: return call("viand", id + ", " + is + ", " + it, "ctx");
    case VIOR: return call("vior", id + ", " + is + ", " + it, "ctx");
    case VIADDI: {
        const int imm5 = static_cast<int>((in.word >> 6) & 31);
        return call("viaddi", it + ", " + is + ", " + num(imm5 >= 16 ? imm5 - 32 : imm5), "ctx");
    }
    case VMTIR: return call("vmtir", it + ", " + fs + ", " + fsf, "ctx");
    case VMFIR: return call("vmfir", ft + ", " + is + ", " + dest, "ctx");
    case VLQI: return call("vlqi", ft + ", " + dest + ", " + is, memory);
    case VLQD: return call("vlqd", ft + ", " + dest + ", " + is, memory);
    case VSQI: return call("vsqi", fs + ", " + dest + ", " + it, memory);
    case VSQD: return call("vsqd", fs + ", " + dest + ", " + it, memory);
    case VILWR: return call("vilwr", it + ", " + is + ", " + dest, memory);
    case VISWR: return call("viswr", it + ", " + is + ", " + dest, memory);
    case VRINIT: return call("vrinit", fs + ", " + fsf, "ctx");
    case VRXOR: return call("vrxor", fs + ", " + fsf, "ctx");
    case VRGET: return call("vrget", ft + ", " + dest, "ctx");
    case VRNEXT: return call("vrnext", ft + ", " + dest, "ctx");
    case QMFC2: return call("qmfc2", num(in.rt) + ", " + fs, "gr");
    case QMTC2: return call("qmtc2", num(in.rt) + ", " + fs, "gr");
    case CFC2: return call("cfc2", num(in.rt) + ", " + fs, "gr");
    case CTC2: return call("ctc2", num(in.rt) + ", " + fs, "gr");
    case VCALLMS: return call("vcallms", hexu((in.word >> 6) & 0x7FFFu), "rdram, r5900::exposePc(gr), runtime");
    case VCALLMSR: return "ps2_vu0_vcallmsr(rdram, r5900::exposePc(gr), runtime);";
    case VNOP: case VWAITQ: return "";  // no pipeline: nothing to wait for
    case LQC2: {
        const std::string lambda = "load" + num(m_lambda++);
        return "{ auto " + lambda + " = [gr, &runtime, &rdram]() { return ps2_vu0_load128(rdram, gr, runtime, r5900::ea(gr, " +
               num(in.rs) + ", " + num(in.simm()) + ")); }; ps2_vu0_lqc2<" + ft + ">(ctx, " + lambda + "()); }";
    }
    case SQC2: return call("sqc2", ft + ", " + num(in.rs), "rdram, gr, runtime, " + num(in.simm()));
    default:
        unsupported(in);
    }
}

// The function's register cache: every register field of every emitted
// instruction and delay slot counts as read (a register never read is a dead
// load the compiler drops); writes are exact, as a flush stores them.
RegisterUse FunctionEmitter::registerUse() const {
    RegisterUse use;
    auto add = [&](const Instruction& in) {
        use.cached |= (1u << in.rs) | (1u << in.rt) | (1u << in.rd);
        use.written |= gprWrites(in);
    };
    for (std::uint32_t a = m_f.start; a < m_f.end; a += 4) {
        if (!m_f.isEmitted(a)) {
            continue;
        }
        add(m_f.at(a));
        if (m_f.at(a).hasDelaySlot()) {
            add(instructionAt(a + 4));
            a += 4;
        }
    }
    use.written &= ~1u;
    use.cached = (use.cached | use.written) & ~1u;
    return use;
}

// Which registers hold the sign extension of their low word at each emitted
// instruction, along every path that reaches it: nothing is known at an
// entry (the start, a resume, jump or slot label, where the registers come
// from the context) nor after a call (its way back reloads them); a branch
// target takes what every branch there and the fall-through agree on.
void FunctionEmitter::findSignExtendedWords() {
    constexpr std::uint32_t kUnreached = ~0u;
    m_wordsAt.assign(m_f.words.size(), kUnreached);
    auto index = [&](std::uint32_t a) { return (a - m_f.start) / 4; };
    bool changed = false;
    auto merge = [&](std::uint32_t a, std::uint32_t words) {
        if (!m_f.isEmitted(a)) {
            return;
        }
        std::uint32_t& at = m_wordsAt[index(a)];
        if ((at & words) != at) {
            at &= words;
            changed = true;
        }
    };
    merge(m_f.start, 0);
    for (const auto* labels : {&m_f.resumeLabels, &m_f.jumpLabels}) {
        for (std::uint32_t l : *labels) {
            merge(l, 0);
        }
    }
    do {
        changed = false;
        for (std::uint32_t a = m_f.start; a < m_f.end; a += 4) {
            if (!m_f.isEmitted(a)) {
                continue;
            }
            const Instruction& in = m_f.at(a);
            const std::uint32_t after = a + 8;
            if (in.flow() != Flow::None && m_f.slotLabels.count(a + 4) != 0) {
                merge(after, signExtendedAfter(instructionAt(a + 4), 0));
            }
            const std::uint32_t words = m_wordsAt[index(a)];
            if (words != kUnreached) {
                const Instruction slot = instructionAt(a + 4);
                switch (in.flow()) {
                case Flow::None:
                    if (in.op != Op::ERET) {
                        merge(a + 4, signExtendedAfter(in, words));
                    }
                    break;
                case Flow::Branch:
                case Flow::BranchLikely: {
                    if (in.linksRa()) {
                        merge(after, 0);
                        break;
                    }
                    const std::uint32_t taken = signExtendedAfter(slot, words);
                    if (m_f.contains(in.branchTarget())) {
                        merge(in.branchTarget(), taken);
                    }
                    if (!alwaysTaken(in)) {
                        merge(after, in.flow() == Flow::BranchLikely ? words : taken);
                    }
                    break;
                }
                case Flow::Jump:
                    if (m_f.contains(in.branchTarget())) {
                        merge(in.branchTarget(), signExtendedAfter(slot, words));
                    }
                    break;
                case Flow::Call:
                case Flow::CallReg:
                    merge(after, 0);
                    break;
                case Flow::JumpReg:
                    break;  // to jump labels, which are entries
                }
            }
            if (in.hasDelaySlot()) {
                a += 4;
            }
        }
    } while (changed);
    for (std::uint32_t& words : m_wordsAt) {
        words = words == kUnreached ? 0 : words;
    }
}

void FunctionEmitter::emitSlot(const Instruction& branch) {
    const Instruction slot = instructionAt(branch.address + 4);
    if (slot.isNop()) {
        return;
    }
    // The delay-slot prologue and epilogue, on the cache's packed fields
    // (r5900::delaySlotState): in the slot, then after it with the branch's
    // address kept.
    line("gr->pc = " + hexu(slot.address) + "; gr->delaySlot = " + hex64((std::uint64_t{1} << 32) | branch.address) +
         ";");
    const std::string e = effect(slot);
    if (!e.empty()) {
        line(e);
    }
    line("gr->delaySlot = " + hex64(branch.address) + ";");
}

// The shared calling sequence: the context is made current, then the callee
// runs on it. Afterwards the context is what counts until the post-call check
// takes the registers back.
void FunctionEmitter::emitCallOut(std::uint32_t target) {
    line("gr->pc = " + hexu(target) + ";");
    line("gr->flush();");
    const int callee = m_program.functionStartingAt(target);
    if (callee >= 0) {
        line("if (runtime->hasFunction(" + hexu(target) + ")) { runtime->lookupFunction(" + hexu(target) +
             ")(rdram, ctx, runtime); } else { " + m_program.functions[static_cast<std::size_t>(callee)].name +
             "(rdram, ctx, runtime); }");
    } else {
        line("runtime->lookupFunction(" + hexu(target) + ")(rdram, ctx, runtime);");
    }
}

// Returns leave the context as the callee left it: it is current already.
void FunctionEmitter::emitPostCall(const std::string& target, std::uint32_t ret) {
    line("if (ctx->pc == " + target + ") { ctx->pc = " + hexu(ret) + "; }");
    if (!continuesAt(ret)) {
        line("return;");
        return;
    }
    line("if (ctx->pc != " + hexu(ret) + ") { return; }");
    line("gr->reload();");
    m_words = 0;  // what the callee left
}

void FunctionEmitter::emitLeave() { line(leave()); }

// Control continues at a after the current instruction: the next emitted
// instruction when a is the fall-through, a goto otherwise, a return past the
// function's emitted code.
void FunctionEmitter::emitContinue(std::uint32_t a) {
    line("gr->pc = " + hexu(a) + ";");
    if (!continuesAt(a)) {
        emitLeave();
    }
}

// The taken path of a branch or jump to a fixed target.
void FunctionEmitter::emitTransfer(const Instruction& branch, std::uint32_t target) {
    if (m_f.contains(target)) {
        line("gr->pc = " + hexu(target) + ";");
        if (target <= branch.address) {
            m_countsBackEdges = true;
            std::uint32_t& last = m_loopLast[target];
            last = std::max(last, branch.address + 4);
            line("if (r5900::shouldPreempt(runtime, gr)) { " + leave() + " }");
        }
        line(gotoLabel(target));
        return;
    }
    emitCallOut(target);
    line("return;");
}

void FunctionEmitter::emitInstruction(const Instruction& in) {
    const std::uint32_t a = in.address;
    const std::uint32_t slotAddress = a + 4;
    const std::uint32_t after = a + 8;
    const Flow flow = in.flow();

    if (flow != Flow::None && m_f.slotLabels.count(slotAddress) != 0) {
        // Entered at the slot: run it as an ordinary instruction, then go on after it.
        labelMark(slotAddress);
        const Instruction slot = instructionAt(slotAddress);
        const std::uint32_t words = m_words;
        m_words = 0;  // an entry
        std::string body = "gr->pc = " + hexu(slotAddress) + "; ";
        if (!slot.isNop()) {
            body += effect(slot) + " ";
        }
        body += "gr->pc = " + hexu(after) + "; ";
        body += continuesAt(after) ? gotoLabel(after) : leave();
        line("if (gr->pc == " + hexu(slotAddress) + ") { " + body + " }");
        m_word32 = 0;
        m_words = words;
    }
    line("gr->pc = " + hexu(a) + ";");

    switch (flow) {
    case Flow::None: {
        if (in.op == Op::ERET) {
            line("gr->flush();");
            line("r5900::ERET(ctx, runtime);");
            line("return;");
            return;
        }
        if (in.isNop()) {
            return;
        }
        const std::string e = effect(in);
        if (!e.empty()) {
            line(e);
        }
        if (!continuesAt(a + 4)) {
            line("gr->pc = " + hexu(a + 4) + ";");
            emitLeave();
        }
        return;
    }
    case Flow::Branch:
    case Flow::BranchLikely: {
        const std::uint32_t target = in.branchTarget();
        const bool likely = flow == Flow::BranchLikely;
        line("{");
        line("const bool taken = " + condition(in) + ";");
        if (in.linksRa()) {
            line(set64(31, hex64(after)));
            m_words = signExtendedAfterLink(31, after, m_words);
        }
        const std::uint32_t notTakenWords = m_words;  // a likely branch's, without the slot
        if (likely) {
            line("if (taken) {");
            emitSlot(in);
        } else {
            emitSlot(in);
            line("if (taken) {");
        }
        if (in.linksRa()) {
            emitCallOut(target);
            emitPostCall(hexu(target), after);
        } else {
            emitTransfer(in, target);
        }
        line("}");
        line("}");
        if (in.linksRa()) {
            m_words = 0;  // the call's way back took the registers from the context
        } else if (likely) {
            m_words = notTakenWords;
        }
        if (!alwaysTaken(in) || in.linksRa()) {
            emitContinue(after);
        }
        return;
    }
    case Flow::Jump:
        emitSlot(in);
        emitTransfer(in, in.branchTarget());
        return;
    case Flow::Call: {
        const std::uint32_t target = in.branchTarget();
        line(set64(31, hex64(after)));
        m_words = signExtendedAfterLink(31, after, m_words);
        emitSlot(in);
        if (target == m_f.start) {
            line("gr->pc = " + hexu(target) + ";");
            line(gotoLabel(target));
            return;
        }
        emitCallOut(target);
        emitPostCall(hexu(target), after);
        return;
    }
    case Flow::JumpReg:
        line("{");
        line("const std::uint32_t target = " + reg32(in.rs) + ";");
        emitSlot(in);
        line("gr->pc = target;");
        line("}");
        if (m_f.jumpLabels.empty()) {
            emitLeave();
        } else {
            m_usesDispatch = true;
            line("goto jump_labels;");
        }
        return;
    case Flow::CallReg:
        line("{");
        line("const std::uint32_t target = " + reg32(in.rs) + ";");
        if (in.rd != 0) {
            line(set64(in.rd, hex64(after)));
            m_words = signExtendedAfterLink(in.rd, after, m_words);
        }
        emitSlot(in);
        line("if (target == 0) {");
        line("gr->pc = " + hexu(after) + ";");
        if (!m_f.jumpLabels.empty()) {
            m_usesDispatch = true;
            m_usesLabelTest = true;
            line("} else if (isJumpLabel(target)) {");
            line("gr->pc = target;");
            line("goto jump_labels;");
        }
        line("} else {");
        line("gr->pc = target;");
        line("gr->flush();");
        line("runtime->lookupFunction(target)(rdram, ctx, runtime);");
        emitPostCall("target", after);
        line("}");
        line("}");
        if (!continuesAt(after)) {
            emitLeave();
        }
        return;
    }
}

// A label that control can enter from outside the loops around it (a
// resume label from the entry switch, a jump label from a register jump) is
// reached through the head of each of those loops, outermost first, running
// nothing on the way. Every loop then has one entry, its head, and the host
// compiler keeps treating the loops as loops: a jump straight into a nested
// loop would give each loop around it a second entry, and their registers
// and induction variables would be handled as in unstructured code. The
// label passed along is a volatile local, so that no pass can follow its
// value from the entry, copy the hop out of the loop and make the jump
// direct again; at a head that has labels within, a pass of the loop costs
// one compare of that stack word with zero.
void FunctionEmitter::planEntry(std::uint32_t l) {
    if (m_firstStop.count(l) != 0) {
        return;
    }
    std::uint32_t at = l;
    for (auto loop = m_loopLast.rbegin(); loop != m_loopLast.rend(); ++loop) {
        if (loop->first < at && l <= loop->second) {
            m_hops[loop->first][l] = at;
            at = loop->first;
        }
    }
    m_firstStop[l] = at;
}

std::string FunctionEmitter::enterAt(std::uint32_t l) {
    const std::uint32_t stop = m_firstStop.at(l);
    m_referenced.insert(l);
    return (stop == l ? "" : "resumeAt = " + hexu(l) + "; ") + gotoLabel(stop);
}

std::string FunctionEmitter::emit() {
    findSignExtendedWords();
    m_joins = {m_f.start};
    m_joins.insert(m_f.resumeLabels.begin(), m_f.resumeLabels.end());
    m_joins.insert(m_f.jumpLabels.begin(), m_f.jumpLabels.end());
    m_joins.insert(m_f.slotLabels.begin(), m_f.slotLabels.end());
    for (std::uint32_t a = m_f.start; a < m_f.end; a += 4) {
        if (m_f.isEmitted(a) && m_f.at(a).flow() != Flow::None && m_f.contains(m_f.at(a).branchTarget())) {
            m_joins.insert(m_f.at(a).branchTarget());
        }
    }
    for (std::uint32_t a = m_f.start; a < m_f.end; a += 4) {
        if (!m_f.isEmitted(a)) {
            continue;
        }
        const Instruction& in = m_f.at(a);
        if (in.op == Op::Invalid) {
            throw TranslationError(a, in.word, "not an R5900 instruction");
        }
        if (a == m_f.start) {
            m_out << "@@ENTRY@@\n";  // the entry store, before the start's own label
        }
        labelMark(a);  // kept only when something jumps here
        if (m_joins.count(a) != 0) {
            m_word32 = 0;
        }
        m_words = m_wordsAt[(a - m_f.start) / 4];
        emitInstruction(in);
        if (in.flow() != Flow::None) {
            m_word32 = 0;
        }
        if (in.hasDelaySlot()) {
            a += 4;  // the slot's code is the branch's
        }
    }
    if (m_usesDispatch) {
        m_out << "jump_labels:\n";
        line("switch (gr->pc) {");
        for (std::uint32_t l : m_f.jumpLabels) {
            planEntry(l);
            line("case " + hexu(l) + ": " + enterAt(l));
        }
        line("default: " + leave());
        line("}");
    }
    if (m_usesLeave) {
        m_out << "leave:\n";
        line("gr->flush();");
    }

    // Assemble: signature, register cache, label test, entry switch, body with used labels.
    const RegisterUse use = registerUse();
    std::ostringstream fn;
    // Guest RAM and the register context never overlap: saying so lets the
    // compiler keep a register value it has just stored across a store to
    // guest RAM instead of reading it back (the signature stays the same).
    fn << "void " << m_f.name
       << "([[maybe_unused]] std::uint8_t* __restrict rdram, R5900Context* __restrict ctx, "
          "[[maybe_unused]] PS2Runtime* runtime) {\n";
    // A function with a loop keeps the thread's back-edge count in its cache.
    fn << "    r5900::RegisterCache<" << hexu(use.cached) << ", " << hexu(use.written)
       << (m_countsBackEdges ? ", r5900::kCacheBackEdges" : "") << "> cache(ctx);\n"
       << "    auto* const gr = &cache;\n";
    // The compact forms name the cache's fields directly: the build checks
    // that every field they read is cached and every one they write is
    // flushed, as the helpers' accessors do for theirs.
    const std::string body = m_out.str();
    std::uint32_t reads = 0, writes = 0;
    for (std::size_t at = 0; (at = body.find("gr->v[", at)) != std::string::npos;) {
        at += 6;
        const std::size_t close = body.find(']', at);
        const std::uint32_t bit = 1u << (std::stoi(body.substr(at, close - at)) & 31);
        const bool written = body.compare(close + 1, 3, " = ") == 0;
        (written ? writes : reads) |= bit;
        at = close;
    }
    if ((reads | writes) != 0) {
        fn << "    static_assert((" << hexu(use.cached) << " & " << hexu(reads) << ") == " << hexu(reads) << " && ("
           << hexu(use.written) << " & " << hexu(writes) << ") == " << hexu(writes)
           << ", \"a compact form names a register outside the cache\");\n";
    }
    if (m_usesLabelTest) {
        fn << "    auto isJumpLabel = [](std::uint32_t address) {\n        switch (address) {\n";
        for (std::uint32_t l : m_f.jumpLabels) {
            fn << "        case " << hexu(l) << ":\n";
        }
        fn << "            return true;\n        default:\n            return false;\n        }\n    };\n";
    }
    for (std::uint32_t l : m_f.resumeLabels) {
        planEntry(l);
    }
    if (!m_hops.empty()) {
        fn << "    volatile std::uint32_t resumeAt = 0;\n";
    }
    if (!m_f.resumeLabels.empty()) {
        fn << "    switch (gr->pc) {\n";
        for (std::uint32_t l : m_f.resumeLabels) {
            fn << "    case " << hexu(l) << ": " << enterAt(l) << "\n";
        }
        fn << "    default: break;\n    }\n";
    }
    std::istringstream lines(body);
    std::string text;
    while (std::getline(lines, text)) {
        if (text == "@@ENTRY@@") {
            fn << "    gr->pc = " << hexu(m_f.start) << ";\n";
            continue;
        }
        if (text.size() > 4 && text.compare(0, 2, "@@") == 0) {
            const std::string name = text.substr(2, text.size() - 4);
            const std::uint32_t a = static_cast<std::uint32_t>(std::stoul(name.substr(2), nullptr, 16));
            if (m_referenced.count(a) != 0) {
                fn << name << ":\n";
            }
            if (const auto h = m_hops.find(a); h != m_hops.end()) {
                fn << "    if (resumeAt != 0) [[unlikely]] {\n        switch (resumeAt) {\n";
                for (const auto& [l, next] : h->second) {
                    fn << "        case " << hexu(l) << ": " << (next == l ? "resumeAt = 0; " : "") << "goto "
                       << label(next) << ";\n";
                }
                fn << "        default: break;\n        }\n    }\n";
            }
            continue;
        }
        fn << text << '\n';
    }
    fn << "}\n";
    return fn.str();
}

std::string fileHeader(const std::string& what) {
    return "// Generated by the Vantorra translator: " + what + ". Do not edit; re-run the translator.\n";
}

}  // namespace

std::vector<OutputFile> emitProgram(const ElfImage& image, const Program& program, const Options& options) {
    std::vector<OutputFile> files;
    const std::string ns = options.namespaceName;
    const std::string header = options.filePrefix + "_functions.h";

    // Shared declarations.
    {
        std::ostringstream h;
        h << fileHeader("declarations of every translated function") << "#pragma once\n\n"
          << "#include <cstdint>\n\n#include \"translated_code.h\"\n\n"
          << "namespace " << ns << " {\n\n";
        for (const Function& f : program.functions) {
            h << "void " << f.name << "(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);\n";
        }
        h << "\n// Registers every function start and resume label of this program.\n"
          << "void registerAllFunctions(PS2Runtime& runtime);\n\n}  // namespace " << ns << "\n";
        files.push_back({header, h.str()});
    }

    // Translated functions, split into files of ascending contiguous ranges.
    std::size_t index = 0;
    for (std::size_t i = 0; i < program.functions.size();) {
        std::ostringstream body;
        std::size_t count = 0;
        const std::uint32_t first = program.functions[i].start;
        std::uint32_t last = first;
        std::size_t j = i;
        while (j < program.functions.size() &&
               (j == i || count + program.functions[j].emittedCount <= options.instructionsPerFile)) {
            FunctionEmitter emitter(image, program, program.functions[j]);
            body << emitter.emit() << '\n';
            count += program.functions[j].emittedCount;
            last = program.functions[j].start;
            ++j;
        }
        char range[64];
        std::snprintf(range, sizeof range, "functions 0x%X to 0x%X", first, last);
        std::ostringstream file;
        file << fileHeader(range) << "#include \"" << header << "\"\n\nnamespace " << ns << " {\n\n"
             << body.str() << "}  // namespace " << ns << "\n";
        char name[64];
        std::snprintf(name, sizeof name, "%s_%03zu.cpp", options.filePrefix.c_str(), index++);
        files.push_back({name, file.str()});
        i = j;
        if (options.progress) {
            options.progress(i, program.functions.size());
        }
    }

    // Registry: starts ascending, then resume labels grouped by function, as
    // a constant table that one loop hands to the runtime (a table compiles in
    // a fraction of the time of as many calls).
    {
        std::ostringstream r;
        r << fileHeader("the function table entries of this program") << "#include \"" << header << "\"\n\n"
          << "namespace " << ns << " {\n\nnamespace {\n\n"
          << "struct RegistryEntry {\n    std::uint32_t address;\n    GuestFunction function;\n};\n\n"
          << "// Every function start ascending, then the resume labels grouped by function.\n"
          << "constexpr RegistryEntry kRegistry[] = {\n";
        for (const Function& f : program.functions) {
            r << "    {" << hexu(f.start) << ", &" << f.name << "},\n";
        }
        for (const Function& f : program.functions) {
            for (std::uint32_t l : f.resumeLabels) {
                r << "    {" << hexu(l) << ", &" << f.name << "},\n";
            }
        }
        r << "};\n\n}  // namespace\n\nvoid registerAllFunctions(PS2Runtime& runtime) {\n"
          << "    for (const RegistryEntry& entry : kRegistry) {\n"
          << "        runtime.registerFunction(entry.address, entry.function);\n    }\n"
          << "}\n\n}  // namespace " << ns << "\n";
        files.push_back({options.filePrefix + "_registry.cpp", r.str()});
    }

    // The program's entry into the runtime's one registry symbol.
    {
        std::ostringstream e;
        e << fileHeader("the registry entry point of this program") << "#include \"ps2_registry.h\"\n#include \""
          << header << "\"\n\nvoid registerAllFunctions(PS2Runtime& runtime) { " << ns
          << "::registerAllFunctions(runtime); }\n";
        files.push_back({options.filePrefix + "_entry.cpp", e.str()});
    }
    return files;
}

void writeOutput(const std::filesystem::path& folder, const std::vector<OutputFile>& files, const Options& options) {
    std::filesystem::create_directories(folder);
    std::set<std::string> names;
    for (const OutputFile& f : files) {
        names.insert(f.name);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind(options.filePrefix + "_", 0) == 0 && names.count(name) == 0) {
            std::filesystem::remove(entry.path());
        }
    }
    for (const OutputFile& f : files) {
        const std::filesystem::path path = folder / f.name;
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
            if (old == f.text) {
                continue;  // unchanged: keep the timestamp so nothing rebuilds
            }
        }
        existing.close();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << f.text;
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }
}

std::vector<OutputFile> translateElf(const std::filesystem::path& elf, const Options& options) {
    const ElfImage image = readElf(elf);
    const Program program = analyzeProgram(image, options);
    return emitProgram(image, program, options);
}

}  // namespace xlat
