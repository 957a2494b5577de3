/* Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc. libFuzzer counts hits in
 * 8-bit counters that clang's instrumentation registers; g++ only calls __sanitizer_cov_trace_pc
 * at every basic block, so this file keeps AFL-style edge counters (previous block hashed with
 * the current one) and registers them with libFuzzer. Compiled without coverage itself. */

#include <stddef.h>
#include <stdint.h>

#define EDGE_SLOTS (1u << 18)

static uint8_t edge_counters[EDGE_SLOTS] __attribute__((aligned(4096)));
/* One table entry per counter {pc, flags}; the pcs are placeholders (no symbolisation). */
static uintptr_t edge_pcs[EDGE_SLOTS * 2] __attribute__((aligned(4096)));
static __thread uintptr_t previous_block;

void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

__attribute__((constructor)) static void register_edges(void) {
    for (size_t i = 0; i < EDGE_SLOTS; ++i) edge_pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(edge_counters, edge_counters + EDGE_SLOTS);
    __sanitizer_cov_pcs_init(edge_pcs, edge_pcs + 2 * EDGE_SLOTS);
}

void __sanitizer_cov_trace_pc(void) {
    uintptr_t block = (uintptr_t)__builtin_return_address(0);
    block = (block ^ (block >> 15)) * 0x9E3779B97F4A7C15ull;
    block >>= 20;
    edge_counters[(block ^ previous_block) & (EDGE_SLOTS - 1)]++;
    previous_block = block >> 1;
}

/* g++ also traces floating-point comparisons, which libFuzzer does not use. */
void __sanitizer_cov_trace_cmpf(float a, float b) {
    (void)a;
    (void)b;
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
    (void)a;
    (void)b;
}
