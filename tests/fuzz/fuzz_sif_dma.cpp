// SIF DMA batches through the system call the guest's SIF libraries make
// (sceSifSetDma: a0 the table of 16-byte transfer records, a1 their count):
// the records are read and checked, the batch is offered to the host RPC
// servers, the SIF init and IOP reset packets are answered and every other
// transfer is a copy inside guest memory.
//
// Input: a u16 length n and n bytes laid into guest RAM at kData (the packets
// and data the records point at; the 64 KiB from kData are the harness's),
// then up to kMaxBatches batches: a byte (bits 0-5 the count, 0..63; bits 6-7
// where the table lies) and count records. The batches run in order from
// fresh SIF state, so an input can announce the EE receive buffer, bind a
// server and call it.
//
// After a run the harness zeroes its 64 KiB, the tables and the destinations
// of the records the calls may have copied, so the next run reads the RAM the
// seeds expect.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_sif.h"
#include "sif.h"

namespace {

constexpr std::uint32_t kData = 0x0010'1000;
constexpr std::uint32_t kDataRoom = 0x1'0000;  // zeroed after each run
constexpr std::size_t kMaxBatches = 16;
constexpr std::uint32_t kRecordBytes = sizeof(ps2_stubs::Ps2SifDmaTransfer);

// Where a batch's table lies: main RAM, the same RAM through kseg0, the
// scratchpad, and eight records before the end of main RAM.
constexpr std::array<std::uint32_t, 4> kTables = {0x0010'0000, 0x8010'0000, 0x7000'0000, 0x0200'0000 - 8 * 16};

// The host memory of a guest range, or null.
std::uint8_t* span(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    return ps2_syscalls::guestSpan(rdram, address, size);
}

// Lays the table bytes out record by record, as far as guest memory goes.
void layOutTable(std::uint8_t* rdram, std::uint32_t table, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kRecordBytes) {
        std::uint8_t* to = span(rdram, table + static_cast<std::uint32_t>(at), kRecordBytes);
        if (to == nullptr) {
            return;
        }
        std::memcpy(to, bytes + at, std::min<std::size_t>(kRecordBytes, size - at));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantorra::fuzz::SifHost& host = vantorra::fuzz::SifHost::instance();
    std::uint8_t* rdram = host.rdram;
    vantorra::fuzz::Input in(data, size);
    host.reset();

    const std::size_t dataBytes = std::min<std::size_t>(in.take<std::uint16_t>(), in.size());
    std::memcpy(rdram + kData, in.data(), dataBytes);
    in = vantorra::fuzz::Input(in.data() + dataBytes, in.size() - dataBytes);

    std::vector<ps2_stubs::Ps2SifDmaTransfer> given;
    std::vector<std::pair<std::uint32_t, std::size_t>> tables;
    for (std::size_t batch = 0; batch < kMaxBatches && in.size() != 0; ++batch) {
        const auto control = in.take<std::uint8_t>();
        const std::uint32_t count = control & 0x3Fu;
        const std::uint32_t table = kTables[control >> 6];
        const std::size_t tableBytes = std::min<std::size_t>(std::size_t{count} * kRecordBytes, in.size());
        std::array<std::uint8_t, 64 * kRecordBytes> records{};
        std::memcpy(records.data(), in.data(), tableBytes);
        in = vantorra::fuzz::Input(in.data() + tableBytes, in.size() - tableBytes);
        layOutTable(rdram, table, records.data(), std::size_t{count} * kRecordBytes);
        tables.emplace_back(table, std::size_t{count} * kRecordBytes);
        // The records the call may copy: none unless every one passes the
        // call's checks (it checks them all before it copies any).
        std::vector<ps2_stubs::Ps2SifDmaTransfer> batchRecords;
        bool copies = count >= 1 && count <= ps2_stubs::kSifDmaMaxRecords;
        for (std::uint32_t i = 0; i < count && copies; ++i) {
            ps2_stubs::Ps2SifDmaTransfer t;
            std::memcpy(&t, records.data() + i * kRecordBytes, kRecordBytes);
            copies = span(rdram, table + i * kRecordBytes, kRecordBytes) != nullptr &&
                     (t.size <= 0 || (t.size <= ps2_stubs::kSifDmaMaxSize &&
                                      ps2_stubs::canCopyGuestByteRange(rdram, t.source, t.destination,
                                                                       static_cast<std::uint32_t>(t.size))));
            if (t.size > 0) {
                batchRecords.push_back(t);
            }
        }
        if (copies) {
            given.insert(given.end(), batchRecords.begin(), batchRecords.end());
        }
        host.call(&ps2_stubs::sceSifSetDma, {table, count});
    }

    std::memset(rdram + kData, 0, kDataRoom);
    for (const auto& [table, bytes] : tables) {
        const std::array<std::uint8_t, 64 * kRecordBytes> zeros{};
        layOutTable(rdram, table, zeros.data(), bytes);
    }
    for (const ps2_stubs::Ps2SifDmaTransfer& t : given) {
        if (std::uint8_t* to = span(rdram, t.destination, static_cast<std::uint32_t>(t.size))) {
            std::memset(to, 0, static_cast<std::size_t>(t.size));
        }
    }
    return 0;
}
