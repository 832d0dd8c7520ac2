// The R face of the two stream engines: the functions of the Rcpp module
// "engines", which the R API drives.  They print nothing, take a chunk of
// transactions per call (items plus offsets, and times), and check for
// interrupts while a chunk runs.
//
// An engine reaches R as a handle: an ALTREP raw vector of length 0 of the
// class "vardeck_engine", whose first datum is an external pointer to the
// engine.  R's own serialization (saveRDS, save, serialize, the return of a
// parallel worker) asks the class for its state, and the class gives the
// engine's saved bytes; reading them back makes a new engine, so a restored
// miner goes on where it was.
#include <Rcpp.h>
#include <R_ext/Altrep.h>
#include <R_ext/Utils.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine.h"

namespace {

EngineParams toParams(const Rcpp::NumericVector& p) {
    if (p.size() != 7) Rcpp::stop("expecting 7 parameters");
    EngineParams params;
    params.minsup = p[0];
    params.insSup = p[1];
    params.pruningSup = p[2];
    params.decay = p[3];
    params.upperSup = p[4];
    params.nodeBudget = p[5] > 0 ? static_cast<std::size_t>(p[5]) : 0;
    params.maxLength = p[6] > 0 ? static_cast<std::size_t>(p[6]) : 0;
    return params;
}

// R_CheckUserInterrupt jumps out of C++ frames; run it where a jump stops at
// once, and tell the engine to stop instead.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptRequested(void*, std::size_t) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

template <class Engine>
Rcpp::List feedChunk(Engine& engine, const Rcpp::IntegerVector& items,
                     const Rcpp::NumericVector& offsets, SEXP times) {
    const R_xlen_t count = offsets.size() - 1;
    if (count < 0) Rcpp::stop("a chunk needs its offsets");
    std::vector<std::int64_t> bounds(offsets.begin(), offsets.end());
    if (bounds.back() != items.size()) Rcpp::stop("the offsets do not match the items");
    const double* stamps = nullptr;
    if (!Rf_isNull(times)) {
        if (TYPEOF(times) != REALSXP || XLENGTH(times) != count) Rcpp::stop("one time per transaction");
        stamps = REAL(times);
    }
    const FeedResult result = engine.feed(
        {items.begin(), bounds.data(), static_cast<std::size_t>(count), stamps}, interruptRequested, nullptr);
    const char* stop = result.stop == FeedResult::Stop::None          ? "none"
                       : result.stop == FeedResult::Stop::Interrupted ? "interrupted"
                                                                      : "refused";
    return Rcpp::List::create(Rcpp::Named("fed") = static_cast<double>(result.fed),
                              Rcpp::Named("stop") = stop, Rcpp::Named("reason") = result.reason);
}

Rcpp::List asList(const ItemsetTable& table) {
    return Rcpp::List::create(
        Rcpp::Named("items") = Rcpp::IntegerVector(table.items.begin(), table.items.end()),
        Rcpp::Named("offsets") = Rcpp::NumericVector(table.offsets.begin(), table.offsets.end()),
        Rcpp::Named("count") = Rcpp::NumericVector(table.counts.begin(), table.counts.end()),
        Rcpp::Named("error") = Rcpp::NumericVector(table.errors.begin(), table.errors.end()));
}

Rcpp::NumericVector asVector(const EngineStats& s) {
    return Rcpp::NumericVector::create(
        Rcpp::Named("transactions") = static_cast<double>(s.transactions),
        Rcpp::Named("total") = s.total, Rcpp::Named("nodes") = static_cast<double>(s.nodes),
        Rcpp::Named("bytes") = static_cast<double>(s.bytes),
        Rcpp::Named("node_budget") = static_cast<double>(s.nodeBudget),
        Rcpp::Named("max_length") = static_cast<double>(s.maxLength),
        Rcpp::Named("clock") = static_cast<double>(s.clock),
        Rcpp::Named("last_time") = s.clock == Clock::Time ? s.lastTime : NA_REAL);
}

// "{a, b, c}" for each itemset: values[offsets[i]] .. values[offsets[i + 1] - 1].
Rcpp::CharacterVector formatItemsets(Rcpp::CharacterVector values, Rcpp::NumericVector offsets) {
    const R_xlen_t n = offsets.size() - 1;
    Rcpp::CharacterVector out(n > 0 ? n : 0);
    std::string text;
    for (R_xlen_t i = 0; i < n; ++i) {
        text.assign("{");
        for (R_xlen_t k = static_cast<R_xlen_t>(offsets[i]); k < static_cast<R_xlen_t>(offsets[i + 1]); ++k) {
            if (k > static_cast<R_xlen_t>(offsets[i])) text.append(", ");
            // Labels in another encoding (Latin-1, say) are translated, so
            // that the string marked UTF-8 below is UTF-8.
            text.append(Rf_translateCharUTF8(STRING_ELT(values, k)));
        }
        text.append("}");
        out[i] = Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
    }
    return out;
}

// The position (from 1) of the first element of a list that carries a class
// other than factor (a Date, a POSIXct, a difftime...), or 0.
double firstClassed(Rcpp::List x) {
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        SEXP e = x[i];
        if (OBJECT(e) && !Rf_isFactor(e)) return static_cast<double>(i + 1);
    }
    return 0;
}

// One engine of either kind.
struct EngineBox {
    std::unique_ptr<CompleteEngine> complete;
    std::unique_ptr<ReferenceEngine> reference;
};

R_altrep_class_t handleClass;

void finalizeBox(SEXP pointer) {
    delete static_cast<EngineBox*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

SEXP newHandle(EngineBox* box) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(box, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer, finalizeBox, TRUE);
    SEXP handle = R_new_altrep(handleClass, pointer, R_NilValue);
    UNPROTECT(1);
    return handle;
}

// The engine behind a handle, or null when it did not survive (a handle
// written by a serialization that knows no ALTREP, version 2).
EngineBox* boxOf(SEXP handle) {
    if (!ALTREP(handle) || !R_altrep_inherits(handle, handleClass)) return nullptr;
    return static_cast<EngineBox*>(R_ExternalPtrAddr(R_altrep_data1(handle)));
}

EngineBox& engineOf(SEXP handle) {
    EngineBox* box = boxOf(handle);
    if (!box) Rcpp::stop("the miner's engine is gone");
    return *box;
}

// Calls `use` with the box's engine, whichever kind it is.
template <class Box, class Use>
auto withEngine(Box& box, Use use) {
    return box.complete ? use(*box.complete) : use(*box.reference);
}

std::vector<unsigned char> savedBytes(const EngineBox& box) {
    return withEngine(box, [](const auto& engine) { return saveEngine(engine); });
}

EngineBox* boxFromBytes(const unsigned char* bytes, std::size_t size,
                        std::vector<unsigned char>* host = nullptr) {
    LoadedEngine loaded = loadEngine(bytes, size);
    auto box = std::make_unique<EngineBox>();
    box->complete = std::move(loaded.complete);
    box->reference = std::move(loaded.reference);
    if (host) *host = std::move(loaded.host);
    return box.release();
}

// The ALTREP methods: a raw vector of length 0, copied as the same engine,
// serialized as the engine's bytes.
R_xlen_t handleLength(SEXP) { return 0; }
unsigned char emptyData = 0;
void* handleData(SEXP, Rboolean) { return &emptyData; }
const void* handleDataOrNull(SEXP) { return &emptyData; }
SEXP handleDuplicate(SEXP x, Rboolean) { return R_new_altrep(handleClass, R_altrep_data1(x), R_NilValue); }
Rboolean handleInspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" vardeck engine%s\n", boxOf(x) ? "" : " (gone)");
    return TRUE;
}

// The engine's bytes, written straight into a raw vector for R to write out.
SEXP savedState(const EngineBox& box, HostData host) {
    const std::size_t size = withEngine(box, [&](const auto& engine) { return savedSize(engine, host); });
    SEXP state = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
    bool failed = false;
    try {
        withEngine(box, [&](const auto& engine) { saveEngineTo(engine, host, RAW(state)); });
    } catch (...) {
        failed = true;
    }
    if (failed) Rf_error("the miner's engine could not be saved");
    UNPROTECT(1);
    return state;
}

SEXP handleState(SEXP x) {
    const EngineBox* box = boxOf(x);
    if (!box) return Rf_allocVector(RAWSXP, 0);
    return savedState(*box, {});
}

SEXP handleRestore(SEXP, SEXP state) {
    if (TYPEOF(state) != RAWSXP || XLENGTH(state) == 0) return newHandle(nullptr);
    // Nothing with a destructor may be alive when Rf_error jumps out.
    EngineBox* box = nullptr;
    char failure[512] = "";
    try {
        box = boxFromBytes(RAW(state), static_cast<std::size_t>(XLENGTH(state)));
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "%s", e.what());
    }
    if (!box) Rf_error("the miner could not be restored: %s", failure);
    return newHandle(box);
}

SEXP engineNew(std::string kind, Rcpp::NumericVector params) {
    auto box = std::make_unique<EngineBox>();
    if (kind == "complete") {
        box->complete = std::make_unique<CompleteEngine>(toParams(params));
    } else if (kind == "reference") {
        box->reference = std::make_unique<ReferenceEngine>(toParams(params));
    } else {
        Rcpp::stop("unknown engine");
    }
    return newHandle(box.release());
}

bool engineAlive(SEXP handle) { return boxOf(handle) != nullptr; }

Rcpp::List engineFeed(SEXP handle, Rcpp::IntegerVector items, Rcpp::NumericVector offsets, SEXP times) {
    return withEngine(engineOf(handle), [&](auto& engine) { return feedChunk(engine, items, offsets, times); });
}

Rcpp::List engineFrequent(SEXP handle, double minSupport, bool guaranteed) {
    EngineBox& box = engineOf(handle);
    return asList(box.complete ? box.complete->frequent(minSupport, guaranteed)
                               : box.reference->frequent(minSupport));
}

Rcpp::NumericVector engineStats(SEXP handle) {
    return asVector(withEngine(engineOf(handle), [](const auto& engine) { return engine.stats(); }));
}

// The engine's bytes, with `host` (the miner's R side, serialized) in them.
SEXP engineSave(SEXP handle, Rcpp::RawVector host) {
    return savedState(engineOf(handle), {host.begin(), static_cast<std::size_t>(host.size())});
}

// The engine of saved bytes and the host data saved with it.
Rcpp::List engineLoad(Rcpp::RawVector bytes) {
    std::vector<unsigned char> host;
    SEXP handle = PROTECT(newHandle(boxFromBytes(bytes.begin(), static_cast<std::size_t>(bytes.size()), &host)));
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("engine") = handle,
                                        Rcpp::Named("host") = Rcpp::RawVector(host.begin(), host.end()));
    UNPROTECT(1);
    return out;
}

// A copy of an engine, through its bytes.
SEXP engineCopy(SEXP handle) {
    const std::vector<unsigned char> bytes = savedBytes(engineOf(handle));
    return newHandle(boxFromBytes(bytes.data(), bytes.size()));
}

// Merges `from` into `into`; item i of `from` is ids[i] in `into` (an empty
// `ids`: the same items).
void engineMerge(SEXP into, SEXP from, Rcpp::IntegerVector ids) {
    EngineBox& a = engineOf(into);
    EngineBox& b = engineOf(from);
    if (!a.complete || !b.complete) Rcpp::stop("only miners of the complete engine merge");
    a.complete->merge(*b.complete, std::vector<int>(ids.begin(), ids.end()));
}

}  // namespace

// Called when the package's library is loaded.
void registerEngineHandle(DllInfo* dll) {
    handleClass = R_make_altraw_class("vardeck_engine", "vardeck", dll);
    R_set_altrep_Length_method(handleClass, handleLength);
    R_set_altvec_Dataptr_method(handleClass, handleData);
    R_set_altvec_Dataptr_or_null_method(handleClass, handleDataOrNull);
    R_set_altrep_Duplicate_method(handleClass, handleDuplicate);
    R_set_altrep_Inspect_method(handleClass, handleInspect);
    R_set_altrep_Serialized_state_method(handleClass, handleState);
    R_set_altrep_Unserialize_method(handleClass, handleRestore);
}

RCPP_MODULE(engines) {
    Rcpp::function("format_itemsets", &formatItemsets);
    Rcpp::function("first_classed", &firstClassed);
    Rcpp::function("eng_new", &engineNew);
    Rcpp::function("eng_alive", &engineAlive);
    Rcpp::function("eng_feed", &engineFeed);
    Rcpp::function("eng_frequent", &engineFrequent);
    Rcpp::function("eng_stats", &engineStats);
    Rcpp::function("eng_save", &engineSave);
    Rcpp::function("eng_load", &engineLoad);
    Rcpp::function("eng_copy", &engineCopy);
    Rcpp::function("eng_merge", &engineMerge);
}
