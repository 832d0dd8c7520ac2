// The R face of the stream engines: the functions of the Rcpp module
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine.h"

namespace {

// minsup, insSup, pruningSup, decay, upperSup, nodeBudget, maxLength and,
// for the exact engine's window, tolerance, byteBudget, maxItemsets (0 for
// their defaults).
EngineParams toParams(const Rcpp::NumericVector& p) {
    if (p.size() != 7 && p.size() != 10) Rcpp::stop("expecting 7 or 10 parameters");
    EngineParams params;
    params.minsup = p[0];
    params.insSup = p[1];
    params.pruningSup = p[2];
    params.decay = p[3];
    params.upperSup = p[4];
    params.nodeBudget = p[5] > 0 ? static_cast<std::size_t>(p[5]) : 0;
    params.maxLength = p[6] > 0 ? static_cast<std::size_t>(p[6]) : 0;
    if (p.size() == 10) {
        params.tolerance = p[7];  // checked by the exact engine, unused by the others
        params.byteBudget = p[8] >= 1 && p[8] < 1.8e19 ? static_cast<std::size_t>(p[8]) : 0;
        if (p[9] >= 1) params.maxItemsets = p[9] < 1e18 ? static_cast<std::size_t>(p[9]) : 0;
    }
    return params;
}

// R_CheckUserInterrupt jumps out of C++ frames; run it where a jump stops at
// once, and tell the engine to stop instead.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptRequested(void*, std::size_t) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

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
        Rcpp::Named("last_time") = s.clock == Clock::Time ? s.lastTime : NA_REAL,
        Rcpp::Named("retained") = static_cast<double>(s.retained),
        Rcpp::Named("retained_items") = static_cast<double>(s.retainedItems),
        Rcpp::Named("retained_bytes") = static_cast<double>(s.retainedBytes),
        Rcpp::Named("dropped") = s.dropped, Rcpp::Named("forced") = s.forced,
        Rcpp::Named("forced_drops") = static_cast<double>(s.forcedDrops),
        Rcpp::Named("byte_budget") = static_cast<double>(s.byteBudget),
        Rcpp::Named("tolerance") = s.tolerance, Rcpp::Named("dense_ratio") = s.denseRatio);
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

// The item and text columns of a table of itemsets, in one pass, already in
// the order of the table: by support (decreasing), then size, then text.
//
// `ids` holds the engine's item ids itemset after itemset, `size[i]` of
// them for itemset i, ascending within each.  For a miner of labels,
// `labels` are its labels by id (from 1), `rank[id]` the position of each
// used label in their sorted order and `text` each as written between the
// braces;
// the items of an itemset are put in label order.  For a miner of integer
// ids, `labels` is NULL and the ids are the items.  Only the first
// `maxRows` rows are made (a negative `maxRows`: all).
//
// Gives `items` (a list of item vectors), `itemset` (the "{a, b}" strings)
// and `order` (the rows of the engine's table, from 1, in table order).
Rcpp::List itemsetColumns(Rcpp::IntegerVector ids, Rcpp::IntegerVector size, Rcpp::NumericVector support,
                          SEXP labels, Rcpp::IntegerVector rank, SEXP text, double maxRows) {
    const R_xlen_t n = size.size();
    if (support.size() != n) Rcpp::stop("one support per itemset");
    const bool labelled = !Rf_isNull(labels);
    R_xlen_t known = 0;
    if (labelled) {
        if (TYPEOF(labels) != STRSXP || TYPEOF(text) != STRSXP) Rcpp::stop("labels and their text must be strings");
        known = XLENGTH(labels);
        if (XLENGTH(text) != known || rank.size() != known) Rcpp::stop("one text and one rank per label");
    }
    std::vector<R_xlen_t> start(static_cast<std::size_t>(n) + 1, 0);
    for (R_xlen_t i = 0; i < n; ++i) {
        const double s = support[i];
        if (size[i] == NA_INTEGER || size[i] < 0 || !(s == s)) Rcpp::stop("sizes and supports must be numbers");
        start[i + 1] = start[i] + size[i];
    }
    if (start[n] != ids.size()) Rcpp::stop("the sizes do not match the items");
    for (R_xlen_t k = 0; k < ids.size(); ++k) {
        if (ids[k] == NA_INTEGER || (labelled && (ids[k] < 1 || ids[k] > known))) Rcpp::stop("an item id out of range");
    }

    // Items of an itemset in output order, as positions into `ids`.
    std::vector<R_xlen_t> position(static_cast<std::size_t>(ids.size()));
    for (R_xlen_t k = 0; k < ids.size(); ++k) position[k] = k;
    if (labelled) {
        for (R_xlen_t i = 0; i < n; ++i) {
            // The ranks of the labels used are distinct: a plain sort gives the one order.
            std::sort(position.begin() + start[i], position.begin() + start[i + 1],
                      [&](R_xlen_t a, R_xlen_t b) { return rank[ids[a] - 1] < rank[ids[b] - 1]; });
        }
    }

    // The text of each label, in UTF-8 (translated at most once per label).
    std::vector<const char*> word;
    if (labelled) {
        word.assign(static_cast<std::size_t>(known), nullptr);
    }
    std::string line;
    auto append = [&](int id) {
        if (!labelled) {
            line.append(std::to_string(id));
            return;
        }
        const char*& w = word[id - 1];
        if (!w) w = Rf_translateCharUTF8(STRING_ELT(text, id - 1));
        line.append(w);
    };
    Rcpp::CharacterVector strings(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        line.assign("{");
        for (R_xlen_t k = start[i]; k < start[i + 1]; ++k) {
            if (k > start[i]) line.append(", ");
            append(ids[position[k]]);
        }
        line.append("}");
        SET_STRING_ELT(strings, i, Rf_mkCharLenCE(line.data(), static_cast<int>(line.size()), CE_UTF8));
    }

    // The table's order; the strings are distinct, stable for safety all the same.
    std::vector<R_xlen_t> order(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](R_xlen_t a, R_xlen_t b) {
        if (support[a] != support[b]) return support[a] > support[b];
        if (size[a] != size[b]) return size[a] < size[b];
        return std::strcmp(CHAR(STRING_ELT(strings, a)), CHAR(STRING_ELT(strings, b))) < 0;
    });
    const R_xlen_t rows = maxRows >= 0 && maxRows < static_cast<double>(n) ? static_cast<R_xlen_t>(maxRows) : n;

    // Made through R's own API: a few tens of thousands of small vectors.
    Rcpp::List items(rows);
    Rcpp::CharacterVector itemset(rows);
    Rcpp::IntegerVector rowOrder(rows);
    for (R_xlen_t r = 0; r < rows; ++r) {
        const R_xlen_t i = order[r];
        rowOrder[r] = static_cast<int>(i + 1);
        SET_STRING_ELT(itemset, r, STRING_ELT(strings, i));
        const R_xlen_t from = start[i];
        const R_xlen_t k = start[i + 1] - from;
        SEXP v = Rf_allocVector(labelled ? STRSXP : INTSXP, k);
        SET_VECTOR_ELT(items, r, v);  // protected from here on
        for (R_xlen_t j = 0; j < k; ++j) {
            const int id = ids[position[from + j]];
            if (labelled) {
                SET_STRING_ELT(v, j, STRING_ELT(labels, id - 1));
            } else {
                INTEGER(v)[j] = id;
            }
        }
    }
    return Rcpp::List::create(Rcpp::Named("items") = items, Rcpp::Named("itemset") = itemset,
                              Rcpp::Named("order") = rowOrder);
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

R_altrep_class_t handleClass;

void finalizeEngine(SEXP pointer) {
    delete static_cast<Engine*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

SEXP newHandle(Engine* engine) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(engine, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer, finalizeEngine, TRUE);
    SEXP handle = R_new_altrep(handleClass, pointer, R_NilValue);
    UNPROTECT(1);
    return handle;
}

// The engine behind a handle, or null when it did not survive (a handle
// written by a serialization that knows no ALTREP, version 2).
Engine* engineBehind(SEXP handle) {
    if (!ALTREP(handle) || !R_altrep_inherits(handle, handleClass)) return nullptr;
    return static_cast<Engine*>(R_ExternalPtrAddr(R_altrep_data1(handle)));
}

Engine& engineOf(SEXP handle) {
    Engine* engine = engineBehind(handle);
    if (!engine) Rcpp::stop("the miner's engine is gone");
    return *engine;
}

Engine* engineFromBytes(const unsigned char* bytes, std::size_t size,
                        std::vector<unsigned char>* host = nullptr) {
    LoadedEngine loaded = loadEngine(bytes, size);
    if (host) *host = std::move(loaded.host);
    return loaded.engine.release();
}

// The ALTREP methods: a raw vector of length 0, copied as the same engine,
// serialized as the engine's bytes.
R_xlen_t handleLength(SEXP) { return 0; }
unsigned char emptyData = 0;
void* handleData(SEXP, Rboolean) { return &emptyData; }
const void* handleDataOrNull(SEXP) { return &emptyData; }
SEXP handleDuplicate(SEXP x, Rboolean) { return R_new_altrep(handleClass, R_altrep_data1(x), R_NilValue); }
Rboolean handleInspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" vardeck engine%s\n", engineBehind(x) ? "" : " (gone)");
    return TRUE;
}

// The engine's bytes, written straight into a raw vector for R to write out.
SEXP savedState(const Engine& engine, HostData host) {
    const std::size_t size = engine.savedSize(host);
    SEXP state = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
    bool failed = false;
    try {
        engine.saveTo(host, RAW(state));
    } catch (...) {
        failed = true;
    }
    if (failed) Rf_error("the miner's engine could not be saved");
    UNPROTECT(1);
    return state;
}

SEXP handleState(SEXP x) {
    const Engine* engine = engineBehind(x);
    if (!engine) return Rf_allocVector(RAWSXP, 0);
    return savedState(*engine, {});
}

SEXP handleRestore(SEXP, SEXP state) {
    if (TYPEOF(state) != RAWSXP || XLENGTH(state) == 0) return newHandle(nullptr);
    // Nothing with a destructor may be alive when Rf_error jumps out.
    Engine* engine = nullptr;
    char failure[512] = "";
    try {
        engine = engineFromBytes(RAW(state), static_cast<std::size_t>(XLENGTH(state)));
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "%s", e.what());
    }
    if (!engine) Rf_error("the miner could not be restored: %s", failure);
    return newHandle(engine);
}

SEXP engineNew(std::string name, Rcpp::NumericVector params) {
    const EngineParams p = toParams(params);
    return newHandle(makeEngine(name, p).release());
}

// What R knows of an engine by its name: its label, its default insSup as a
// fraction of minsup, and its capabilities.
Rcpp::List engineInfo(std::string name) {
    const EngineType* type = findEngineType(name);
    if (!type) Rcpp::stop("unknown engine");
    const std::unique_ptr<Engine> engine = type->make(EngineParams{});
    const EngineCapabilities c = engine->capabilities();
    return Rcpp::List::create(Rcpp::Named("label") = type->label,
                              Rcpp::Named("ins_sup_ratio") = type->insSupRatio,
                              Rcpp::Named("uses_upper_sup") = type->usesUpperSup,
                              Rcpp::Named("takes_times") = c.takesTimes,
                              Rcpp::Named("merges") = c.merges,
                              Rcpp::Named("reading_changes_counts") = c.readingChangesCounts,
                              Rcpp::Named("error_is_bound") = c.errorIsBound,
                              Rcpp::Named("enters_late") = c.entersLate,
                              Rcpp::Named("keeps_transactions") = c.keepsTransactions);
}

bool engineAlive(SEXP handle) { return engineBehind(handle) != nullptr; }

Rcpp::List engineFeed(SEXP handle, Rcpp::IntegerVector items, Rcpp::NumericVector offsets, SEXP times) {
    return feedChunk(engineOf(handle), items, offsets, times);
}

// max_size: no itemset of more items (0: no limit).
Rcpp::List engineFrequent(SEXP handle, double minSupport, bool guaranteed, double maxSize) {
    Engine& engine = engineOf(handle);
    FrequentQuery query;
    query.minSupport = minSupport;
    query.guaranteed = guaranteed && engine.capabilities().errorIsBound;
    query.maxSize = maxSize >= 1 && maxSize < 1e15 ? static_cast<std::size_t>(maxSize) : 0;
    query.stop = interruptRequested;
    return asList(engine.frequent(query));
}

Rcpp::NumericVector engineStats(SEXP handle) { return asVector(engineOf(handle).stats()); }

double engineUnreportedBound(SEXP handle) { return engineOf(handle).unreportedBound(); }

// The engine's bytes, with `host` (the miner's R side, serialized) in them.
SEXP engineSave(SEXP handle, Rcpp::RawVector host) {
    return savedState(engineOf(handle), {host.begin(), static_cast<std::size_t>(host.size())});
}

// The engine of saved bytes and the host data saved with it.
Rcpp::List engineLoad(Rcpp::RawVector bytes) {
    std::vector<unsigned char> host;
    SEXP handle = PROTECT(newHandle(engineFromBytes(bytes.begin(), static_cast<std::size_t>(bytes.size()), &host)));
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("engine") = handle,
                                        Rcpp::Named("host") = Rcpp::RawVector(host.begin(), host.end()));
    UNPROTECT(1);
    return out;
}

// A copy of an engine, through its bytes.
SEXP engineCopy(SEXP handle) {
    const std::vector<unsigned char> bytes = saveEngine(engineOf(handle));
    return newHandle(engineFromBytes(bytes.data(), bytes.size()));
}

// Merges `from` into `into`; item i of `from` is ids[i] in `into` (an empty
// `ids`: the same items).
void engineMerge(SEXP into, SEXP from, Rcpp::IntegerVector ids) {
    Engine& a = engineOf(into);
    Engine& b = engineOf(from);
    if (!a.capabilities().merges || !b.capabilities().merges) {
        // Named from the registry: the engines that merge.
        std::string names;
        for (const EngineType* type : engineTypes()) {
            if (!type->make(EngineParams{})->capabilities().merges) continue;
            names += (names.empty() ? "" : " or ") + std::string(type->name);
        }
        Rcpp::stop("only miners of the " + names + " engine merge");
    }
    a.merge(b, std::vector<int>(ids.begin(), ids.end()));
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
    Rcpp::function("itemset_columns", &itemsetColumns);
    Rcpp::function("eng_new", &engineNew);
    Rcpp::function("eng_info", &engineInfo);
    Rcpp::function("eng_alive", &engineAlive);
    Rcpp::function("eng_feed", &engineFeed);
    Rcpp::function("eng_frequent", &engineFrequent,
                   Rcpp::List::create(Rcpp::_["handle"], Rcpp::_["min_support"],
                                      Rcpp::_["guaranteed"], Rcpp::_["max_size"] = 0));
    Rcpp::function("eng_stats", &engineStats);
    Rcpp::function("eng_unreported_bound", &engineUnreportedBound);
    Rcpp::function("eng_save", &engineSave);
    Rcpp::function("eng_load", &engineLoad);
    Rcpp::function("eng_copy", &engineCopy);
    Rcpp::function("eng_merge", &engineMerge);
}
