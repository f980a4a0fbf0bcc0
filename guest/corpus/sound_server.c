/* A game-shaped sound path: the EE side of the game's IOP sound library and
   an EE-side sound server of our own, registered where the game has its own.

   main loads the sound modules over SIF, binds the sound-library server and
   starts a sound thread (entry at the game's sound-thread address, its id in
   the game's thread-id word). The thread sleeps on an alarm first, then
   registers the EE sound server in the RPC queues the host walks. Meanwhile
   main's start call waits for it. main then creates a 48 kHz PCM stream,
   starts it, and waits while the host's PCM pump pulls blocks through the
   server: each block is a 1 kHz tone on the left and a 2 kHz tone on the
   right, planar. A worker thread asks the library for its state over SIF
   after every block, while the next one is pulled. After `sound_blocks_target` blocks main releases the stream,
   shuts the library down and prints what it saw on the serial port. */
#include "ps2_kernel.h"
#include "ps2_thread.h"

enum {
    SYSCALL_SET_ALARM = 24,
    SYSCALL_SIF_SET_DMA = 119,
    SYSCALL_I_WAKEUP_THREAD = -52,
    SYSCALL_I_SIGNAL_SEMA = -67,
    SIF_DMA_COMMAND = 0x40,
    CMD_INIT = 0x80000002u,
    CMD_END = 0x80000008u,
    CMD_BIND = 0x80000009u,
    CMD_CALL = 0x8000000Au,
    LOADFILE_SERVER = 0x80000006u,
    SOUND_SERVER = 0x80000604u,
    IOP_COMMAND_AREA = 0x01EFF000u,
    /* The sound library's operations. */
    OZM_SHUTDOWN = 0x202,
    OZM_PCM_CREATE = 0x7000A7D,
    OZM_STATE_QUERY = 0x50F2E,
    OZM_STREAM_BATCH = 0x7C40012F,
    OZM_STREAM_RELEASE = 0x400082,
    OZM_START = 0x13800601,
    /* The game's sound server, thread and queues. */
    EE_SOUND_SERVER_ID = 0x80000605u,
    PCM_PULL = 0x1800FEB,
    FRAMES = 256,
    /* About a tenth of a second in alarm ticks. */
    LATE_REGISTRATION_TICKS = 1600,
};

#define SOUND_THREAD_ID_WORD ((volatile uint32_t*)0x4716BCu)
#define RPC_QUEUE_ROOT_WORD ((volatile uint32_t*)0x4DF3E8u)
#define SOUND_SERVER_BUFFER 0x4D4000u

/* One period of a sine at 48 kHz / 48 = 1 kHz, amplitude 12000. */
const int16_t sine48[48] = {
    0, 1566, 3106, 4592, 6000, 7305, 8485, 9520, 10392, 11087, 11591, 11897,
    12000, 11897, 11591, 11087, 10392, 9520, 8485, 7305, 6000, 4592, 3106, 1566,
    0, -1566, -3106, -4592, -6000, -7305, -8485, -9520, -10392, -11087, -11591, -11897,
    -12000, -11897, -11591, -11087, -10392, -9520, -8485, -7305, -6000, -4592, -3106, -1566,
};

/* 2 s of blocks at 48 kHz; a test may lower it before the run. */
volatile uint32_t sound_blocks_target = 376;
volatile uint32_t sound_blocks = 0;
volatile uint32_t sound_phase = 0;
volatile uint32_t sound_last_userdata = 0;
volatile uint32_t worker_queries = 0;
volatile uint32_t worker_good = 0;
volatile uint32_t worker_stop = 0;
uint32_t results[8];
static int32_t block_sema;
static int32_t worker_tick_sema;
static int32_t worker_done_sema;

/* ---- the EE sound server (the game's layout) ------------------------------ */

struct rpc_server {
    uint32_t id, function, buffer, words[11], next;
};
struct rpc_queue {
    uint32_t words[2], first, more[2], next;
};
static struct rpc_server ee_server __attribute__((aligned(16)));
static struct rpc_queue ee_queue __attribute__((aligned(16)));

typedef int32_t (*fill_function)(uint32_t pcm, uint32_t bytes, uint32_t userdata);

/* The PCM stream's fill function: one planar block, phase kept across blocks. */
int32_t sound_fill(uint32_t pcm, uint32_t bytes, uint32_t userdata) {
    int16_t* left = (int16_t*)pcm;
    int16_t* right = left + FRAMES;
    if (bytes != 4 * FRAMES) {
        return 0;
    }
    uint32_t phase = sound_phase;
    for (int i = 0; i < FRAMES; ++i) {
        left[i] = sine48[phase];
        right[i] = sine48[(2 * phase) % 48];
        phase = phase + 1 == 48 ? 0 : phase + 1;
    }
    sound_phase = phase;
    sound_last_userdata = userdata;
    sound_blocks = sound_blocks + 1;
    ps2_syscall(SYSCALL_I_SIGNAL_SEMA, block_sema, 0, 0, 0);
    ps2_syscall(SYSCALL_I_SIGNAL_SEMA, worker_tick_sema, 0, 0, 0);
    return 1;
}

/* The server function proper: a0 the operation, a1 the buffer, a2 the size;
   returns the buffer, with word 0 of the reply set. */
uint32_t sound_server_body(uint32_t operation, uint32_t* buffer, uint32_t size) {
    if (operation == PCM_PULL && size == 24) {
        const fill_function fill = (fill_function)buffer[0];
        buffer[0] = (uint32_t)fill(buffer[1], buffer[5], buffer[4]);
    } else {
        buffer[0] = 0;
    }
    return (uint32_t)buffer;
}

void sound_thread_body(void);

/* The two entry points at the game's addresses. */
__asm__(
    ".set push\n.set noreorder\n"
    ".pushsection .ozm_server, \"ax\"\n"
    ".globl ozm_ee_server\n.type ozm_ee_server, @function\n"
    "ozm_ee_server:\n"
    "  addiu $sp, $sp, -16\n"
    "  sw $ra, 12($sp)\n"
    "  jal sound_server_body\n"
    "  nop\n"
    "  lw $ra, 12($sp)\n"
    "  jr $ra\n"
    "  addiu $sp, $sp, 16\n"
    ".size ozm_ee_server, . - ozm_ee_server\n"
    ".popsection\n"
    ".pushsection .ozm_thread, \"ax\"\n"
    ".globl ozm_sound_thread\n.type ozm_sound_thread, @function\n"
    "ozm_sound_thread:\n"
    "  addiu $sp, $sp, -16\n"
    "  sw $ra, 12($sp)\n"
    "  jal sound_thread_body\n"
    "  nop\n"
    "  lw $ra, 12($sp)\n"
    "  jr $ra\n"
    "  addiu $sp, $sp, 16\n"
    ".size ozm_sound_thread, . - ozm_sound_thread\n"
    ".popsection\n.set pop\n");
extern void ozm_sound_thread(void*);
extern char ozm_ee_server[];

void wake_sound_thread(int32_t alarm, uint16_t ticks, void* thread) {
    (void)alarm;
    (void)ticks;
    ps2_syscall(SYSCALL_I_WAKEUP_THREAD, (int32_t)(uint32_t)thread, 0, 0, 0);
}

/* Sleeps on an alarm first, so the host's start call sees a waiting thread,
   then registers the EE sound server and ends. */
void sound_thread_body(void) {
    const int32_t self = ps2_get_thread_id();
    ps2_syscall(SYSCALL_SET_ALARM, LATE_REGISTRATION_TICKS, (int32_t)(uint32_t)&wake_sound_thread, self, 0);
    ps2_sleep_thread();
    ee_server.id = EE_SOUND_SERVER_ID;
    ee_server.function = (uint32_t)ozm_ee_server;
    ee_server.buffer = SOUND_SERVER_BUFFER;
    ee_server.next = 0;
    ee_queue.first = (uint32_t)&ee_server;
    ee_queue.next = 0;
    *RPC_QUEUE_ROOT_WORD = (uint32_t)&ee_queue;
}

/* ---- a minimal RPC client, one per calling thread ------------------------- */

struct sif_dma {
    uint32_t source;
    uint32_t destination;
    int32_t size;
    uint32_t attributes;
};

struct rpc_client {
    struct sif_dma dma[2] __attribute__((aligned(16)));
    uint32_t packet[16] __attribute__((aligned(64)));
    uint32_t client[10] __attribute__((aligned(16)));
    uint32_t request[8] __attribute__((aligned(16)));
    uint32_t receive[324] __attribute__((aligned(64)));
    unsigned char send[2048] __attribute__((aligned(64)));
};

static struct rpc_client main_client;
static struct rpc_client worker_client;
static uint32_t end_packet[16] __attribute__((aligned(64)));
static uint32_t loadfile_block;
static uint32_t sound_block;

static int32_t sif_set_dma(struct rpc_client* c, int count) {
    return ps2_syscall(SYSCALL_SIF_SET_DMA, (int32_t)(uint32_t)c->dma, count, 0, 0);
}

static void clear(void* p, uint32_t bytes) {
    unsigned char* b = p;
    for (uint32_t i = 0; i < bytes; ++i) {
        b[i] = 0;
    }
}

static int sif_init(struct rpc_client* c) {
    clear(c->packet, 64);
    c->packet[0] = 20;
    c->packet[2] = CMD_INIT;
    c->packet[4] = (uint32_t)end_packet;
    c->dma[0].source = (uint32_t)c->packet;
    c->dma[0].destination = IOP_COMMAND_AREA;
    c->dma[0].size = 20;
    c->dma[0].attributes = SIF_DMA_COMMAND;
    return sif_set_dma(c, 1) != 0;
}

static void rpc_header(struct rpc_client* c, uint32_t command) {
    clear(c->packet, 64);
    c->packet[0] = 64;
    c->packet[2] = command;
    c->packet[4] = 1;
    c->packet[5] = (uint32_t)c->request;
    c->packet[6] = 1;
    c->packet[7] = (uint32_t)c->client;
}

static int rpc_send(struct rpc_client* c, uint32_t block, uint32_t send_size) {
    int n = 0;
    if (send_size != 0) {
        c->dma[n].source = (uint32_t)c->send;
        c->dma[n].destination = block + 0x100;
        c->dma[n].size = (int32_t)((send_size + 15) & ~15u);
        c->dma[n].attributes = 0;
        ++n;
    }
    c->dma[n].source = (uint32_t)c->packet;
    c->dma[n].destination = IOP_COMMAND_AREA;
    c->dma[n].size = 64;
    c->dma[n].attributes = SIF_DMA_COMMAND;
    ++n;
    ps2_flush_cache(0);
    return sif_set_dma(c, n) != 0;
}

static uint32_t bind(struct rpc_client* c, uint32_t server) {
    rpc_header(c, CMD_BIND);
    c->packet[8] = server;
    end_packet[2] = 0;
    if (!rpc_send(c, 0, 0) || end_packet[2] != CMD_END || end_packet[8] != CMD_BIND) {
        return 0;
    }
    return end_packet[9];
}

/* A call; 1 when the host answered it. */
static int call(struct rpc_client* c, uint32_t block, uint32_t function, uint32_t send_size, uint32_t receive_size) {
    rpc_header(c, CMD_CALL);
    c->packet[8] = function;
    c->packet[9] = send_size;
    c->packet[10] = receive_size != 0 ? (uint32_t)c->receive : 0;
    c->packet[11] = receive_size;
    c->packet[12] = 1;
    c->packet[13] = block;
    c->receive[0] = 0xFFFFFFFFu;
    return rpc_send(c, block, send_size);
}

static void put_word(unsigned char* at, uint32_t v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

static int32_t load_module(const char* path) {
    clear(main_client.send, 512);
    for (int i = 0; path[i] != 0; ++i) {
        main_client.send[8 + i] = (unsigned char)path[i];
    }
    if (!call(&main_client, loadfile_block, 0, 512, 8)) {
        return -1000;
    }
    return (int32_t)main_client.receive[0];
}

/* Asks for the library's state once per block, while the pump pulls the
   next one, until main says stop. */
static void worker(void* arg) {
    (void)arg;
    for (;;) {
        ps2_wait_sema(worker_tick_sema);
        if (worker_stop != 0) {
            break;
        }
        if (call(&worker_client, sound_block, OZM_STATE_QUERY, 0, 1292)) {
            worker_queries = worker_queries + 1;
            if (worker_client.receive[2] == 1) {
                worker_good = worker_good + 1;
            }
        }
    }
    ps2_signal_sema(worker_done_sema);
}

static unsigned char sound_thread_stack[16384] __attribute__((aligned(16)));
static unsigned char worker_stack[16384] __attribute__((aligned(16)));

static void report(const char* name, uint32_t value) {
    ps2_serial_puts(" ");
    ps2_serial_puts(name);
    ps2_serial_puts("=");
    ps2_serial_put_hex(value);
}

int main(void) {
    ps2_serial_puts("sound_server begins\n");
    if (!sif_init(&main_client)) {
        return 1;
    }
    loadfile_block = bind(&main_client, LOADFILE_SERVER);
    if (loadfile_block == 0) {
        return 2;
    }
    if (load_module("cdrom0:\\LIBSD.IRX;1") < 0 || load_module("cdrom0:\\LIBOZMS2.IRX;1") < 0) {
        ps2_serial_puts("sound_server: the sound modules did not load\n");
        return 3;
    }
    sound_block = bind(&main_client, SOUND_SERVER);
    if (sound_block == 0) {
        return 4;
    }
    block_sema = ps2_create_sema(0, 0x7FFFFFFF);
    worker_tick_sema = ps2_create_sema(0, 0x7FFFFFFF);
    worker_done_sema = ps2_create_sema(0, 1);

    const int32_t thread = ps2_create_thread(&ozm_sound_thread, sound_thread_stack, sizeof sound_thread_stack, 32);
    *SOUND_THREAD_ID_WORD = (uint32_t)thread;
    ps2_start_thread(thread, 0);

    /* The start: configuration words sizing the tables, no boot upload. */
    clear(main_client.send, 312);
    put_word(main_client.send + 8, 4);
    put_word(main_client.send + 24, 8);
    put_word(main_client.send + 28, 6);
    put_word(main_client.send + 32, 2);
    put_word(main_client.send + 36, 1);
    results[0] = call(&main_client, sound_block, OZM_START, 312, 4) ? main_client.receive[0] : 0xDEAD0001u;

    clear(main_client.send, 28);
    put_word(main_client.send + 0, (uint32_t)&sound_fill);
    put_word(main_client.send + 4, 2);
    put_word(main_client.send + 8, 2);
    put_word(main_client.send + 12, FRAMES);
    put_word(main_client.send + 16, 4 * FRAMES);
    put_word(main_client.send + 20, 48000);
    put_word(main_client.send + 24, 0x5EED);
    results[1] = call(&main_client, sound_block, OZM_PCM_CREATE, 28, 8) ? main_client.receive[1] : 0xDEAD0002u;

    clear(main_client.send, 1988);
    put_word(main_client.send + 1540 + 4, 0x10000000u);
    put_word(main_client.send + 1540 + 20, 0x1000u);
    call(&main_client, sound_block, OZM_STREAM_BATCH, 1988, 0);
    results[2] = call(&main_client, sound_block, OZM_STATE_QUERY, 0, 1292) ? main_client.receive[2] : 0xDEAD0003u;

    const int32_t helper = ps2_create_thread(&worker, worker_stack, sizeof worker_stack, 32);
    ps2_start_thread(helper, 0);
    for (uint32_t i = 0; i < sound_blocks_target; ++i) {
        ps2_wait_sema(block_sema);
    }
    worker_stop = 1;
    ps2_signal_sema(worker_tick_sema);
    ps2_wait_sema(worker_done_sema);

    clear(main_client.send, 4);
    put_word(main_client.send, results[1]);
    call(&main_client, sound_block, OZM_STREAM_RELEASE, 4, 0);
    results[3] = call(&main_client, sound_block, OZM_STATE_QUERY, 0, 1292) ? main_client.receive[2] : 0xDEAD0004u;
    call(&main_client, sound_block, OZM_SHUTDOWN, 0, 0);

    ps2_serial_puts("sound_server");
    report("start", results[0]);
    report("stream", results[1]);
    report("active", results[2]);
    report("after_release", results[3]);
    report("userdata", sound_last_userdata);
    report("worker_ok", worker_queries != 0 && worker_good == worker_queries);
    ps2_serial_puts("\n");
    return 0;
}
