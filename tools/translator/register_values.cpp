// Register values along a function's emitted code: a forward walk over its
// blocks that keeps, per general register and per word of the function's
// own stack frame, a small set of alternatives of one kind and joins them
// where paths meet, until nothing changes.
#include "register_values.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace xlat {
namespace {

// More alternatives than this and a register counts as unknown.
constexpr std::size_t kMaxAlternatives = 8;
// Joins into one block before what still changes there counts as unknown.
constexpr std::uint32_t kJoinsBeforeWidening = 4;
// The longest table of code addresses or offsets a register jump is taken to read.
constexpr std::uint32_t kMaxTableWords = 1024;

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// One register's value.
struct Value {
    enum class Kind : std::uint8_t {
        Unknown,
        Constant,      // (value, 0)
        Indexed,       // (base, 0): the base plus an index the walk does not know
        TableWord,     // (address, 0): a word loaded from a table at address
        BasePlusWord,  // (base, address): the base plus a word of the table at address
        Stack,         // (offset, 0): sp at the function's start plus offset
        StackIndexed,  // (offset, 0): the same plus an index the walk does not know
    };
    Kind kind = Kind::Unknown;
    std::uint8_t count = 0;
    std::array<Pair, kMaxAlternatives> items{};  // ascending

    static Value constant(std::uint32_t v) {
        Value x;
        x.kind = Kind::Constant;
        x.count = 1;
        x.items[0] = {v, 0};
        return x;
    }
    bool is(Kind k) const { return kind == k; }
    bool isZero() const { return kind == Kind::Constant && count == 1 && items[0].first == 0; }
    const Pair* begin() const { return items.data(); }
    const Pair* end() const { return items.data() + count; }
    // Adds an alternative; false when that makes too many.
    bool add(Pair p) {
        Pair* last = items.data() + count;
        Pair* at = std::lower_bound(items.data(), last, p);
        if (at != last && *at == p) {
            return true;
        }
        if (count == kMaxAlternatives) {
            return false;
        }
        std::move_backward(at, last, last + 1);
        *at = p;
        ++count;
        return true;
    }
    bool operator==(const Value& o) const {
        return kind == o.kind && count == o.count && std::equal(begin(), end(), o.begin());
    }
};

using Registers = std::array<Value, 32>;
// Words of the stack frame known to hold a value, by offset from sp at the
// function's start (ascending; unknown words are left out).
using StackWords = std::vector<std::pair<std::uint32_t, Value>>;

struct State {
    Registers regs;
    StackWords stack;
    bool operator==(const State& o) const { return regs == o.regs && stack == o.stack; }
};

// Every alternative of a combined with every alternative of b.
template <class F>
Value pairwise(Value::Kind kind, const Value& a, const Value& b, F&& combine) {
    Value out;
    out.kind = kind;
    for (const Pair& x : a) {
        for (const Pair& y : b) {
            if (!out.add(combine(x, y))) {
                return {};
            }
        }
    }
    return out;
}

Value join(const Value& a, const Value& b) {
    if (a == b) {
        return a;
    }
    if (a.kind != b.kind || a.is(Value::Kind::Unknown)) {
        return {};
    }
    Value out = a;
    for (const Pair& p : b) {
        if (!out.add(p)) {
            return {};
        }
    }
    return out;
}

using K = Value::Kind;

Value plus(const Value& a, const Value& b) {
    if (a.isZero()) {
        return b;
    }
    if (b.isZero()) {
        return a;
    }
    auto sum = [](Pair x, Pair y) { return Pair{x.first + y.first, 0}; };
    if (a.is(K::Stack) || b.is(K::Stack)) {
        const Value& frame = a.is(K::Stack) ? a : b;
        const Value& other = a.is(K::Stack) ? b : a;
        if (other.is(K::Constant)) {
            return pairwise(K::Stack, frame, other, sum);
        }
        if (other.is(K::Unknown)) {
            Value out = frame;
            out.kind = K::StackIndexed;
            return out;
        }
        return {};
    }
    const Value& c = a.is(K::Constant) ? a : b;
    const Value& other = a.is(K::Constant) ? b : a;
    if (!c.is(K::Constant)) {
        return {};
    }
    switch (other.kind) {
    case K::Constant:
        return pairwise(K::Constant, c, other, sum);
    case K::Indexed:
        return pairwise(K::Indexed, c, other, sum);
    case K::Unknown: {
        Value out = c;
        out.kind = K::Indexed;
        return out;
    }
    case K::TableWord:
        return pairwise(K::BasePlusWord, c, other, [](Pair x, Pair y) { return Pair{x.first, y.first}; });
    default:
        return {};
    }
}

Value plusImmediate(const Value& a, std::int32_t imm) {
    if (!a.is(K::Constant) && !a.is(K::Indexed) && !a.is(K::Stack) && !a.is(K::StackIndexed)) {
        return {};
    }
    return pairwise(a.kind, a, Value::constant(static_cast<std::uint32_t>(imm)),
                    [](Pair x, Pair y) { return Pair{x.first + y.first, 0}; });
}

Value minus(const Value& a, const Value& b) {
    if (b.isZero()) {
        return a;
    }
    if (!a.is(K::Constant) || !b.is(K::Constant)) {
        return {};
    }
    return pairwise(K::Constant, a, b, [](Pair x, Pair y) { return Pair{x.first - y.first, 0}; });
}

Value bitOr(const Value& a, const Value& b) {
    if (a.isZero()) {
        return b;
    }
    if (b.isZero()) {
        return a;
    }
    if (!a.is(K::Constant) || !b.is(K::Constant)) {
        return {};
    }
    return pairwise(K::Constant, a, b, [](Pair x, Pair y) { return Pair{x.first | y.first, 0}; });
}

Value loadWord(const Value& base, std::int32_t offset) {
    if (!base.is(K::Constant) && !base.is(K::Indexed)) {
        return {};
    }
    Value out = plusImmediate(base, offset);
    if (out.is(K::Unknown)) {
        return {};
    }
    out.kind = K::TableWord;
    return out;
}

// The known word of the frame at offset, or unknown.
Value stackWord(const StackWords& stack, std::uint32_t offset) {
    auto it = std::lower_bound(stack.begin(), stack.end(), offset,
                               [](const auto& w, std::uint32_t o) { return w.first < o; });
    return it != stack.end() && it->first == offset ? it->second : Value{};
}

// Forgets every known word that overlaps [offset, offset + size).
void forgetStack(StackWords& stack, std::uint32_t offset, std::uint32_t size) {
    std::erase_if(stack, [&](const auto& w) {
        return static_cast<std::int32_t>(w.first - offset) > -4 && static_cast<std::int32_t>(w.first - offset) < static_cast<std::int32_t>(size);
    });
}

// A word loaded from a frame address: the word stored there, or, through
// an unknown index, any of the known words from there up.
Value loadStack(const StackWords& stack, const Value& base, std::int32_t offset) {
    const Value at = plusImmediate(base, offset);
    Value out;
    bool first = true;
    auto take = [&](const Value& v) {
        out = first ? v : join(out, v);
        first = false;
    };
    for (const Pair& p : at) {
        if (at.is(K::Stack)) {
            take(stackWord(stack, p.first));
            continue;
        }
        bool any = false;
        for (std::uint32_t o = p.first; stackWord(stack, o).kind != K::Unknown; o += 4) {
            take(stackWord(stack, o));
            any = true;
        }
        if (!any) {
            return {};
        }
    }
    return first ? Value{} : out;
}

// The width of a store, or 0 for an instruction that stores nothing.
std::uint32_t storeWidth(Op op) {
    switch (op) {
    case Op::SB: return 1;
    case Op::SH: return 2;
    case Op::SW: case Op::SWL: case Op::SWR: case Op::SWC1: return 4;
    case Op::SD: case Op::SDL: case Op::SDR: return 8;
    case Op::SQ: case Op::SQC2: return 16;
    default: return 0;
    }
}

// After a call: the callee may have changed every register the calling
// convention does not preserve (s0-s7, gp, sp, s8), and any word of the
// frame whose address it was given.
State afterCall(State s) {
    for (int r = 1; r < 32; ++r) {
        if (!((r >= 16 && r <= 23) || r == 28 || r == 29 || r == 30)) {
            s.regs[static_cast<std::size_t>(r)] = {};
        }
    }
    s.stack.clear();
    return s;
}

// The state on entry at the start: sp is the frame's base, the rest unknown.
State atStart() {
    State s;
    s.regs[29].kind = K::Stack;
    s.regs[29].count = 1;
    return s;
}

class ValueWalk {
public:
    ValueWalk(const ElfImage& image, const Program& program, const Function& f)
        : m_image(image), m_program(program), m_f(f), m_leader(f.words.size(), false) {
        auto mark = [&](std::uint32_t a) {
            if (m_f.contains(a)) {
                m_leader[(a - m_f.start) / 4] = true;
            }
        };
        mark(f.start);
        for (std::uint32_t a : f.jumpLabels) {
            mark(a);
        }
        for (std::uint32_t a : f.slotLabels) {
            mark(a);
        }
        for (std::uint32_t a = f.start; a < f.end; a += 4) {
            if (f.isEmitted(a) && f.at(a).hasDelaySlot()) {
                mark(a + 8);
            }
        }
    }

    RegisterValueFacts run() {
        merge(m_f.start, atStart());
        drain();
        // Labels that nothing inside the function reaches are entered from
        // outside with registers the walk knows nothing about.
        for (std::uint32_t l : m_f.resumeLabels) {
            if (m_states.count(l) == 0) {
                merge(l, State{});
                drain();
            }
        }
        RegisterValueFacts facts;
        for (std::uint32_t a : m_codeAddresses) {
            const int owner = m_program.functionAt(a);
            if ((a & 3) == 0 && owner >= 0 && m_program.functions[static_cast<std::size_t>(owner)].start != a) {
                facts.codeAddresses.push_back(a);
            }
        }
        for (auto& [address, jump] : m_jumps) {
            facts.jumps.push_back(std::move(jump));
        }
        return facts;
    }

private:
    const ElfImage& m_image;
    const Program& m_program;
    const Function& m_f;
    std::vector<bool> m_leader;
    struct BlockState {
        BlockState(const State& s) : state(s) {}
        State state;
        std::uint32_t joins = 0;
    };
    std::unordered_map<std::uint32_t, BlockState> m_states;  // at block starts
    std::set<std::uint32_t> m_work;
    std::set<std::uint32_t> m_codeAddresses;
    std::map<std::uint32_t, IndirectJump> m_jumps;

    static Value reg(const State& s, int r) { return r == 0 ? Value::constant(0) : s.regs[static_cast<std::size_t>(r)]; }

    bool isLeader(std::uint32_t a) const { return m_f.contains(a) && m_leader[(a - m_f.start) / 4]; }

    void merge(std::uint32_t a, const State& s) {
        if (!m_f.contains(a)) {
            return;
        }
        m_leader[(a - m_f.start) / 4] = true;
        auto [it, inserted] = m_states.try_emplace(a, s);
        if (!inserted) {
            // A block entered again and again (a loop head whose counter
            // takes one more value per trip) stops collecting alternatives:
            // what still changes there becomes unknown.
            State& have = it->second.state;
            if (have == s) {
                return;
            }
            const bool widen = ++it->second.joins > kJoinsBeforeWidening;
            bool changed = false;
            for (std::size_t r = 0; r < 32; ++r) {
                if (have.regs[r] == s.regs[r]) {
                    continue;
                }
                Value joined = widen ? Value{} : join(have.regs[r], s.regs[r]);
                if (!(joined == have.regs[r])) {
                    have.regs[r] = joined;
                    changed = true;
                }
            }
            // A frame word stays known where both paths know it.
            StackWords words;
            for (const auto& [offset, value] : have.stack) {
                const Value other = stackWord(s.stack, offset);
                const Value joined = other == value ? value : widen ? Value{} : join(value, other);
                if (!joined.is(K::Unknown)) {
                    words.emplace_back(offset, joined);
                }
            }
            if (!(words == have.stack)) {
                have.stack = std::move(words);
                changed = true;
            }
            if (!changed) {
                return;
            }
        }
        m_work.insert(a);
    }

    void drain() {
        while (!m_work.empty()) {
            const std::uint32_t a = *m_work.begin();
            m_work.erase(m_work.begin());
            walkBlock(a, m_states.at(a).state);
        }
    }

    // The effect of one instruction on the registers.
    void step(State& s, const Instruction& in) {
        if (const std::uint32_t width = storeWidth(in.op)) {
            store(s, in, width);
            return;
        }
        const std::uint32_t writes = gprWrites(in) & ~1u;
        if (writes == 0) {
            return;
        }
        Value out;
        bool builds = false;
        switch (in.op) {
        case Op::LUI:
            out = Value::constant(std::uint32_t{in.imm()} << 16);
            break;
        case Op::ADDIU: case Op::ADDI: case Op::DADDIU: case Op::DADDI:
            out = plusImmediate(reg(s, in.rs), in.simm());
            builds = true;
            break;
        case Op::ORI:
            out = bitOr(reg(s, in.rs), Value::constant(in.imm()));
            builds = true;
            break;
        case Op::ADDU: case Op::ADD: case Op::DADDU: case Op::DADD:
            out = plus(reg(s, in.rs), reg(s, in.rt));
            builds = true;
            break;
        case Op::SUBU: case Op::SUB: case Op::DSUBU: case Op::DSUB:
            out = minus(reg(s, in.rs), reg(s, in.rt));
            builds = true;
            break;
        case Op::OR:
            out = bitOr(reg(s, in.rs), reg(s, in.rt));
            builds = true;
            break;
        case Op::MOVN: case Op::MOVZ:
            out = join(reg(s, in.rd), reg(s, in.rs));
            break;
        case Op::LW: {
            const Value base = reg(s, in.rs);
            out = base.is(K::Stack) || base.is(K::StackIndexed) ? loadStack(s.stack, base, in.simm())
                                                                : loadWord(base, in.simm());
            break;
        }
        default:
            break;
        }
        if (builds && out.is(K::Constant)) {
            for (const Pair& p : out) {
                m_codeAddresses.insert(p.first);
            }
        }
        for (int r = 1; r < 32; ++r) {
            if ((writes >> r) & 1u) {
                s.regs[static_cast<std::size_t>(r)] = out;
            }
        }
    }

    // A store into the frame at a known offset sets or forgets the words
    // it covers; a store to a constant address leaves the frame alone; any
    // other store may reach the frame and forgets all of it.
    static void store(State& s, const Instruction& in, std::uint32_t width) {
        const Value base = reg(s, in.rs);
        if (base.is(K::Constant)) {
            return;
        }
        if (!base.is(K::Stack) || base.count != 1) {
            s.stack.clear();
            return;
        }
        const std::uint32_t at = base.items[0].first + static_cast<std::uint32_t>(in.simm());
        forgetStack(s.stack, at, width);
        const Value v = reg(s, in.rt);
        if (in.op == Op::SW && !v.is(K::Unknown)) {
            auto it = std::lower_bound(s.stack.begin(), s.stack.end(), at,
                                       [](const auto& w, std::uint32_t o) { return w.first < o; });
            s.stack.emplace(it, at, v);
        }
    }

    void walkBlock(std::uint32_t a, State s) {
        for (;;) {
            if (!m_f.contains(a) || !(m_f.isEmitted(a) || m_f.slotLabels.count(a) != 0)) {
                return;
            }
            const Instruction& in = m_f.at(a);
            if (in.hasDelaySlot()) {
                transfer(in, s);
                return;
            }
            step(s, in);
            if (in.op == Op::ERET) {
                return;
            }
            a += 4;
            if (isLeader(a)) {
                merge(a, s);
                return;
            }
        }
    }

    Instruction instructionAt(std::uint32_t a) const {
        return m_f.contains(a) ? m_f.at(a) : decode(m_image.word(a).value_or(0), a);
    }

    void transfer(const Instruction& in, State s) {
        const Instruction slot = instructionAt(in.address + 4);
        const std::uint32_t next = in.address + 8;
        const std::uint32_t t = in.branchTarget();
        switch (in.flow()) {
        case Flow::Branch:
        case Flow::BranchLikely: {
            step(s, in);  // a linking branch writes ra before its slot
            State taken = s;
            step(taken, slot);
            const State& notTaken = in.flow() == Flow::BranchLikely ? s : taken;
            if (in.linksRa()) {
                merge(next, afterCall(taken));
            } else if (m_f.contains(t)) {
                merge(t, taken);
            }
            if (!in.alwaysTaken()) {
                merge(next, notTaken);
            }
            return;
        }
        case Flow::Jump:
            step(s, slot);
            merge(t, s);
            return;
        case Flow::Call:
            step(s, in);
            step(s, slot);
            merge(t, s);
            merge(next, afterCall(s));
            return;
        case Flow::JumpReg:
        case Flow::CallReg: {
            const Value target = reg(s, in.rs);
            step(s, in);
            step(s, slot);
            if (in.op == Op::JR && in.rs == 31) {
                return;
            }
            for (std::uint32_t a : classify(in, target)) {
                merge(a, s);
            }
            if (in.flow() == Flow::CallReg) {
                merge(next, afterCall(s));
            }
            return;
        }
        case Flow::None:
            return;
        }
    }

    // Records the jump and returns its known targets.
    std::vector<std::uint32_t> classify(const Instruction& in, const Value& v) {
        std::vector<std::uint32_t> targets;
        bool bounded = false;
        auto tableWord = [&](std::uint32_t at) -> std::optional<std::uint32_t> {
            if (m_image.isCode(at)) {
                return std::nullopt;
            }
            return m_image.word(at);
        };
        switch (v.kind) {
        case K::Constant:
            bounded = true;
            for (const Pair& p : v) {
                targets.push_back(p.first);
            }
            break;
        case K::TableWord:
            for (const Pair& p : v) {
                for (std::uint32_t i = 0; i < kMaxTableWords; ++i) {
                    const auto w = tableWord(p.first + 4 * i);
                    if (!w || (*w & 3) != 0 || m_program.functionAt(*w) < 0) {
                        break;
                    }
                    targets.push_back(*w);
                }
            }
            bounded = !targets.empty();
            break;
        case K::BasePlusWord:
            for (const Pair& p : v) {
                const int owner = m_program.functionAt(p.first);
                if (owner < 0) {
                    continue;
                }
                const Function& g = m_program.functions[static_cast<std::size_t>(owner)];
                for (std::uint32_t i = 0; i < kMaxTableWords; ++i) {
                    const auto w = tableWord(p.second + 4 * i);
                    const std::uint32_t target = w ? p.first + *w : 0;
                    if (!w || (target & 3) != 0 || !g.contains(target)) {
                        break;
                    }
                    targets.push_back(target);
                }
            }
            bounded = !targets.empty();
            break;
        default:
            break;
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        IndirectJump jump;
        jump.address = in.address;
        jump.op = in.op;
        jump.rs = in.rs;
        jump.bounded = bounded;
        std::vector<std::uint32_t> inside;
        for (std::uint32_t a : targets) {
            if (a == 0 && in.op == Op::JALR) {
                continue;  // a call through a null pointer does nothing
            }
            m_codeAddresses.insert(a);
            jump.targets.push_back(a);
            if (m_program.functionAt(a) < 0) {
                jump.outside.push_back(a);
            } else if (m_f.contains(a)) {
                inside.push_back(a);
            }
        }
        m_jumps[in.address] = std::move(jump);
        return inside;
    }
};

}  // namespace

RegisterValueFacts followRegisterValues(const ElfImage& image, const Program& program, const Function& f) {
    return ValueWalk(image, program, f).run();
}

}  // namespace xlat
