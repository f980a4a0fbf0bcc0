// The mnemonic forms of VU0 (register numbers as arguments, masks and fields
// as template arguments) against the template forms, both decoded from the
// same assembled word: each pair must leave the context and RAM identical.
#include <random>

#include "ps2_runtime.h"
#include "semantics_test_util.h"
#include "vu0_macro.h"

namespace {

using namespace semtest;
using namespace fixture;

// Fields as the mnemonic form takes them: decoded at run time.
int fd(std::uint32_t w) { return ps2_vu0_fd(w); }
// This wrapper is not constexpr, so its result reaches the mnemonic form as an ordinary int
// argument. The templated half of a row calls ps2_vu0_fs directly, since there the register number
// has to be a constant expression.
int fs(std::uint32_t w) { return ps2_vu0_fs(w); }
// In the vmr32, vmove, vabs and vftoi4 rows ft is the destination and is passed before fs. In
// three-register rows such as vmul and vsub it is the second source and comes last. Swapping the
// two in just one half of a row would make the pair disagree.
int ft(std::uint32_t w) { return ps2_vu0_ft(w); }

using Form = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);
// One row of the table: two ways to run the same instruction. The lambdas capture nothing, so they
// convert to the plain function pointer Form. They share one signature so that a single loop can
// call them all, which is why the rows that work on registers alone leave rdram and rt unused.
struct Pair {
    // Reaches the test output through SCOPED_TRACE. The assertions compare whole memory blocks and
    // print no operand, so this label is what tells which row failed.
    const char* name;
    // Runs on context a and ramA.
    Form mnemonic;
    // Runs on context b and ramB, which hold the same bytes as a and ramA before the call.
    Form templated;
};

// In most rows both halves decode their registers, mask and field from one word constant, so
// changing that constant moves both together. Rows with literal operands, such as viadd with 3, 1,
// 2 or viaddi with 3, 1, -7, repeat the numbers in each half, and an edit must change both. The
// mnemonic form often takes them in another order: VMTIR<2>(c, 3, 6) pairs with vmtir<3, 6, 2>.
// The vrinit+vrget row runs two instructions in sequence, so that the value set by the first is
// read back by the second.
const Pair kPairs[] = {
    {"vmul.xyz", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMUL<ps2_vu0_dest(vmul_xyz)>(c, fd(vmul_xyz), fs(vmul_xyz), ft(vmul_xyz)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmul<ps2_vu0_fd(vmul_xyz), ps2_vu0_fs(vmul_xyz), Vu0Ft<ps2_vu0_ft(vmul_xyz)>, ps2_vu0_dest(vmul_xyz)>(c); }},
    {"vaddy.x", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VADDBC<ps2_vu0_dest(vaddy_x), ps2_vu0_bc(vaddy_x)>(c, fd(vaddy_x), fs(vaddy_x), ft(vaddy_x)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vadd<ps2_vu0_fd(vaddy_x), ps2_vu0_fs(vaddy_x), Vu0FtBc<ps2_vu0_ft(vaddy_x), ps2_vu0_bc(vaddy_x)>, ps2_vu0_dest(vaddy_x)>(c); }},
    {"vaddq.x", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VADDQ<ps2_vu0_dest(vaddq_x)>(c, fd(vaddq_x), fs(vaddq_x)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vadd<ps2_vu0_fd(vaddq_x), ps2_vu0_fs(vaddq_x), Vu0OperandQ, ps2_vu0_dest(vaddq_x)>(c); }},
    {"vsub.xyzw", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VSUB<ps2_vu0_dest(vsub_xyzw)>(c, fd(vsub_xyzw), fs(vsub_xyzw), ft(vsub_xyzw)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vsub<ps2_vu0_fd(vsub_xyzw), ps2_vu0_fs(vsub_xyzw), Vu0Ft<ps2_vu0_ft(vsub_xyzw)>, ps2_vu0_dest(vsub_xyzw)>(c); }},
    {"vmulq.xyz", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMULQ<ps2_vu0_dest(vmulq_xyz)>(c, fd(vmulq_xyz), fs(vmulq_xyz)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmul<ps2_vu0_fd(vmulq_xyz), ps2_vu0_fs(vmulq_xyz), Vu0OperandQ, ps2_vu0_dest(vmulq_xyz)>(c); }},
    {"vmax.xyzw", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMAX<ps2_vu0_dest(vmax_xyzw)>(c, fd(vmax_xyzw), fs(vmax_xyzw), ft(vmax_xyzw)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmax<ps2_vu0_fd(vmax_xyzw), ps2_vu0_fs(vmax_xyzw), Vu0Ft<ps2_vu0_ft(vmax_xyzw)>, ps2_vu0_dest(vmax_xyzw)>(c); }},
    {"vmaxy.x", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMAXBC<ps2_vu0_dest(vmaxy_x), ps2_vu0_bc(vmaxy_x)>(c, fd(vmaxy_x), fs(vmaxy_x), ft(vmaxy_x)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmax<ps2_vu0_fd(vmaxy_x), ps2_vu0_fs(vmaxy_x), Vu0FtBc<ps2_vu0_ft(vmaxy_x), ps2_vu0_bc(vmaxy_x)>, ps2_vu0_dest(vmaxy_x)>(c); }},
    {"vmini.xyzw", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMINI<ps2_vu0_dest(vmini_xyzw)>(c, fd(vmini_xyzw), fs(vmini_xyzw), ft(vmini_xyzw)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmini<ps2_vu0_fd(vmini_xyzw), ps2_vu0_fs(vmini_xyzw), Vu0Ft<ps2_vu0_ft(vmini_xyzw)>, ps2_vu0_dest(vmini_xyzw)>(c); }},
    {"vmulax", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMULABC<ps2_vu0_dest(vmulax), ps2_vu0_bc(vmulax)>(c, fs(vmulax), ft(vmulax)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmula<ps2_vu0_fs(vmulax), Vu0FtBc<ps2_vu0_ft(vmulax), ps2_vu0_bc(vmulax)>, ps2_vu0_dest(vmulax)>(c); }},
    {"vmadday", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMADDABC<ps2_vu0_dest(vmadday), ps2_vu0_bc(vmadday)>(c, fs(vmadday), ft(vmadday)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmadda<ps2_vu0_fs(vmadday), Vu0FtBc<ps2_vu0_ft(vmadday), ps2_vu0_bc(vmadday)>, ps2_vu0_dest(vmadday)>(c); }},
    {"vmaddw", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMADDBC<ps2_vu0_dest(vmaddw), ps2_vu0_bc(vmaddw)>(c, fd(vmaddw), fs(vmaddw), ft(vmaddw)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmadd<ps2_vu0_fd(vmaddw), ps2_vu0_fs(vmaddw), Vu0FtBc<ps2_vu0_ft(vmaddw), ps2_vu0_bc(vmaddw)>, ps2_vu0_dest(vmaddw)>(c); }},
    {"vopmula", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VOPMULA(c, fs(vopmula), ft(vopmula)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vopmula<ps2_vu0_fs(vopmula), ps2_vu0_ft(vopmula)>(c); }},
    {"vopmsub", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VOPMSUB(c, fd(vopmsub), fs(vopmsub), ft(vopmsub)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vopmsub<ps2_vu0_fd(vopmsub), ps2_vu0_fs(vopmsub), ps2_vu0_ft(vopmsub)>(c); }},
    {"vmr32.x", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMR32<ps2_vu0_dest(vmr32_x)>(c, ft(vmr32_x), fs(vmr32_x)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmr32<ps2_vu0_ft(vmr32_x), ps2_vu0_fs(vmr32_x), ps2_vu0_dest(vmr32_x)>(c); }},
    {"vmove.xyzw", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMOVE<ps2_vu0_dest(vmove_xyzw)>(c, ft(vmove_xyzw), fs(vmove_xyzw)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmove<ps2_vu0_ft(vmove_xyzw), ps2_vu0_fs(vmove_xyzw), ps2_vu0_dest(vmove_xyzw)>(c); }},
    {"vabs.xyz", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VABS<ps2_vu0_dest(vabs_xyz)>(c, ft(vabs_xyz), fs(vabs_xyz)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vabs<ps2_vu0_ft(vabs_xyz), ps2_vu0_fs(vabs_xyz), ps2_vu0_dest(vabs_xyz)>(c); }},
    {"vftoi4", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VFTOI4<ps2_vu0_dest(vftoi4)>(c, ft(vftoi4), fs(vftoi4)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vftoi<4, ps2_vu0_ft(vftoi4), ps2_vu0_fs(vftoi4), ps2_vu0_dest(vftoi4)>(c); }},
    {"vitof12", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VITOF12<kVu0DestXYZ>(c, 5, 4); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vitof<12, 5, 4, kVu0DestXYZ>(c); }},
    {"vdiv", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VDIV<ps2_vu0_fsf(vdiv), ps2_vu0_ftf(vdiv)>(c, fs(vdiv), ft(vdiv)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vdiv<ps2_vu0_fs(vdiv), ps2_vu0_fsf(vdiv), ps2_vu0_ft(vdiv), ps2_vu0_ftf(vdiv)>(c); }},
    {"vsqrt", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VSQRT<ps2_vu0_ftf(vsqrt)>(c, ft(vsqrt)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vsqrt<ps2_vu0_ft(vsqrt), ps2_vu0_ftf(vsqrt)>(c); }},
    {"vrsqrt", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VRSQRT<ps2_vu0_fsf(vrsqrt), ps2_vu0_ftf(vrsqrt)>(c, fs(vrsqrt), ft(vrsqrt)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vrsqrt<ps2_vu0_fs(vrsqrt), ps2_vu0_fsf(vrsqrt), ps2_vu0_ft(vrsqrt), ps2_vu0_ftf(vrsqrt)>(c); }},
    {"vclipw", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VCLIPW(c, fs(vclipw), ft(vclipw)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vclip<ps2_vu0_fs(vclipw), ps2_vu0_ft(vclipw)>(c); }},
    {"visub", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VISUB(c, ps2_vu0_id(visub), ps2_vu0_is(visub), ps2_vu0_it(visub)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_visub<ps2_vu0_id(visub), ps2_vu0_is(visub), ps2_vu0_it(visub)>(c); }},
    {"viadd", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VIADD(c, 3, 1, 2); }, []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_viadd<3, 1, 2>(c); }},
    {"viaddi", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VIADDI(c, 3, 1, -7); }, []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_viaddi<3, 1, -7>(c); }},
    {"vmtir", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMTIR<2>(c, 3, 6); }, []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmtir<3, 6, 2>(c); }},
    {"vmfir", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VMFIR<kVu0DestY>(c, 6, 1); }, []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vmfir<6, 1, kVu0DestY>(c); }},
    {"vrinit+vrget", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VRINIT<1>(c, 7); r5900::VRGET<kVu0DestX | kVu0DestZ>(c, 8); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vrinit<7, 1>(c); ps2_vu0_vrget<8, kVu0DestX | kVu0DestZ>(c); }},
    {"vlqd", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VLQD<ps2_vu0_dest(vlqd)>(rdram, c, rt, ft(vlqd), ps2_vu0_is(vlqd)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vlqd<ps2_vu0_ft(vlqd), ps2_vu0_dest(vlqd), ps2_vu0_is(vlqd)>(rdram, c, rt); }},
    {"vsqi.xz", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VSQI<ps2_vu0_dest(vsqi_xz)>(rdram, c, rt, fs(vsqi_xz), ps2_vu0_it(vsqi_xz)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vsqi<ps2_vu0_fs(vsqi_xz), ps2_vu0_dest(vsqi_xz), ps2_vu0_it(vsqi_xz)>(rdram, c, rt); }},
    {"vlqi", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VLQI<kVu0DestXYZW>(rdram, c, rt, 4, 13); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vlqi<4, kVu0DestXYZW, 13>(rdram, c, rt); }},
    {"vsqd", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VSQD<kVu0DestY | kVu0DestZ>(rdram, c, rt, 4, 13); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vsqd<4, kVu0DestY | kVu0DestZ, 13>(rdram, c, rt); }},
    {"vilwr", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VILWR<kVu0DestW>(rdram, c, rt, 3, 13); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vilwr<3, 13, kVu0DestW>(rdram, c, rt); }},
    {"viswr", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VISWR<kVu0DestX>(rdram, c, rt, 3, 13); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_viswr<3, 13, kVu0DestX>(rdram, c, rt); }},
    {"sqc2 vf0", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::SQC2(rdram, c, rt, rtOf(sqc2_vf0), rsOf(sqc2_vf0), 0x40); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_sqc2<rtOf(sqc2_vf0), rsOf(sqc2_vf0)>(rdram, c, rt, 0x40); }},
    {"lqc2", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::LQC2(c, rtOf(lqc2), ps2_vu0_load128(rdram, c, rt, 0x100)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_lqc2<rtOf(lqc2)>(c, ps2_vu0_load128(rdram, c, rt, 0x100)); }},
    {"qmfc2", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::QMFC2(c, rtOf(qmfc2), fs(qmfc2)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_qmfc2<rtOf(qmfc2), ps2_vu0_fs(qmfc2)>(c); }},
    {"qmtc2 to vf0", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::QMTC2(c, rtOf(qmtc2_to_vf0), fs(qmtc2_to_vf0)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_qmtc2<rtOf(qmtc2_to_vf0), ps2_vu0_fs(qmtc2_to_vf0)>(c); }},
    {"cfc2 mac", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::CFC2(c, rtOf(cfc2_mac), ps2_vu0_control(cfc2_mac)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_cfc2<rtOf(cfc2_mac), ps2_vu0_control(cfc2_mac)>(c); }},
    {"cfc2 q", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::CFC2(c, rtOf(cfc2_q), ps2_vu0_control(cfc2_q)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_cfc2<rtOf(cfc2_q), ps2_vu0_control(cfc2_q)>(c); }},
    {"ctc2 fbrst", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::CTC2(c, rtOf(ctc2_fbrst), ps2_vu0_control(ctc2_fbrst)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_ctc2<rtOf(ctc2_fbrst), ps2_vu0_control(ctc2_fbrst)>(c); }},
    {"ctc2 vi1", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::CTC2(c, rtOf(ctc2_vi1), ps2_vu0_control(ctc2_vi1)); },
     []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_ctc2<rtOf(ctc2_vi1), ps2_vu0_control(ctc2_vi1)>(c); }},
    {"vcallmsr", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VCALLMSR(rdram, c, rt); }, []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vcallmsr(rdram, c, rt); }},
    {"vcallms", []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { r5900::VCALLMS(rdram, c, rt, 0x123); }, []([[maybe_unused]] std::uint8_t* rdram, R5900Context* c, [[maybe_unused]] PS2Runtime* rt) { ps2_vu0_vcallms<0x123>(rdram, c, rt); }},
};

// Each row runs for eight rounds with new inputs. ASSERT_EQ returns from the test body, so the
// first difference ends the test and the rows after it do not run.
TEST(Vu0MnemonicForms, MatchTheTemplateFormsOnAssembledWords) {
    // The fixed seed makes a failure repeatable. The generator runs on from row to row, so a row
    // inserted in the middle changes the inputs of the rows after it.
    std::mt19937 rng(0x0F0E'2026);
    // Register inputs stay finite and moderate, with both signs. Values loaded from RAM do not
    // come from this range: those are raw random words and may have any bit pattern, NaNs
    // included.
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    // One runtime serves both halves of a pair and all rounds. It is not compared: a difference
    // shows only if it reaches the context or the compared part of RAM.
    PS2Runtime runtime;
    // Each half needs a RAM of its own. With one shared buffer the second form would see the
    // stores of the first, and the final comparison would set the buffer against itself.
    GuestRam ramA;
    GuestRam ramB;
    for (const Pair& p : kPairs) {
        // The trace lasts until the end of this iteration of the outer loop, so it covers all
        // eight rounds of the row.
        SCOPED_TRACE(p.name);
        for (int round = 0; round < 8; ++round) {
            // Fields that the lines below do not randomize keep the values freshContext gives
            // them, and b receives those too through the copy.
            auto a = freshContext();
            // Both register files are filled in one loop because each is indexed from 0 to 31
            // here. Entry 0 is included in both: r[0] is set back after the loop, while vu0Vf[0]
            // keeps its random lanes, the same in a and b.
            for (int i = 0; i < 32; ++i) {
                // C++ does not fix the order in which the four arguments are evaluated, so the
                // lane that receives a given draw may differ between compilers. The pair is
                // unaffected, since b is copied from the finished a.
                a->vu0Vf[i] = vec(value(rng), value(rng), value(rng), value(rng));
                // The cast has to come before the shift: the generator's result type may be just
                // 32 bits wide, and shifting that by 32 is undefined. Draws of 0x11111111 and
                // 0x22222222 make 0x1111111122222222. All 128 bits are filled, so that qmtc2,
                // which moves a whole quadword, has data in each lane.
                a->r[i] = q128((static_cast<std::uint64_t>(rng()) << 32) | rng(), (static_cast<std::uint64_t>(rng()) << 32) | rng());
            }
            // Register 0 of a MIPS CPU always reads as zero. This must follow the loop, which has
            // just put random bits there.
            a->r[0] = _mm_setzero_si128();
            // Starts at 1, so integer register 0 keeps its value from freshContext. On the VU that
            // register is the constant zero.
            for (int i = 1; i < 16; ++i) {
                // VU integer registers are 16 bits wide, so the draw is cut to its low half:
                // 0x12345678 becomes 0x5678. Values from 0x8000 up also occur, which exercises
                // sign and wrap-around handling in rows such as visub and viaddi. The vlqi, vsqd,
                // vilwr and viswr rows use register 13 from here.
                a->vu0Vi[i] = static_cast<std::uint16_t>(rng());
            }
            // The vmadday, vmaddw and vopmsub rows read the accumulator, so a zero here could hide
            // a form that leaves it out of the sum.
            a->vu0Acc = vec(value(rng), value(rng), value(rng), value(rng));
            // Input of the vaddq.x, vmulq.xyz and cfc2 q rows. The vdiv, vsqrt and vrsqrt rows
            // replace it, so for them a random start shows whether both forms really write it.
            a->vu0Q = value(rng);
            // The field holds the float's bit pattern as an integer: 1.0f would be stored as
            // 0x3F800000. Assigning the float itself would convert its value instead.
            a->vu0I = bitsOf(value(rng));
            // The VU clip flag is 24 bits wide and keeps the last four 6-bit results. A non-zero
            // start matters to the vclipw row, because the older results have to be shifted along
            // and the oldest one dropped by both forms alike.
            a->vu0Clip = rng() & 0xFF'FFFF;
            // The cfc2 mac row copies this value to a CPU register. All 32 bits are random, so a
            // form that masks or sign-extends it differently from its partner is caught.
            a->vu0Mac = rng();
            // Start address for the vcallmsr row, limited to 10 bits and so to 0 through 1023. The
            // vcallms row passes its own address, 0x123, instead.
            a->vu0Cmsar0 = rng() & 0x3FF;
            // The copy has to be made after the last field of a is set and before either form
            // runs. A field set on a after this point would differ in b and fail each row that
            // leaves it alone.
            auto b = std::make_unique<R5900Context>(*a);
            // Covers 0x4000 bytes in steps of 4, which is 4096 words. Refilling them in each round
            // also removes what the forms stored there in the round before.
            for (std::uint32_t address = 0; address < 0x4000; address += 4) {
                // Drawn once and written to both RAMs. Calling rng() separately for each would
                // give them different contents.
                const std::uint32_t word = rng();
                // memcpy stores the word through a byte pointer without breaking alignment or
                // aliasing rules.
                std::memcpy(ramA.data() + address, &word, 4);
                std::memcpy(ramB.data() + address, &word, 4);
            }
            // The calls share nothing but the runtime, so the second form starts from the same
            // registers and memory as the first one did.
            p.mnemonic(ramA.data(), a.get(), &runtime);
            p.templated(ramB.data(), b.get(), &runtime);
            // Compares all bytes of the context, so a write to the wrong register, flag or lane is
            // caught as well as a wrong result. It is stricter than a float comparison: -0 differs
            // from +0, and two NaNs match only if their bits do.
            ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof(R5900Context)), 0);
            // The length equals the range filled above, so a store beyond 0x4000 is not compared.
            // The sqc2 row writes at 0x40, well inside it.
            ASSERT_EQ(std::memcmp(ramA.data(), ramB.data(), 0x4000), 0);
        }
    }
}

}  // namespace
