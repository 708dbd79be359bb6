/*
 * Decides whether this CPU has the instruction set features the whisper build requires, and how
 * many threads whisper should use. Feature detection runs once per process and its result is
 * cached.
 */
#include <sched.h>

#include <algorithm>

#include "speech/model_store.h"

namespace speech {

CpuFeatures detect_cpu_features() {
  // The static lambda runs once, thread-safely. On non-x86 targets every feature stays false, so
  // the check always fails there.
  static const CpuFeatures features = [] {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // libgcc counts AVX2 only when the OS saves the AVX register state.
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.f16c = __builtin_cpu_supports("f16c");
    f.bmi2 = __builtin_cpu_supports("bmi2");
#endif
    return f;
  }();
  return features;
}

Status check_cpu_features(const CpuFeatures& f) {
  if (!f.avx2 || !f.fma || !f.f16c || !f.bmi2) return speech_error(kCpuMessage);
  return {};
}

Status check_cpu_features() { return check_cpu_features(detect_cpu_features()); }

// Half the logical CPUs, clamped to 2..8: 12 gives 6, 2 gives 2, 32 gives 8, and unknown or zero
// gives 4.
int whisper_thread_count(std::optional<unsigned> logical) {
  if (!logical || *logical == 0) return 4;
  return std::clamp(static_cast<int>(*logical / 2), 2, 8);
}

int whisper_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This counts the CPUs in the process's affinity mask, not every CPU of the machine.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return whisper_thread_count(std::nullopt);
  return whisper_thread_count(static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace speech
