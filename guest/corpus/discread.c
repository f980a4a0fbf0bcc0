/* The disc drive end to end: initialises the drive, finds a file on the disc
   by its ISO 9660 path, reads its sectors into a buffer, then asks for a read
   past the end of the disc and for the error it left. The disc calls are the
   guest library's entry points; the runtime binds its own handlers at their
   addresses, so the bodies here run only when nothing is bound (and then
   every call fails). */
#include "corpus.h"

uint32_t results[CORPUS_RESULT_WORDS];
volatile uint32_t corpus_seed = 0x5EED1234u;

/* The search result the disc library fills. */
typedef struct {
    uint32_t lsn;
    uint32_t size;
    char name[16];
    unsigned char date[8];
} CdFile;

CdFile found;
unsigned char sectors[3 * 2048] __attribute__((aligned(64)));

__attribute__((noinline, noipa)) int sceCdInit(int mode) {
    (void)mode;
    return 0;
}
__attribute__((noinline, noipa)) int sceCdSearchIsoFile(CdFile* file, const char* name) {
    (void)file;
    (void)name;
    return 0;
}
__attribute__((noinline, noipa)) int sceCdRead(uint32_t lsn, uint32_t count, void* buffer, void* mode) {
    (void)lsn;
    (void)count;
    (void)buffer;
    (void)mode;
    return 0;
}
__attribute__((noinline, noipa)) int sceCdGetError(void) { return -2; }
__attribute__((noinline, noipa)) int sceCdGetReadPos(void) { return -2; }
__attribute__((noinline, noipa)) int sceCdStatus(void) { return -2; }

int main(void) {
    static const char path[] = "cdrom0:\\DATA\\SUB\\DEEP.DAT;1";
    results[0] = (uint32_t)sceCdInit(0);
    results[1] = (uint32_t)sceCdStatus();
    results[2] = (uint32_t)sceCdSearchIsoFile(&found, path);
    if (results[2] != 1) {
        return 1;
    }
    results[3] = found.lsn;
    results[4] = found.size;
    const uint32_t count = (found.size + 2047) / 2048;
    results[5] = (uint32_t)sceCdRead(found.lsn, count, sectors, 0);
    results[6] = (uint32_t)sceCdGetError();
    results[7] = (uint32_t)sceCdGetReadPos();

    /* A checksum of the file's bytes as read. */
    uint32_t sum = 2166136261u;
    for (uint32_t i = 0; i < found.size; ++i) {
        sum = (sum ^ sectors[i]) * 16777619u;
    }
    results[8] = sum;

    /* Past the end of the disc: a failure and its error. */
    results[9] = (uint32_t)sceCdRead(0x00FFFFF0u, 2, sectors, 0);
    results[10] = (uint32_t)sceCdGetError();
    return 0;
}
