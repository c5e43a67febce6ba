// core/float_mode.cc - the processor's flush-to-zero control.
#include "core/float_mode.h"

#if defined(__SSE__)
#include <xmmintrin.h>  // _mm_getcsr, _mm_setcsr
#endif

namespace firm {

FlushToZeroScope::FlushToZeroScope() {
#if defined(__SSE__)
  saved_ = _mm_getcsr();
  _mm_setcsr(static_cast<unsigned>(saved_) | 0x8040);  // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
  __asm__ volatile("mrs %0, fpcr" : "=r"(saved_));
  __asm__ volatile("msr fpcr, %0" : : "r"(saved_ | (uint64_t{1} << 24)));  // FZ
#else
#error "no flush-to-zero mode known for this processor"
#endif
}

FlushToZeroScope::~FlushToZeroScope() {
#if defined(__SSE__)
  _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
  __asm__ volatile("msr fpcr, %0" : : "r"(saved_));
#endif
}

}  // namespace firm
