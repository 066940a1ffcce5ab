/* first_touch [MIB]: the native cost of first-touching fresh memory, the
 * page faults that make a machine's figures differ: maps MIB MiB (default 96),
 * writes one byte per page, and prints the microseconds that took. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    size_t mib = argc > 1 ? strtoul(argv[1], NULL, 10) : 96;
    size_t size = mib << 20, page = (size_t)sysconf(_SC_PAGESIZE);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned char* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return 1;
    for (size_t at = 0; at < size; at += page)
        memory[at] = 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%lld\n", (long long)(end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000);
    return 0;
}
