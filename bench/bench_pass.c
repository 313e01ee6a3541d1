// One pass over a file, as the honest part of a check costs it: the file read once in 1 MiB
// chunks, each chunk fed to every digest named, on the calling thread (as a check feeds the digests
// over a header). Built in each build, so that the 32-bit pass is the 32-bit build's own.
// Usage: bench_pass [-n runs] <file> <digest>...   (OpenSSL names: sha1, sha256, sha3-256, ...)
// Prints "run <i>: <wall seconds> s" for each run.

#include <openssl/evp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { MaxDigests = 8, ChunkSize = 1 << 20 };

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int Usage(void)
{
    fprintf(stderr, "usage: bench_pass [-n runs] <file> <digest>...\n");
    return 2;
}

int main(int argc, char** argv)
{
    int runs = 1;
    int option;
    while ((option = getopt(argc, argv, "n:")) != -1) {
        if (option != 'n' || (runs = atoi(optarg)) < 1) return Usage();
    }
    const int digests = argc - optind - 1;
    if (digests < 1 || digests > MaxDigests) return Usage();
    const char* path = argv[optind];
    const EVP_MD* types[MaxDigests];
    for (int d = 0; d < digests; ++d) {
        if ((types[d] = EVP_get_digestbyname(argv[optind + 1 + d])) == NULL) {
            fprintf(stderr, "bench_pass: no digest %s\n", argv[optind + 1 + d]);
            return 2;
        }
    }
    unsigned char* chunk = malloc(ChunkSize);
    EVP_MD_CTX* contexts[MaxDigests];
    for (int d = 0; d < digests; ++d) contexts[d] = EVP_MD_CTX_new();
    if (chunk == NULL) return 1;
    for (int run = 1; run <= runs; ++run) {
        const double start = Now();
        FILE* file = fopen(path, "rb");
        if (file == NULL) {
            perror(path);
            return 1;
        }
        for (int d = 0; d < digests; ++d) {
            if (contexts[d] == NULL || EVP_DigestInit_ex(contexts[d], types[d], NULL) != 1) return 1;
        }
        size_t got;
        while ((got = fread(chunk, 1, ChunkSize, file)) > 0) {
            for (int d = 0; d < digests; ++d) {
                if (EVP_DigestUpdate(contexts[d], chunk, got) != 1) return 1;
            }
        }
        fclose(file);
        unsigned char value[EVP_MAX_MD_SIZE];
        for (int d = 0; d < digests; ++d) {
            if (EVP_DigestFinal_ex(contexts[d], value, NULL) != 1) return 1;
        }
        printf("run %d: %.6f s\n", run, Now() - start);
    }
    for (int d = 0; d < digests; ++d) EVP_MD_CTX_free(contexts[d]);
    free(chunk);
    return 0;
}
