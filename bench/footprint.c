// SPDX-License-Identifier: GPL-3.0-or-later
/* The memory a program's processes occupy together: every resident physical page mapped by
 * any of them, counted once. That is the sum of their PSS as it would be if nothing else on the
 * machine shared their pages (PSS splits pages with every process that maps them, other
 * programs' included, so it drops when an unrelated program maps the same libraries).
 *
 *     footprint PID...     prints: pages KB
 *
 * Reading physical page numbers from /proc/PID/pagemap needs CAP_SYS_ADMIN; without it the
 * numbers read as zero and the tool fails. Mappings without any access (reservations) hold no
 * resident pages and are skipped. */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PRESENT (UINT64_C(1) << 63)
#define PFN_MASK ((UINT64_C(1) << 55) - 1)
#define CHUNK 4096

static uint8_t* seen;
static uint64_t seen_bytes;
static uint64_t distinct;

static int mark(uint64_t pfn) {
    uint64_t byte = pfn / 8;
    if (byte >= seen_bytes) {
        uint64_t grown = seen_bytes ? seen_bytes : 1 << 20;
        while (grown <= byte) grown *= 2;
        uint8_t* bigger = realloc(seen, grown);
        if (!bigger) return -1;
        memset(bigger + seen_bytes, 0, grown - seen_bytes);
        seen = bigger;
        seen_bytes = grown;
    }
    uint8_t bit = (uint8_t)(1u << (pfn % 8));
    if (!(seen[byte] & bit)) {
        seen[byte] |= bit;
        distinct++;
    }
    return 0;
}

/* 0 on success, 1 when the process is gone, -1 on a fault worth reporting. */
static int scan(const char* pid, long page) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/maps", pid);
    FILE* maps = fopen(path, "r");
    if (!maps) return 1;
    snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
    int pagemap = open(path, O_RDONLY);
    if (pagemap < 0) {
        fclose(maps);
        return errno == ENOENT || errno == ESRCH ? 1 : -1;
    }
    static uint64_t entries[CHUNK];
    char line[4096];
    int result = 0;
    while (result == 0 && fgets(line, sizeof line, maps)) {
        uint64_t start, end;
        char perms[8];
        if (sscanf(line, "%" SCNx64 "-%" SCNx64 " %7s", &start, &end, perms) != 3) continue;
        if (strncmp(perms, "---", 3) == 0) continue;
        for (uint64_t at = start / page; at < end / page;) {
            uint64_t want = end / page - at;
            if (want > CHUNK) want = CHUNK;
            ssize_t got = pread(pagemap, entries, want * 8, (off_t)(at * 8));
            if (got <= 0) break;
            for (ssize_t i = 0; i < got / 8; i++) {
                if (!(entries[i] & PRESENT)) continue;
                uint64_t pfn = entries[i] & PFN_MASK;
                if (pfn == 0 || mark(pfn) != 0) {
                    result = -1;
                    break;
                }
            }
            at += (uint64_t)got / 8;
        }
    }
    close(pagemap);
    fclose(maps);
    return result;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: footprint PID...\n");
        return 2;
    }
    long page = sysconf(_SC_PAGESIZE);
    for (int i = 1; i < argc; i++) {
        if (scan(argv[i], page) < 0) {
            fprintf(stderr,
                    "footprint: cannot read the physical pages of %s (needs CAP_SYS_ADMIN)\n",
                    argv[i]);
            return 1;
        }
    }
    printf("%" PRIu64 " %" PRIu64 "\n", distinct, distinct * (uint64_t)page / 1024);
    free(seen);
    return 0;
}
