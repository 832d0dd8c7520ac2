// The package's native routines: the boot entries of its two Rcpp modules,
// the ALTREP class of engine handles and a test of ALTREP-ness.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "result_columns.h"

extern "C" SEXP _rcpp_module_boot_rtrie();
extern "C" SEXP _rcpp_module_boot_engines();
void registerEngineHandle(DllInfo* dll);
extern "C" SEXP vardeck_parser_new(SEXP);
extern "C" SEXP vardeck_label_index(SEXP, SEXP);
extern "C" SEXP vardeck_parse(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vardeck_parser_pending(SEXP, SEXP);
extern "C" SEXP vardeck_label_ids(SEXP, SEXP, SEXP);
extern "C" SEXP vardeck_pack_list(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vardeck_feed(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vardeck_feed_list(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vardeck_sync(SEXP, SEXP);
extern "C" SEXP vardeck_pack(SEXP, SEXP, SEXP);

// Whether an object is an ALTREP object: an engine handle that is no longer
// alive is one when it outlived the library that made it (unloaded and loaded
// again), and a plain raw vector when serialization version 2 wrote it.
extern "C" SEXP vardeck_is_altrep(SEXP x) { return Rf_ScalarLogical(ALTREP(x) ? TRUE : FALSE); }

static const R_CallMethodDef callEntries[] = {
    {"_rcpp_module_boot_rtrie", reinterpret_cast<DL_FUNC>(&_rcpp_module_boot_rtrie), 0},
    {"_rcpp_module_boot_engines", reinterpret_cast<DL_FUNC>(&_rcpp_module_boot_engines), 0},
    // Through void (*)(void), the type a cast between function types may pass.
    {"vardeck_is_altrep", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_is_altrep)), 1},
    // Reading and converting transactions (stream_parse_glue.cpp).
#define VARDECK_CALL(name, n) {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name)), n}
    VARDECK_CALL(vardeck_parser_new, 1), VARDECK_CALL(vardeck_label_index, 2), VARDECK_CALL(vardeck_parse, 6),
    VARDECK_CALL(vardeck_parser_pending, 2), VARDECK_CALL(vardeck_label_ids, 3), VARDECK_CALL(vardeck_pack_list, 5),
    VARDECK_CALL(vardeck_pack, 3), VARDECK_CALL(vardeck_feed, 5), VARDECK_CALL(vardeck_sync, 2),
    VARDECK_CALL(vardeck_feed_list, 6),
#undef VARDECK_CALL
    VARDECK_RESULT_ROUTINES
    {nullptr, nullptr, 0}};

extern "C" void R_init_vardeck(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, callEntries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    registerEngineHandle(dll);
    registerResultColumns(dll);
}
