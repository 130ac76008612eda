// A QEMU plugin that counts the guest's executed instructions between marks the guest makes
// (see insnmark.h), and writes one line a mark that ends a phase: "PHASE INSTRUCTIONS".
// Usage: qemu-arm (or qemu-aarch64) -plugin insncount.so,out=FILE program...
#include "insnmark.h"

#include <qemu-plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum {
    armGetpid = 20,      // the syscall's number in the ARM EABI
    aarch64Getpid = 172, // and in 64-bit ARM's
};

// Added to by inline code at the start of each translated block, which is fast. Inline adds are
// not atomic, so the count is exact only while one guest thread runs: the plugin reports how
// many there were, and the benchmark refuses counts made with more.
static uint64_t executed;
static uint64_t phaseBegin[insnMarkPhases];
static unsigned threadsStarted;
static FILE *out;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                             qemu_plugin_tb_n_insns(tb));
}

static void threadStarted(qemu_plugin_id_t id, unsigned int vcpu)
{
    (void)id;
    (void)vcpu;
    __atomic_add_fetch(&threadsStarted, 1, __ATOMIC_RELAXED);
}

static void syscalled(qemu_plugin_id_t id, unsigned int vcpu, int64_t number, uint64_t magic,
                      uint64_t phase, uint64_t edge, uint64_t a4, uint64_t a5, uint64_t a6,
                      uint64_t a7, uint64_t a8)
{
    (void)id, (void)vcpu, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    // Registers are 32 bits wide on a 32-bit guest; the upper half of each argument is noise.
    // The magic tells a mark from another syscall of the other ABI's number.
    if ((number != armGetpid && number != aarch64Getpid) || (uint32_t)magic != INSNMARK_MAGIC
        || (uint32_t)phase >= insnMarkPhases)
        return;
    phase = (uint32_t)phase;
    switch ((uint32_t)edge) {
    case insnMarkBegin:
        phaseBegin[phase] = executed;
        break;
    case insnMarkEnd:
        fprintf(out, "%u %llu\n", (unsigned)phase,
                (unsigned long long)(executed - phaseBegin[phase]));
        break;
    case insnMarkMoment:
        fprintf(out, "%u %llu\n", (unsigned)phase, (unsigned long long)executed);
        break;
    }
}

static void exited(qemu_plugin_id_t id, void *data)
{
    (void)id;
    (void)data;
    fprintf(out, "threads %u\n", threadsStarted);
    fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv)
{
    (void)info;
    const char *path = NULL;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0)
            path = argv[i] + 4;
    }
    if (!path) {
        fprintf(stderr, "insncount: give out=FILE\n");
        return -1;
    }
    out = fopen(path, "w");
    if (!out) {
        perror(path);
        return -1;
    }
    qemu_plugin_register_vcpu_init_cb(id, threadStarted);
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    qemu_plugin_register_vcpu_syscall_cb(id, syscalled);
    qemu_plugin_register_atexit_cb(id, exited, NULL);
    return 0;
}
