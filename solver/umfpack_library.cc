// solver/umfpack_library.cc - UMFPACK's functions by dlopen and dlsym.
#include "solver/umfpack_library.h"

#include <dlfcn.h>

#include <string>

#include "base/errors.h"

namespace firm {
namespace {

// The result of the one load attempt, success or failure; why is filled only when ok is false.
struct Loaded {
  UmfpackLibrary functions{};
  bool ok = false;
  std::string why;
};

// F is deduced from the field passed in, so each pointer gets the exact type of its UMFPACK
// declaration.
template <class F>
bool Find(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

Loaded Load() {
  Loaded l;
  const std::string name = FIRM_UMFPACK_LIBRARY;
  // RTLD_NOW resolves undefined functions here, so a broken dependency fails the load and not a
  // later call in mid-solve.
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Read once and kept, because dlerror clears its message when called.
    const char* e = dlerror();
    l.why = "cannot load " + name + ", which dist_method=solve uses: " + (e ? e : "not found");
    return l;
  }
  UmfpackLibrary& f = l.functions;
  l.ok = Find(library, "umfpack_di_defaults", f.defaults) &&
         Find(library, "umfpack_di_symbolic", f.symbolic) &&
         Find(library, "umfpack_di_numeric", f.numeric) &&
         Find(library, "umfpack_di_solve", f.solve) &&
         Find(library, "umfpack_di_free_symbolic", f.free_symbolic) &&
         Find(library, "umfpack_di_free_numeric", f.free_numeric);
  if (!l.ok) l.why = name + " lacks the functions that dist_method=solve calls";
  return l;  // kept open for the life of the process
}

}  // namespace

const UmfpackLibrary& Umfpack() {
  // Initialised once even when threads race. A failure is kept too, so later calls throw the same
  // reason without another attempt.
  static const Loaded loaded = Load();
  if (!loaded.ok) throw RunError(kExitOpenFailed, loaded.why);
  return loaded.functions;
}

}  // namespace firm
