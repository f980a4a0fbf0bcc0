/* A file read over SIF, as the EE's file library does it but with a minimal
   RPC client of our own: announce the EE receive buffer with a SIF init
   packet, bind the file server, then open "cdrom0:\DATA\FILE.BIN;1", read it
   in chunks and close it, each request a SIF DMA batch of the call's send
   data (aimed at the server's receive buffer) and the 64-byte call packet.
   Every reply is an RPC end packet in the receive buffer. The program prints
   the file's size and checksums on the EE serial port. */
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
    FILE_SERVER = 0x80000001u,
    FILE_OPEN = 0,
    FILE_CLOSE = 1,
    FILE_READ = 2,
    CHUNK = 8192,
    /* Where command packets are aimed on the IOP side. */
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
static uint32_t receive[4] __attribute__((aligned(16)));
static uint32_t read_block[2] __attribute__((aligned(16)));
static unsigned char send_data[1040] __attribute__((aligned(64)));
static unsigned char chunk[CHUNK] __attribute__((aligned(64)));

static uint32_t server_block;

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

static uint32_t address_of(const void* p) { return (uint32_t)p; }

static int32_t sif_set_dma(int count) {
    return ps2_syscall(SYSCALL_SIF_SET_DMA, (int32_t)address_of(dma), count, 0, 0);
}

static void clear_words(uint32_t* w, int n) {
    for (int i = 0; i < n; ++i) {
        w[i] = 0;
    }
}

static int sif_init(void) {
    clear_words(packet, 16);
    packet[0] = 20;
    packet[2] = CMD_INIT;
    packet[3] = 0;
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
static int rpc_send(uint32_t send_size) {
    int n = 0;
    end_packet[2] = 0;
    if (send_size != 0) {
        dma[n].source = address_of(send_data);
        dma[n].destination = server_block + 0x100;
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

static int bind_file_server(void) {
    rpc_header(CMD_BIND);
    packet[8] = FILE_SERVER;
    if (!rpc_send(0) || end_packet[8] != CMD_BIND) {
        return 0;
    }
    server_block = end_packet[9];
    return server_block != 0;
}

static int32_t file_call(uint32_t function, uint32_t send_size) {
    rpc_header(CMD_CALL);
    packet[8] = function;
    packet[9] = send_size;
    packet[10] = address_of(receive);
    packet[11] = 4;
    packet[12] = 1;
    packet[13] = server_block;
    receive[0] = 0xFFFFFFFFu;
    if (!rpc_send(send_size)) {
        return -1000;
    }
    return (int32_t)receive[0];
}

static void put_word(unsigned char* at, uint32_t v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

int main(void) {
    static const char path[] = "cdrom0:\\DATA\\FILE.BIN;1";
    if (!sif_init()) {
        return 1;
    }
    if (!bind_file_server()) {
        return 2;
    }
    for (int i = 0; i < 1028; ++i) {
        send_data[i] = 0;
    }
    put_word(send_data, 1); /* read only */
    for (int i = 0; path[i] != 0; ++i) {
        send_data[4 + i] = (unsigned char)path[i];
    }
    const int32_t fd = file_call(FILE_OPEN, 1028);
    results[0] = (uint32_t)fd;
    if (fd < 0) {
        return 3;
    }
    uint64_t sum = 0;
    uint32_t fnv = 2166136261u;
    uint32_t size = 0;
    for (;;) {
        put_word(send_data, (uint32_t)fd);
        put_word(send_data + 4, address_of(chunk));
        put_word(send_data + 8, CHUNK);
        put_word(send_data + 12, address_of(read_block));
        const int32_t got = file_call(FILE_READ, 16);
        if (got < 0) {
            return 4;
        }
        for (int32_t i = 0; i < got; ++i) {
            sum += chunk[i];
            fnv = (fnv ^ chunk[i]) * 16777619u;
        }
        size += (uint32_t)got;
        if (got < CHUNK) {
            break;
        }
    }
    put_word(send_data, (uint32_t)fd);
    results[1] = (uint32_t)file_call(FILE_CLOSE, 4);
    results[2] = size;

    serial_puts("sif_fileread size=");
    serial_hex(size);
    serial_puts(" sum=");
    serial_hex((uint32_t)(sum >> 32));
    serial_hex((uint32_t)sum);
    serial_puts(" fnv=");
    serial_hex(fnv);
    serial_putc('\n');
    return 0;
}
