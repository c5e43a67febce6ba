// solver/umfpack_library.h - UMFPACK, loaded when a solve first needs it.
//
// Only dist_method=solve factors a sparse system; UMFPACK and what it pulls
// in (BLAS, LAPACK, CHOLMOD, METIS, the Fortran runtime) take longer to load
// than many small solves take to run. The library is therefore opened with
// dlopen at the first stationary solve of the process, once for every
// thread, and a process that never solves that way never loads it.
#pragma once

#include <suitesparse/umfpack.h>

namespace firm {

struct UmfpackLibrary {
  decltype(&umfpack_di_defaults) defaults;
  decltype(&umfpack_di_symbolic) symbolic;
  decltype(&umfpack_di_numeric) numeric;
  decltype(&umfpack_di_solve) solve;
  decltype(&umfpack_di_free_symbolic) free_symbolic;
  decltype(&umfpack_di_free_numeric) free_numeric;
};

// The functions. Throws RunError (kExitOpenFailed) when the library cannot
// be loaded, at every call: "cannot load libumfpack.so.5, which
// dist_method=solve uses: " and the loader's reason.
const UmfpackLibrary& Umfpack();

}  // namespace firm
