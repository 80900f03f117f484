#include "data/store/VectorState.h"

void ClearUpperVectorState() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool hasAvx = __builtin_cpu_supports("avx");
  // The lower halves, all this program's own code uses, are kept.
  if (hasAvx) asm volatile("vzeroupper");
#endif
}
