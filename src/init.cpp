// The package's native routines: the boot entries of its two Rcpp modules,
// the ALTREP class of engine handles and a test of ALTREP-ness.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "result_columns.h"

extern "C" SEXP _rcpp_module_boot_rtrie();
extern "C" SEXP _rcpp_module_boot_engines();
void registerEngineHandle(DllInfo* dll);

// Whether an object is an ALTREP object: an engine handle that is no longer
// alive is one when it outlived the library that made it (unloaded and loaded
// again), and a plain raw vector when serialization version 2 wrote it.
extern "C" SEXP vardeck_is_altrep(SEXP x) { return Rf_ScalarLogical(ALTREP(x) ? TRUE : FALSE); }

static const R_CallMethodDef callEntries[] = {
    {"_rcpp_module_boot_rtrie", reinterpret_cast<DL_FUNC>(&_rcpp_module_boot_rtrie), 0},
    {"_rcpp_module_boot_engines", reinterpret_cast<DL_FUNC>(&_rcpp_module_boot_engines), 0},
    // Through void (*)(void), the type a cast between function types may pass.
    {"vardeck_is_altrep", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_is_altrep)), 1},
    VARDECK_RESULT_ROUTINES
    {nullptr, nullptr, 0}};

extern "C" void R_init_vardeck(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, callEntries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    registerEngineHandle(dll);
    registerResultColumns(dll);
}
