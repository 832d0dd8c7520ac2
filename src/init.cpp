// The package's native routines: the boot entries of its two Rcpp modules,
// and the ALTREP class of engine handles.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" SEXP _rcpp_module_boot_rtrie();
extern "C" SEXP _rcpp_module_boot_engines();
void registerEngineHandle(DllInfo* dll);

static const R_CallMethodDef callEntries[] = {
    {"_rcpp_module_boot_rtrie", reinterpret_cast<DL_FUNC>(&_rcpp_module_boot_rtrie), 0},
    {"_rcpp_module_boot_engines", reinterpret_cast<DL_FUNC>(&_rcpp_module_boot_engines), 0},
    {nullptr, nullptr, 0}};

extern "C" void R_init_vardeck(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, callEntries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    registerEngineHandle(dll);
}
