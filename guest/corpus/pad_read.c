/* Pad input as the EE's pad library receives it, with a minimal RPC client
   of our own: announce the EE receive buffer, load SIO2MAN and PADMAN through
   the module-loading server, bind the pad server and open port 0 slot 0 on a
   256-byte pad DMA area. The host then writes a pad frame into that area 60
   times a second, alternating halves. The program polls the newest frame
   (the half whose counter at offset 88 is larger) and, each time the button
   word (bytes 2..3) changes, records the word and the frame counter:
   results[0] = number of changes, then results[1 + 2k] = buttons,
   results[2 + 2k] = counter. It stops after CHANGES changes, after frame
   LAST_FRAME or after POLLS polls, and prints each change on the EE serial
   port. */
#include "corpus.h"
#include "ps2_kernel.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0;

enum {
    SYSCALL_SIF_SET_DMA = 119,
    SIF_DMA_COMMAND = 0x40,
    CMD_INIT = 0x80000002u,
    CMD_END = 0x80000008u,
    CMD_BIND = 0x80000009u,
    CMD_CALL = 0x8000000Au,
    LOADFILE_SERVER = 0x80000006u,
    PAD_SERVER = 0x80000100u,
    PAD_OPEN = 1,
    CHANGES = 5,
    LAST_FRAME = 2000,
    POLLS = 20000000,
    IOP_COMMAND_AREA = 0x01EFF000u,
};

struct sif_dma {
    uint32_t source;
    uint32_t destination;
    int32_t size;
    uint32_t attributes;
};

static struct sif_dma dma[2] __attribute__((aligned(16)));
static uint32_t packet[16] __attribute__((aligned(64)));
static uint32_t end_packet[16] __attribute__((aligned(64)));
static uint32_t client[10] __attribute__((aligned(16)));
static uint32_t request[8] __attribute__((aligned(16)));
static uint32_t receive[32] __attribute__((aligned(64)));
static unsigned char send_data[512] __attribute__((aligned(64)));
static volatile unsigned char pad_area[256] __attribute__((aligned(64)));

#define SERIAL_TRANSMIT ((volatile unsigned char*)0x1000F180u)

static void serial_putc(char c) { *SERIAL_TRANSMIT = (unsigned char)c; }
static void serial_puts(const char* s) {
    while (*s != 0) {
        serial_putc(*s++);
    }
}
static void serial_hex(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) {
        serial_putc(digits[(value >> shift) & 15]);
    }
}

static uint32_t address_of(const volatile void* p) { return (uint32_t)p; }

static int32_t sif_set_dma(int count) {
    return ps2_syscall(SYSCALL_SIF_SET_DMA, (int32_t)address_of(dma), count, 0, 0);
}

static void clear_words(uint32_t* w, int n) {
    for (int i = 0; i < n; ++i) {
        w[i] = 0;
    }
}

static void put_word(unsigned char* at, uint32_t v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

static int sif_init(void) {
    clear_words(packet, 16);
    packet[0] = 20;
    packet[2] = CMD_INIT;
    packet[4] = address_of(end_packet);
    dma[0].source = address_of(packet);
    dma[0].destination = IOP_COMMAND_AREA;
    dma[0].size = 20;
    dma[0].attributes = SIF_DMA_COMMAND;
    return sif_set_dma(1) != 0;
}

static void rpc_header(uint32_t command) {
    clear_words(packet, 16);
    packet[0] = 64;
    packet[2] = command;
    packet[4] = 1;
    packet[5] = address_of(request);
    packet[6] = 1;
    packet[7] = address_of(client);
}

/* Sends the packet (and the send data before it); 1 when the end packet came. */
static int rpc_send(uint32_t block, uint32_t send_size) {
    int n = 0;
    end_packet[2] = 0;
    if (send_size != 0) {
        dma[n].source = address_of(send_data);
        dma[n].destination = block + 0x100;
        dma[n].size = (int32_t)((send_size + 15) & ~15u);
        dma[n].attributes = 0;
        ++n;
    }
    dma[n].source = address_of(packet);
    dma[n].destination = IOP_COMMAND_AREA;
    dma[n].size = 64;
    dma[n].attributes = SIF_DMA_COMMAND;
    ++n;
    ps2_flush_cache(0);
    if (sif_set_dma(n) == 0) {
        return 0;
    }
    return end_packet[2] == CMD_END && end_packet[4] == packet[4] && end_packet[7] == packet[7];
}

static uint32_t bind(uint32_t server) {
    rpc_header(CMD_BIND);
    packet[8] = server;
    if (!rpc_send(0, 0) || end_packet[8] != CMD_BIND) {
        return 0;
    }
    return end_packet[9];
}

static int call(uint32_t block, uint32_t function, uint32_t send_size, uint32_t receive_size) {
    rpc_header(CMD_CALL);
    packet[8] = function;
    packet[9] = send_size;
    packet[10] = address_of(receive);
    packet[11] = receive_size;
    packet[12] = 1;
    packet[13] = block;
    receive[0] = 0xFFFFFFFFu;
    return rpc_send(block, send_size);
}

static int load_module(uint32_t loader, const char* path) {
    for (int i = 0; i < 512; ++i) {
        send_data[i] = 0;
    }
    for (int i = 0; path[i] != 0; ++i) {
        send_data[8 + i] = (unsigned char)path[i];
    }
    return call(loader, 0, 512, 8) && (int32_t)receive[0] > 0;
}

static uint32_t area_word(int offset) {
    return (uint32_t)pad_area[offset] | (uint32_t)pad_area[offset + 1] << 8 | (uint32_t)pad_area[offset + 2] << 16 |
           (uint32_t)pad_area[offset + 3] << 24;
}

/* The newest frame's buttons and counter; a call of its own, so each poll
   is a function call of the translated program. */
static __attribute__((noinline)) uint32_t newest_frame(uint32_t* counter) {
    const uint32_t lower = area_word(88);
    const uint32_t upper = area_word(128 + 88);
    const int base = upper > lower ? 128 : 0;
    *counter = upper > lower ? upper : lower;
    return (uint32_t)pad_area[base + 2] | (uint32_t)pad_area[base + 3] << 8;
}

int main(void) {
    if (!sif_init()) {
        return 1;
    }
    const uint32_t loader = bind(LOADFILE_SERVER);
    if (loader == 0 || !load_module(loader, "cdrom0:\\SIO2MAN.IRX;1") || !load_module(loader, "cdrom0:\\PADMAN.IRX;1")) {
        return 2;
    }
    const uint32_t pad = bind(PAD_SERVER);
    if (pad == 0) {
        return 3;
    }
    for (int i = 0; i < 128; ++i) {
        send_data[i] = 0;
    }
    put_word(send_data, PAD_OPEN);
    put_word(send_data + 16, address_of(pad_area));
    if (!call(pad, 1, 128, 128) || receive[3] != 1) {
        return 4;
    }
    uint32_t last = 0xFFFFFFFFu;
    uint32_t changes = 0;
    uint32_t counter = 0;
    for (uint32_t poll = 0; poll < POLLS && changes < CHANGES && counter < LAST_FRAME; ++poll) {
        const uint32_t buttons = newest_frame(&counter);
        if (buttons != last) {
            results[1 + 2 * changes] = buttons;
            results[2 + 2 * changes] = counter;
            ++changes;
            last = buttons;
            serial_puts("pad_read buttons=");
            serial_hex(buttons);
            serial_puts(" frame=");
            serial_hex(counter);
            serial_putc('\n');
        }
    }
    results[0] = changes;
    return changes == CHANGES ? 0 : 5;
}
