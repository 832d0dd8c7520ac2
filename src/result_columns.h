// The routines of result tables that R calls, and the registration of their
// ALTREP class when the library is loaded.
#pragma once

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" SEXP vardeck_result_rows(SEXP items, SEXP offsets, SEXP count, SEXP error, SEXP labels, SEXP text,
                                    SEXP rank, SEXP how);
extern "C" SEXP vardeck_result_rules(SEXP itemset, SEXP support, SEXP labels, SEXP how);
extern "C" SEXP vardeck_count_items(SEXP x, SEXP wanted);
extern "C" SEXP vardeck_strings_made();
extern "C" SEXP vardeck_is_lazy_text(SEXP x);

void registerResultColumns(DllInfo* dll);

// The entries above, for the library's table of routines.
#define VARDECK_RESULT_ROUTINES                                                               \
    {"vardeck_result_rows", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_result_rows)), 8}, \
    {"vardeck_result_rules", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_result_rules)), 4}, \
    {"vardeck_count_items", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_count_items)), 2}, \
    {"vardeck_strings_made", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_strings_made)), 0}, \
    {"vardeck_is_lazy_text", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&vardeck_is_lazy_text)), 1},
