// Function discovery, ranges, reachability and the three kinds of labels.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <unordered_map>

#include "register_values.h"
#include "translator.h"

namespace xlat {
namespace {

std::string hex8(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

bool isConditionalBranch(const Instruction& in) {
    return in.flow() == Flow::Branch || in.flow() == Flow::BranchLikely;
}

}  // namespace

TranslationError::TranslationError(std::uint32_t address, std::uint32_t word, const std::string& what)
    : std::runtime_error("at " + hex8(address) + " (word " + hex8(word) + "): " + what), m_address(address),
      m_word(word) {}

std::string functionName(std::uint32_t start) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "sub_%08X_0x%x", start, start);
    return buf;
}

int Program::functionAt(std::uint32_t address) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](std::uint32_t a, const Function& f) { return a < f.start; });
    if (it == functions.begin()) {
        return -1;
    }
    --it;
    return it->contains(address) ? static_cast<int>(it - functions.begin()) : -1;
}

int Program::functionStartingAt(std::uint32_t address) const {
    const int i = functionAt(address);
    return i >= 0 && functions[static_cast<std::size_t>(i)].start == address ? i : -1;
}

std::vector<std::uint32_t> discoverFunctionStarts(const ElfImage& image, const Options& options) {
    std::set<std::uint32_t> starts;
    auto add = [&](std::uint32_t a) {
        if ((a & 3) == 0 && image.isCode(a)) {
            starts.insert(a);
        }
    };
    add(image.entry);
    for (std::uint32_t a : options.extraStarts) {
        if ((a & 3) != 0 || !image.isCode(a)) {
            throw std::runtime_error("extra start " + hex8(a) + " is not an aligned code address");
        }
        starts.insert(a);
    }
    bool haveSymbols = false;
    if (!options.ignoreSymbols) {
        for (const Symbol& s : image.symbols) {
            if (s.function && image.isCode(s.value)) {
                add(s.value);
                haveSymbols = true;
            }
        }
    }
    if (haveSymbols) {
        return {starts.begin(), starts.end()};
    }
    // Stripped: the targets of every JAL, and every constant that points at
    // code, whether built by LUI + ADDIU/ORI or stored as a data word.
    for (const auto& [begin, end] : image.codeRanges) {
        std::uint32_t luiValue[32] = {};
        bool luiKnown[32] = {};
        for (std::uint32_t a = begin; a + 4 <= end; a += 4) {
            const auto w = image.word(a);
            if (!w) {
                continue;
            }
            const Instruction in = decode(*w, a);
            if (in.op == Op::JAL) {
                add(in.branchTarget());
            } else if (in.op == Op::LUI) {
                luiValue[in.rt] = std::uint32_t{in.imm()} << 16;
                luiKnown[in.rt] = true;
            } else if ((in.op == Op::ADDIU || in.op == Op::ORI) && luiKnown[in.rs]) {
                const std::uint32_t v = in.op == Op::ADDIU ? luiValue[in.rs] + static_cast<std::uint32_t>(in.simm())
                                                           : luiValue[in.rs] | in.imm();
                add(v);
            }
        }
    }
    // Data words (read-only data shares the text segment, so every word
    // outside the code ranges counts).
    for (const Segment& seg : image.segments) {
        for (std::size_t off = 0; off + 4 <= seg.bytes.size(); off += 4) {
            if (image.isCode(seg.vaddr + static_cast<std::uint32_t>(off))) {
                continue;
            }
            std::uint32_t v;
            std::memcpy(&v, seg.bytes.data() + off, 4);
            add(v);
        }
    }
    // A discovered start on the delay slot of the word before it is a value
    // that only looks like a code address: a function cannot begin there.
    std::vector<std::uint32_t> kept;
    for (std::uint32_t a : starts) {
        const auto previous = image.isCode(a - 4) ? image.word(a - 4) : std::nullopt;
        const bool inSlot = previous && decode(*previous, a - 4).hasDelaySlot();
        const bool given = a == image.entry ||
                           std::find(options.extraStarts.begin(), options.extraStarts.end(), a) !=
                               options.extraStarts.end();
        if (!inSlot || given) {
            kept.push_back(a);
        }
    }
    return kept;
}

namespace {

// Reachability from the start and every resume label: which words are
// emitted, the jump labels, and the jump labels that fall on a delay slot.
void walkFunction(const ElfImage& image, Function& f) {
    f.emitted.assign(f.words.size(), false);
    f.jumpLabels.clear();
    f.slotLabels.clear();
    std::vector<std::uint32_t> work{f.start};
    work.insert(work.end(), f.resumeLabels.begin(), f.resumeLabels.end());
    std::vector<std::uint32_t> slots;
    auto visit = [&](std::uint32_t a) {
        if (f.contains(a) && !f.emitted[(a - f.start) / 4]) {
            f.emitted[(a - f.start) / 4] = true;
            work.push_back(a);
        }
    };
    for (std::uint32_t root : std::vector<std::uint32_t>(work)) {
        f.emitted[(root - f.start) / 4] = true;
    }
    while (!work.empty()) {
        const std::uint32_t a = work.back();
        work.pop_back();
        const Instruction& in = f.at(a);
        const Flow flow = in.flow();
        if (flow == Flow::None) {
            if (in.op != Op::ERET) {
                visit(a + 4);
            }
            continue;
        }
        slots.push_back(a + 4);
        const std::uint32_t t = in.branchTarget();
        switch (flow) {
        case Flow::Branch:
        case Flow::BranchLikely:
            if (f.contains(t)) {
                f.jumpLabels.insert(t);
                visit(t);
            }
            if (!in.alwaysTaken() || in.linksRa()) {
                visit(a + 8);
            }
            break;
        case Flow::Jump:
            if (f.contains(t)) {
                f.jumpLabels.insert(t);
                visit(t);
            }
            break;
        case Flow::Call:
            if (f.contains(t)) {
                f.jumpLabels.insert(t);
                visit(t);
            }
            visit(a + 8);
            break;
        case Flow::CallReg:
            visit(a + 8);
            break;
        default:
            break;
        }
    }
    f.jumpLabels.insert(f.resumeLabels.begin(), f.resumeLabels.end());
    // Delay slots of emitted branches are part of the branch; a jump
    // label on one becomes a slot label tested at the branch's head.
    for (std::uint32_t s : slots) {
        const std::uint32_t b = s - 4;
        const Instruction slot = f.contains(s) ? f.at(s) : decode(image.word(s).value_or(0), s);
        if (slot.hasDelaySlot()) {
            throw TranslationError(s, slot.word,
                                   "branch or jump in the delay slot of the branch at " + hex8(b));
        }
        if (f.contains(s) && f.jumpLabels.count(s) != 0) {
            f.slotLabels.insert(s);
        }
    }
    // A slot label's own code runs inside the branch's slot test; the walk
    // from it has already reached the instructions after it.
    for (std::uint32_t s : f.slotLabels) {
        f.emitted[(s - f.start) / 4] = false;
    }
    f.emittedCount = static_cast<std::size_t>(std::count(f.emitted.begin(), f.emitted.end(), true));
}

// Whether execution could begin at a inside f: every instruction reachable
// from there inside the function decodes, and no branch sits in a delay
// slot. A constant that only looks like a code address (data kept among the
// code) fails this and makes no label, instead of stopping the translator
// on words nothing ever runs.
bool looksLikeCode(const ElfImage& image, const Function& f, std::uint32_t a) {
    std::vector<bool> seen(f.words.size(), false);
    std::vector<std::uint32_t> work{a};
    auto visit = [&](std::uint32_t b) {
        if (f.contains(b) && !f.emitted[(b - f.start) / 4] && !seen[(b - f.start) / 4]) {
            seen[(b - f.start) / 4] = true;
            work.push_back(b);
        }
    };
    seen[(a - f.start) / 4] = true;
    while (!work.empty()) {
        const std::uint32_t b = work.back();
        work.pop_back();
        const Instruction& in = f.at(b);
        if (in.op == Op::Invalid) {
            return false;
        }
        const Flow flow = in.flow();
        if (flow == Flow::None) {
            if (in.op != Op::ERET) {
                visit(b + 4);
            }
            continue;
        }
        const Instruction slot = f.contains(b + 4) ? f.at(b + 4) : decode(image.word(b + 4).value_or(0), b + 4);
        if (slot.op == Op::Invalid || slot.hasDelaySlot()) {
            return false;
        }
        const std::uint32_t t = in.branchTarget();
        switch (flow) {
        case Flow::Branch:
        case Flow::BranchLikely:
            visit(t);
            if (!in.alwaysTaken() || in.linksRa()) {
                visit(b + 8);
            }
            break;
        case Flow::Jump:
            visit(t);
            break;
        case Flow::Call:
            visit(t);
            visit(b + 8);
            break;
        case Flow::CallReg:
            visit(b + 8);
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

Program analyzeProgram(const ElfImage& image, const Options& options) {
    Program program;
    program.entry = image.entry;
    const std::vector<std::uint32_t> starts = discoverFunctionStarts(image, options);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        Function f;
        f.start = starts[i];
        std::uint32_t limit = 0;
        for (const auto& [begin, end] : image.codeRanges) {
            if (f.start >= begin && f.start < end) {
                limit = end;
            }
        }
        f.end = (i + 1 < starts.size() && starts[i + 1] < limit) ? starts[i + 1] : (limit & ~3u);
        f.name = functionName(f.start);
        for (std::uint32_t a = f.start; a < f.end; a += 4) {
            f.words.push_back(decode(image.word(a).value_or(0), a));
        }
        f.emitted.assign(f.words.size(), false);
        program.functions.push_back(std::move(f));
    }

    // Resume labels: call return addresses and backward-branch targets of the
    // whole range, plus calls to the middle of the function itself.
    for (Function& f : program.functions) {
        for (const Instruction& in : f.words) {
            const Flow flow = in.flow();
            if (flow == Flow::Call || flow == Flow::CallReg || in.linksRa()) {
                const std::uint32_t r = in.address + 8;
                if (r > f.start && r < f.end) {
                    f.resumeLabels.insert(r);
                }
            }
            if (isConditionalBranch(in) || flow == Flow::Jump || flow == Flow::Call) {
                const std::uint32_t t = in.branchTarget();
                const bool backward = t <= in.address;
                if (f.contains(t) && t != f.start && (backward || flow == Flow::Call || in.linksRa())) {
                    f.resumeLabels.insert(t);
                }
            }
        }
    }
    // A direct transfer into the middle of another function enters it there:
    // the target becomes a resume label of the function that holds it, so the
    // function table maps it.
    for (const Function& f : program.functions) {
        for (const Instruction& in : f.words) {
            const Flow flow = in.flow();
            if (!(isConditionalBranch(in) || flow == Flow::Jump || flow == Flow::Call)) {
                continue;
            }
            const std::uint32_t t = in.branchTarget();
            if (f.contains(t)) {
                continue;
            }
            const int owner = program.functionAt(t);
            if (owner >= 0 && program.functions[static_cast<std::size_t>(owner)].start != t) {
                program.functions[static_cast<std::size_t>(owner)].resumeLabels.insert(t);
            }
        }
    }

    // Code addresses stored as data (jump tables above all) inside a function
    // that jumps through a register other than ra: each one is an entry the
    // register jump can reach, so it is a resume label (registered, and a
    // jump label once the walk below adds it).
    for (const Segment& seg : image.segments) {
        for (std::size_t off = 0; off + 4 <= seg.bytes.size(); off += 4) {
            const std::uint32_t at = seg.vaddr + static_cast<std::uint32_t>(off);
            if (image.isCode(at)) {
                continue;
            }
            std::uint32_t v;
            std::memcpy(&v, seg.bytes.data() + off, 4);
            const int owner = (v & 3) == 0 ? program.functionAt(v) : -1;
            if (owner < 0) {
                continue;
            }
            Function& f = program.functions[static_cast<std::size_t>(owner)];
            const bool jumpsThroughRegister = std::any_of(f.words.begin(), f.words.end(), [](const Instruction& in) {
                return in.op == Op::JR && in.rs != 31;
            });
            if (v != f.start && jumpsThroughRegister) {
                f.resumeLabels.insert(v);
            }
        }
    }
    // A branch, jump or call in a function's last word continues past the
    // range: the address after its slot enters the next function there.
    for (const Function& f : program.functions) {
        if (f.words.empty() || !f.words.back().hasDelaySlot()) {
            continue;
        }
        const std::uint32_t after = f.end + 4;
        const int owner = program.functionAt(after);
        if (owner >= 0 && program.functions[static_cast<std::size_t>(owner)].start != after) {
            program.functions[static_cast<std::size_t>(owner)].resumeLabels.insert(after);
        }
    }

    // Reachability, then what the registers hold along it: the code
    // addresses the code builds, and the targets of register jumps that go
    // through a table of offsets, become resume labels of the functions that
    // hold them, and reachability continues from there, until no function
    // gains a label.
    std::vector<bool> dirty(program.functions.size(), true);
    std::vector<std::vector<IndirectJump>> jumps(program.functions.size());
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < program.functions.size(); ++i) {
            if (dirty[i]) {
                walkFunction(image, program.functions[i]);
            }
        }
        std::vector<bool> gained(program.functions.size(), false);
        for (std::size_t i = 0; i < program.functions.size(); ++i) {
            if (!dirty[i]) {
                continue;
            }
            RegisterValueFacts facts = followRegisterValues(image, program, program.functions[i]);
            jumps[i] = std::move(facts.jumps);
            for (std::uint32_t a : facts.codeAddresses) {
                Function& owner = program.functions[static_cast<std::size_t>(program.functionAt(a))];
                // An address of its own function that a branch there already
                // reaches is a jump label: a register jump of the function
                // gets there through its jump labels.
                if (&owner == &program.functions[i] && owner.jumpLabels.count(a) != 0) {
                    continue;
                }
                if (owner.resumeLabels.count(a) == 0 && looksLikeCode(image, owner, a)) {
                    owner.resumeLabels.insert(a);
                    gained[static_cast<std::size_t>(&owner - program.functions.data())] = true;
                    again = true;
                }
            }
        }
        dirty = std::move(gained);
    }
    for (const std::vector<IndirectJump>& list : jumps) {
        program.indirectJumps.insert(program.indirectJumps.end(), list.begin(), list.end());
    }
    checkRegistryInvariants(program);
    return program;
}

void checkRegistryInvariants(const Program& program) {
    std::unordered_map<std::uint32_t, std::uint32_t> seen;
    for (const Function& f : program.functions) {
        if (!seen.emplace(f.start, f.start).second) {
            throw std::runtime_error("function start " + hex8(f.start) + " occurs twice");
        }
    }
    for (const Function& f : program.functions) {
        for (std::uint32_t label : f.resumeLabels) {
            if (label <= f.start || label >= f.end) {
                throw std::runtime_error("resume label " + hex8(label) + " lies outside its function " + f.name);
            }
            if (!seen.emplace(label, f.start).second) {
                throw std::runtime_error("resume label " + hex8(label) + " of " + f.name +
                                         " is already registered (function start or label)");
            }
        }
    }
}

}  // namespace xlat

namespace xlat {

std::vector<std::string> describeIndirectJumps(const Program& program, std::size_t maxListed) {
    std::size_t jr = 0;
    std::size_t jalr = 0;
    std::size_t unbounded = 0;
    std::vector<std::string> where;
    for (const IndirectJump& j : program.indirectJumps) {
        (j.op == Op::JALR ? jalr : jr) += 1;
        const int owner = program.functionAt(j.address);
        const std::string at = hex8(j.address) + " " + (j.op == Op::JALR ? "jalr" : "jr") + " $" +
                               std::to_string(j.rs) + " in " +
                               (owner >= 0 ? program.functions[static_cast<std::size_t>(owner)].name : "?");
        if (!j.bounded) {
            ++unbounded;
            where.push_back(at + ": targets not bounded");
        }
        for (std::uint32_t t : j.outside) {
            where.push_back(at + ": target " + hex8(t) + " lies outside the translated code");
        }
    }
    std::vector<std::string> lines;
    lines.push_back("indirect jumps: " + std::to_string(jr + jalr) + " (jr " + std::to_string(jr) + ", jalr " +
                    std::to_string(jalr) + "); targets not bounded: " + std::to_string(unbounded));
    for (std::size_t i = 0; i < where.size() && i < maxListed; ++i) {
        lines.push_back("  " + where[i]);
    }
    if (where.size() > maxListed) {
        lines.push_back("  ... and " + std::to_string(where.size() - maxListed) + " more");
    }
    return lines;
}

}  // namespace xlat
