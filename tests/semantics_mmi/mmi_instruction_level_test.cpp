// The instruction-level multimedia helpers (one per mnemonic, fields as
// arguments) run from assembled words: each must leave the whole context as
// the value-level helper applied to the word's own rs, rt and rd does, so the
// argument order of every helper matches the instruction encoding.
#include <random>

#include "r5900_mmi.h"
#include "semantics_test_util.h"

namespace {

using namespace semtest;

// Checks that the helpers taking register numbers do the same as the value-level helpers taking
// 128-bit values. A table entry pairs an assembled word with two functions, and the main test
// fills a context with random state, copies it, runs one function on each copy and compares the
// two contexts in full. A swapped pair of arguments thus shows up as a differing register, HI or
// LO. The last test covers register 0, whose special rule the table's direct r[] accesses do not
// model.
struct InstructionCase {
    // Goes into the failure trace, which is how a mismatch in the shared loop is tied to its
    // instruction.
    const char* name;
    // Both functions take their register numbers from this word, so the operand positions come
    // from the encoding and not from a second hand-written list.
    std::uint32_t word;
    // Calls the r5900 helper with register indices. A plain function pointer is enough because the
    // lambdas capture nothing, which also means that they can use no more than the context and the
    // word they are given.
    void (*run)(R5900Context*, std::uint32_t);
    // Builds the reference result by reading c->r directly, calling the ps2 helper on the values
    // and storing what it returns. This access has no special case for index 0, so a word that
    // names register 0 as an operand or a destination would not be modelled here.
    void (*expect)(R5900Context*, std::uint32_t);
};

// The entries differ in operand order by form. Three-register forms take rd, rs, rt, but the
// variable shifts take rd, rt, rs at instruction level and rs, rt at value level. Immediate shifts
// pass sa as a run-time int on one side and as a template argument on the other, so the latter
// comes from the fixture constant. Divides and moves to HI or LO have no rd, and PLZCW replaces
// the low 64 bits of rd while its upper half stays.
const InstructionCase kCases[] = {
    {"paddb", fixture::all_paddb, [](R5900Context* c, std::uint32_t w) { r5900::PADDB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"paddh", fixture::all_paddh, [](R5900Context* c, std::uint32_t w) { r5900::PADDH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"paddw", fixture::all_paddw, [](R5900Context* c, std::uint32_t w) { r5900::PADDW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubb", fixture::all_psubb, [](R5900Context* c, std::uint32_t w) { r5900::PSUBB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubh", fixture::all_psubh, [](R5900Context* c, std::uint32_t w) { r5900::PSUBH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubw", fixture::all_psubw, [](R5900Context* c, std::uint32_t w) { r5900::PSUBW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"paddsb", fixture::all_paddsb, [](R5900Context* c, std::uint32_t w) { r5900::PADDSB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddsb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"paddsh", fixture::all_paddsh, [](R5900Context* c, std::uint32_t w) { r5900::PADDSH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddsh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"paddsw", fixture::all_paddsw, [](R5900Context* c, std::uint32_t w) { r5900::PADDSW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddsw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"paddub", fixture::all_paddub, [](R5900Context* c, std::uint32_t w) { r5900::PADDUB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_paddub(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"padduh", fixture::all_padduh, [](R5900Context* c, std::uint32_t w) { r5900::PADDUH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_padduh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"padduw", fixture::all_padduw, [](R5900Context* c, std::uint32_t w) { r5900::PADDUW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_padduw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubsb", fixture::all_psubsb, [](R5900Context* c, std::uint32_t w) { r5900::PSUBSB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubsb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubsh", fixture::all_psubsh, [](R5900Context* c, std::uint32_t w) { r5900::PSUBSH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubsh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubsw", fixture::all_psubsw, [](R5900Context* c, std::uint32_t w) { r5900::PSUBSW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubsw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubub", fixture::all_psubub, [](R5900Context* c, std::uint32_t w) { r5900::PSUBUB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubub(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubuh", fixture::all_psubuh, [](R5900Context* c, std::uint32_t w) { r5900::PSUBUH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubuh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psubuw", fixture::all_psubuw, [](R5900Context* c, std::uint32_t w) { r5900::PSUBUW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psubuw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"padsbh", fixture::all_padsbh, [](R5900Context* c, std::uint32_t w) { r5900::PADSBH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_padsbh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pceqb", fixture::all_pceqb, [](R5900Context* c, std::uint32_t w) { r5900::PCEQB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pceqb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pceqh", fixture::all_pceqh, [](R5900Context* c, std::uint32_t w) { r5900::PCEQH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pceqh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pceqw", fixture::all_pceqw, [](R5900Context* c, std::uint32_t w) { r5900::PCEQW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pceqw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pcgtb", fixture::all_pcgtb, [](R5900Context* c, std::uint32_t w) { r5900::PCGTB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pcgtb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pcgth", fixture::all_pcgth, [](R5900Context* c, std::uint32_t w) { r5900::PCGTH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pcgth(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pcgtw", fixture::all_pcgtw, [](R5900Context* c, std::uint32_t w) { r5900::PCGTW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pcgtw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pminh", fixture::all_pminh, [](R5900Context* c, std::uint32_t w) { r5900::PMINH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pminh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmaxh", fixture::all_pmaxh, [](R5900Context* c, std::uint32_t w) { r5900::PMAXH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmaxh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pminw", fixture::all_pminw, [](R5900Context* c, std::uint32_t w) { r5900::PMINW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pminw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmaxw", fixture::all_pmaxw, [](R5900Context* c, std::uint32_t w) { r5900::PMAXW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmaxw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pand", fixture::all_pand, [](R5900Context* c, std::uint32_t w) { r5900::PAND(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pand(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"por", fixture::all_por, [](R5900Context* c, std::uint32_t w) { r5900::POR(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_por(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pxor", fixture::all_pxor, [](R5900Context* c, std::uint32_t w) { r5900::PXOR(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pxor(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pnor", fixture::all_pnor, [](R5900Context* c, std::uint32_t w) { r5900::PNOR(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pnor(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pextlb", fixture::all_pextlb, [](R5900Context* c, std::uint32_t w) { r5900::PEXTLB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pextlb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pextub", fixture::all_pextub, [](R5900Context* c, std::uint32_t w) { r5900::PEXTUB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pextub(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pextlh", fixture::all_pextlh, [](R5900Context* c, std::uint32_t w) { r5900::PEXTLH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pextlh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pextuh", fixture::all_pextuh, [](R5900Context* c, std::uint32_t w) { r5900::PEXTUH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pextuh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pextlw", fixture::all_pextlw, [](R5900Context* c, std::uint32_t w) { r5900::PEXTLW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pextlw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pextuw", fixture::all_pextuw, [](R5900Context* c, std::uint32_t w) { r5900::PEXTUW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pextuw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pcpyld", fixture::all_pcpyld, [](R5900Context* c, std::uint32_t w) { r5900::PCPYLD(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pcpyld(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pcpyud", fixture::all_pcpyud, [](R5900Context* c, std::uint32_t w) { r5900::PCPYUD(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pcpyud(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"ppacb", fixture::all_ppacb, [](R5900Context* c, std::uint32_t w) { r5900::PPACB(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_ppacb(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"ppach", fixture::all_ppach, [](R5900Context* c, std::uint32_t w) { r5900::PPACH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_ppach(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"ppacw", fixture::all_ppacw, [](R5900Context* c, std::uint32_t w) { r5900::PPACW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_ppacw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pinth", fixture::all_pinth, [](R5900Context* c, std::uint32_t w) { r5900::PINTH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pinth(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pinteh", fixture::all_pinteh, [](R5900Context* c, std::uint32_t w) { r5900::PINTEH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pinteh(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"qfsrv", fixture::all_qfsrv, [](R5900Context* c, std::uint32_t w) { r5900::QFSRV(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_qfsrv(c->r[rsOf(w)], c->r[rtOf(w)], c->sa & 0x7F); }},
    {"pmulth", fixture::all_pmulth, [](R5900Context* c, std::uint32_t w) { r5900::PMULTH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmulth(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmaddh", fixture::all_pmaddh, [](R5900Context* c, std::uint32_t w) { r5900::PMADDH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmaddh(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmsubh", fixture::all_pmsubh, [](R5900Context* c, std::uint32_t w) { r5900::PMSUBH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmsubh(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"phmadh", fixture::all_phmadh, [](R5900Context* c, std::uint32_t w) { r5900::PHMADH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_phmadh(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"phmsbh", fixture::all_phmsbh, [](R5900Context* c, std::uint32_t w) { r5900::PHMSBH(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_phmsbh(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmultw", fixture::all_pmultw, [](R5900Context* c, std::uint32_t w) { r5900::PMULTW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmultw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmultuw", fixture::all_pmultuw, [](R5900Context* c, std::uint32_t w) { r5900::PMULTUW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmultuw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmaddw", fixture::all_pmaddw, [](R5900Context* c, std::uint32_t w) { r5900::PMADDW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmaddw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmadduw", fixture::all_pmadduw, [](R5900Context* c, std::uint32_t w) { r5900::PMADDUW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmadduw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmsubw", fixture::all_pmsubw, [](R5900Context* c, std::uint32_t w) { r5900::PMSUBW(c, rdOf(w), rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmsubw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pcpyh", fixture::all_pcpyh, [](R5900Context* c, std::uint32_t w) { r5900::PCPYH(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pcpyh(c->r[rtOf(w)]); }},
    {"pexch", fixture::all_pexch, [](R5900Context* c, std::uint32_t w) { r5900::PEXCH(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pexch(c->r[rtOf(w)]); }},
    {"pexcw", fixture::all_pexcw, [](R5900Context* c, std::uint32_t w) { r5900::PEXCW(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pexcw(c->r[rtOf(w)]); }},
    {"pexeh", fixture::all_pexeh, [](R5900Context* c, std::uint32_t w) { r5900::PEXEH(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pexeh(c->r[rtOf(w)]); }},
    {"pexew", fixture::all_pexew, [](R5900Context* c, std::uint32_t w) { r5900::PEXEW(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pexew(c->r[rtOf(w)]); }},
    {"prevh", fixture::all_prevh, [](R5900Context* c, std::uint32_t w) { r5900::PREVH(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_prevh(c->r[rtOf(w)]); }},
    {"prot3w", fixture::all_prot3w, [](R5900Context* c, std::uint32_t w) { r5900::PROT3W(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_prot3w(c->r[rtOf(w)]); }},
    {"pabsh", fixture::all_pabsh, [](R5900Context* c, std::uint32_t w) { r5900::PABSH(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pabsh(c->r[rtOf(w)]); }},
    {"pabsw", fixture::all_pabsw, [](R5900Context* c, std::uint32_t w) { r5900::PABSW(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pabsw(c->r[rtOf(w)]); }},
    {"pext5", fixture::all_pext5, [](R5900Context* c, std::uint32_t w) { r5900::PEXT5(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pext5(c->r[rtOf(w)]); }},
    {"ppac5", fixture::all_ppac5, [](R5900Context* c, std::uint32_t w) { r5900::PPAC5(c, rdOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_ppac5(c->r[rtOf(w)]); }},
    {"psllh", fixture::all_psllh, [](R5900Context* c, std::uint32_t w) { r5900::PSLLH(c, rdOf(w), rtOf(w), static_cast<int>(saOf(w))); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psllh<saOf(fixture::all_psllh)>(c->r[rtOf(w)]); }},
    {"psrlh", fixture::all_psrlh, [](R5900Context* c, std::uint32_t w) { r5900::PSRLH(c, rdOf(w), rtOf(w), static_cast<int>(saOf(w))); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psrlh<saOf(fixture::all_psrlh)>(c->r[rtOf(w)]); }},
    {"psrah", fixture::all_psrah, [](R5900Context* c, std::uint32_t w) { r5900::PSRAH(c, rdOf(w), rtOf(w), static_cast<int>(saOf(w))); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psrah<saOf(fixture::all_psrah)>(c->r[rtOf(w)]); }},
    {"psllw", fixture::all_psllw, [](R5900Context* c, std::uint32_t w) { r5900::PSLLW(c, rdOf(w), rtOf(w), static_cast<int>(saOf(w))); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psllw<saOf(fixture::all_psllw)>(c->r[rtOf(w)]); }},
    {"psrlw", fixture::all_psrlw, [](R5900Context* c, std::uint32_t w) { r5900::PSRLW(c, rdOf(w), rtOf(w), static_cast<int>(saOf(w))); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psrlw<saOf(fixture::all_psrlw)>(c->r[rtOf(w)]); }},
    {"psraw", fixture::all_psraw, [](R5900Context* c, std::uint32_t w) { r5900::PSRAW(c, rdOf(w), rtOf(w), static_cast<int>(saOf(w))); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psraw<saOf(fixture::all_psraw)>(c->r[rtOf(w)]); }},
    {"psllvw", fixture::all_psllvw, [](R5900Context* c, std::uint32_t w) { r5900::PSLLVW(c, rdOf(w), rtOf(w), rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psllvw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psrlvw", fixture::all_psrlvw, [](R5900Context* c, std::uint32_t w) { r5900::PSRLVW(c, rdOf(w), rtOf(w), rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psrlvw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"psravw", fixture::all_psravw, [](R5900Context* c, std::uint32_t w) { r5900::PSRAVW(c, rdOf(w), rtOf(w), rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_psravw(c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pdivw", fixture::all_pdivw, [](R5900Context* c, std::uint32_t w) { r5900::PDIVW(c, rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { ps2_pdivw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pdivuw", fixture::all_pdivuw, [](R5900Context* c, std::uint32_t w) { r5900::PDIVUW(c, rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { ps2_pdivuw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pdivbw", fixture::all_pdivbw, [](R5900Context* c, std::uint32_t w) { r5900::PDIVBW(c, rsOf(w), rtOf(w)); },
     [](R5900Context* c, std::uint32_t w) { ps2_pdivbw(c, c->r[rsOf(w)], c->r[rtOf(w)]); }},
    {"pmfhi", fixture::all_pmfhi, [](R5900Context* c, std::uint32_t w) { r5900::PMFHI(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmfhi(c); }},
    {"pmflo", fixture::all_pmflo, [](R5900Context* c, std::uint32_t w) { r5900::PMFLO(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmflo(c); }},
    {"pmfhl_lw", fixture::all_pmfhl_lw, [](R5900Context* c, std::uint32_t w) { r5900::PMFHL_LW(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmfhl_lw(c); }},
    {"pmfhl_uw", fixture::all_pmfhl_uw, [](R5900Context* c, std::uint32_t w) { r5900::PMFHL_UW(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmfhl_uw(c); }},
    {"pmfhl_slw", fixture::all_pmfhl_slw, [](R5900Context* c, std::uint32_t w) { r5900::PMFHL_SLW(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmfhl_slw(c); }},
    {"pmfhl_lh", fixture::all_pmfhl_lh, [](R5900Context* c, std::uint32_t w) { r5900::PMFHL_LH(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmfhl_lh(c); }},
    {"pmfhl_sh", fixture::all_pmfhl_sh, [](R5900Context* c, std::uint32_t w) { r5900::PMFHL_SH(c, rdOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = ps2_pmfhl_sh(c); }},
    {"pmthi", fixture::all_pmthi, [](R5900Context* c, std::uint32_t w) { r5900::PMTHI(c, rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { ps2_pmthi(c, c->r[rsOf(w)]); }},
    {"pmtlo", fixture::all_pmtlo, [](R5900Context* c, std::uint32_t w) { r5900::PMTLO(c, rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { ps2_pmtlo(c, c->r[rsOf(w)]); }},
    {"pmthl_lw", fixture::all_pmthl_lw, [](R5900Context* c, std::uint32_t w) { r5900::PMTHL_LW(c, rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { ps2_pmthl_lw(c, c->r[rsOf(w)]); }},
    {"plzcw", fixture::all_plzcw, [](R5900Context* c, std::uint32_t w) { r5900::PLZCW(c, rdOf(w), rsOf(w)); },
     [](R5900Context* c, std::uint32_t w) { c->r[rdOf(w)] = _mm_set_epi64x(static_cast<std::int64_t>(hi64(c->r[rdOf(w)])), static_cast<std::int64_t>(ps2_plzcw(c->r[rsOf(w)]))); }},
};

// Equality here shows that operands and destinations are wired correctly, not that the arithmetic
// is right, since an error inside a shared value-level helper could appear on both sides. The
// arithmetic needs tests with independently worked results.
TEST(MmiInstructionLevel, EveryMnemonicMatchesItsValueLevelHelper) {
    // The seed is fixed and the generator runs on through the table. A round draws 62 values for
    // registers, 4 for HI and LO and 1 for sa, so adding an entry shifts the operands of the
    // entries after it by 16 * 67 = 1072 draws.
    std::mt19937_64 rng(0x1A57'0F0E);
    for (const InstructionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Several rounds make it unlikely that a swapped argument passes by chance, as it could
        // where two operands happen to give the same result in either order.
        for (int round = 0; round < 16; ++round) {
            auto actual = freshContext();
            // Filling the registers the instruction does not name matters too: a helper that reads
            // or writes a wrong index then meets a value of its own instead of a zero shared with
            // its neighbours. Index 0 is left as freshContext made it.
            for (int i = 1; i < 32; ++i) {
                actual->r[i] = q128(rng(), rng());
            }
            // The accumulating forms read these four as input, so zeros here would hide a helper
            // that multiplies without adding. The moves from HI and LO need distinct values to
            // show which half went where.
            actual->hi = rng();
            actual->lo = rng();
            actual->hi1 = rng();
            actual->lo1 = rng();
            // Covers 0 to 127, the range that the 0x7F mask in the QFSRV entry lets through, so
            // the mask changes nothing in this test.
            actual->sa = static_cast<std::uint32_t>(rng() % 128);
            // The copy must be taken after the state is filled and before either function runs.
            // Both sides then start equal, and forms that update HI and LO in place cannot see
            // each other's result.
            auto expected = std::make_unique<R5900Context>(*actual);
            // The instruction-level helper works on the original and the reference on the copy, so
            // their order does not matter.
            c.run(actual.get(), c.word);
            c.expect(expected.get(), c.word);
            // The whole structure is compared as bytes, so a stray write to another register, to
            // sa or to any other field fails as well. The message prints rd alone: when its two
            // values agree, the difference lies elsewhere, for example in HI or LO.
            ASSERT_EQ(std::memcmp(actual.get(), expected.get(), sizeof(R5900Context)), 0)
                << "rd " << hex128(actual->r[rdOf(c.word)]) << " expected " << hex128(expected->r[rdOf(c.word)]);
        }
    }
}

// The words name the registers the helpers were given.
static_assert(rdOf(fixture::all_paddb) == 7 && rsOf(fixture::all_paddb) == 9 && rtOf(fixture::all_paddb) == 10);
// Different numbers for rs and rt are what let the table notice a swap of shift amounts and data.
// With one register in both places the two orders would give the same result.
static_assert(rsOf(fixture::all_psllvw) == 9 && rtOf(fixture::all_psllvw) == 10, "psllvw rd, rt, rs");
// A nonzero amount, so a helper that dropped the shift would be noticed. It is also within the 0
// to 15 that a halfword shift can use.
static_assert(saOf(fixture::all_psrah) == 13);

// Register 0 must read as zero and ignore writes whatever its storage contains, and the steps
// below depend on that storage being spoiled first.
TEST(MmiInstructionLevel, R0OperandsReadZeroAndR0ResultsAreDropped) {
    auto ctx = freshContext();
    // Puts all ones in the storage slot, so that a helper which reads r[0] directly returns
    // something visibly different from zero.
    ctx->r[0] = q128(~0ull, ~0ull);
    // The halves differ, so the checks can tell the upper 64 bits from the lower ones. Here 0x2222
    // is the lower half, the one the MTSAB check uses.
    ctx->r[5] = q128(0x1111, 0x2222);
    // Reading the slot itself would give all ones. Register 4 must become zero, which covers both
    // source positions at once.
    r5900::POR(ctx.get(), 4, 0, 0);
    EXPECT_TRUE(same128(ctx->r[4], _mm_setzero_si128()));
    // With register 0 read as zero this is the plain complement of register 5. With the stored
    // ones it would be zero in every bit.
    r5900::PNOR(ctx.get(), 4, 5, 0);
    EXPECT_TRUE(same128(ctx->r[4], q128(~0x1111ull, ~0x2222ull)));
    // Taken after register 0 was spoiled, so the comparison expects its storage to be still all
    // ones: a result sent there is dropped, not replaced by zero.
    const R5900Context before = *ctx;
    // The sum is nonzero in both halves, so a write that got through to the slot would change it.
    r5900::PADDW(ctx.get(), 0, 5, 5);
    EXPECT_EQ(std::memcmp(&before, ctx.get(), sizeof(R5900Context)), 0);
    r5900::MTSAB(ctx.get(), 5, 0x0F);
    // 0x2222 ^ 0x0F ends in the digit 0xD, so the byte count is 13 and sa holds 13 * 8 = 104 bits.
    EXPECT_EQ(ctx->sa, ((0x2222u ^ 0x0Fu) & 0xF) << 3);
    // The count is in halfwords, so sa becomes 3 * 16 = 48 bits. Register 0 is the source again,
    // and taking its stored ones instead of zero would change the low bits of the XOR and so the
    // amount.
    r5900::MTSAH(ctx.get(), 0, 3);
    EXPECT_EQ(ctx->sa, 48u);
}

}  // namespace
