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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "engine.h"
#include "engine_codec.h"
#include "engine_exact.h"
#include "engine_host.h"
#include "window_merge.h"
#include "window_miner.h"

// Every function checks what it is given, whoever calls it (the R API, or
// anyone through `:::`): types, lengths, NA and NaN, ranges.  Rcpp turns the
// exceptions thrown here into R errors; every function has its formal
// arguments, so a call with too few or too many is an R error too.
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// The largest whole number a double holds exactly, and the largest limit.
constexpr double kLargestWhole = 9007199254740992.0;

// A count or limit given as a double: a whole number from 0 up to 2^53, or
// Inf when `infinite` stands for it.
std::size_t toSize(double x, const char* name, std::size_t infinite) {
    if (std::isnan(x)) Rcpp::stop(std::string(name) + " is NA or NaN");
    if (x == HUGE_VAL && infinite != 0) return infinite;
    if (!(x >= 0 && x <= kLargestWhole) || x != std::floor(x)) {
        Rcpp::stop(std::string(name) + " must be a whole number from 0 to 2^53" +
                   (infinite != 0 ? ", or Inf" : "") + ", not " + std::to_string(x));
    }
    return static_cast<std::size_t>(x);
}

// The names of a named vector of n elements, each a valid setting name.
std::vector<std::string> settingNames(SEXP x, const char* what) {
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    const R_xlen_t n = XLENGTH(x);
    if (n > 0 && (TYPEOF(names) != STRSXP || XLENGTH(names) != n)) {
        Rcpp::stop(std::string("the ") + what + " must be named");
    }
    std::vector<std::string> out;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP name = STRING_ELT(names, i);
        if (name == NA_STRING) Rcpp::stop(std::string("a name of the ") + what + " is NA");
        out.emplace_back(CHAR(name));
    }
    return out;
}

// Parameters by name: a named double vector, each name once.
NamedValues toNamed(SEXP x) {
    if (TYPEOF(x) != REALSXP) Rcpp::stop("the parameters must be a named double vector");
    const std::vector<std::string> names = settingNames(x, "parameters");
    NamedValues out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const auto& given : out) {
            if (given.first == names[i]) Rcpp::stop("the parameter `" + names[i] + "` is given twice");
        }
        out.emplace_back(names[i], REAL(x)[i]);
    }
    return out;
}

Rcpp::NumericVector asVector(const NamedValues& values) {
    Rcpp::NumericVector out(values.size());
    Rcpp::CharacterVector names(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[static_cast<R_xlen_t>(i)] = values[i].second;
        names[static_cast<R_xlen_t>(i)] = values[i].first;
    }
    out.attr("names") = names;
    return out;
}

const EngineType& typeNamed(SEXP nameIn) {
    if (TYPEOF(nameIn) != STRSXP || XLENGTH(nameIn) != 1 || STRING_ELT(nameIn, 0) == NA_STRING) {
        Rcpp::stop("the engine's name must be a single string");
    }
    const EngineType* type = findEngineType(CHAR(STRING_ELT(nameIn, 0)));
    if (!type) Rcpp::stop("unknown engine");
    return *type;
}

bool toFlag(SEXP x, const char* name) {
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
        Rcpp::stop(std::string(name) + " must be TRUE or FALSE");
    }
    return LOGICAL(x)[0] != 0;
}

double toNumber(SEXP x, const char* name) {
    const bool one = (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && XLENGTH(x) == 1;
    const double value = !one ? NAN : TYPEOF(x) == INTSXP ? (INTEGER(x)[0] == NA_INTEGER ? NAN : INTEGER(x)[0]) : REAL(x)[0];
    if (std::isnan(value)) Rcpp::stop(std::string(name) + " must be a single number, not NA");
    return value;
}

// Offsets into `size` elements (integers or doubles): whole numbers from 0, not going
// back, the first 0 and the last `size`.
std::vector<std::int64_t> toOffsets(const Rcpp::NumericVector& offsets, R_xlen_t size) {
    if (offsets.size() < 1) Rcpp::stop("the offsets must hold at least one number");
    std::vector<std::int64_t> bounds(static_cast<std::size_t>(offsets.size()));
    double previous = 0.0;
    for (R_xlen_t i = 0; i < offsets.size(); ++i) {
        const double x = offsets[i];
        if (!(x >= previous && x <= static_cast<double>(size)) || x != std::floor(x)) {
            Rcpp::stop("offset " + std::to_string(i + 1) + " (" + std::to_string(x) +
                       ") is not a whole number between the one before it and the " +
                       std::to_string(static_cast<long long>(size)) + " elements");
        }
        if (i == 0 && x != 0) Rcpp::stop("the first offset must be 0");
        bounds[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(x);
        previous = x;
    }
    if (bounds.back() != size) Rcpp::stop("the offsets do not match the items");
    return bounds;
}

// R_CheckUserInterrupt jumps out of C++ frames; run it where a jump stops at
// once, and tell the engine to stop instead.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptRequested(void*, std::size_t) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

// Ctrl-C seen inside a long call reaches R as what R itself raises for
// it, an "interrupt" condition (classed "vardeck_interrupt" too), so that
// tryCatch(interrupt = ) sees it and tryCatch(error = ) lets it through.
[[noreturn]] void raiseInterrupt(const std::string& message) {
    Rcpp::List condition = Rcpp::List::create(Rcpp::Named("message") = message,
                                              Rcpp::Named("call") = R_NilValue);
    condition.attr("class") = Rcpp::CharacterVector::create("vardeck_interrupt", "interrupt", "condition");
    Rcpp::Function stop("stop", R_BaseEnv);
    stop(condition);
    throw std::logic_error("stop() returned");
}

Rcpp::List feedChunk(Engine& engine, SEXP itemsIn, SEXP offsetsIn, SEXP times) {
    if (TYPEOF(itemsIn) != INTSXP) Rcpp::stop("the items must be an integer vector");
    if (TYPEOF(offsetsIn) != REALSXP && TYPEOF(offsetsIn) != INTSXP) Rcpp::stop("the offsets must be a numeric vector");
    const Rcpp::IntegerVector items(itemsIn);
    const Rcpp::NumericVector offsets(offsetsIn);
    for (R_xlen_t i = 0; i < items.size(); ++i) {
        if (items[i] == NA_INTEGER) Rcpp::stop("item " + std::to_string(i + 1) + " is NA");
    }
    const std::vector<std::int64_t> bounds = toOffsets(offsets, items.size());
    const R_xlen_t count = offsets.size() - 1;
    const double* stamps = nullptr;
    if (!Rf_isNull(times)) {
        if (TYPEOF(times) != REALSXP || XLENGTH(times) != count) Rcpp::stop("one time per transaction");
        stamps = REAL(times);
        for (R_xlen_t i = 0; i < count; ++i) {
            if (!std::isfinite(stamps[i])) Rcpp::stop("time " + std::to_string(i + 1) + " is not a finite number");
        }
    }
    const TransactionBatch batch{items.begin(), bounds.data(), static_cast<std::size_t>(count), stamps};
    const FeedResult result = engine.feed(batch, interruptRequested, nullptr);
    engine.noteFed(batch, result.fed);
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

// What every engine reports, then its extras by their names.
Rcpp::NumericVector asVector(const EngineStats& s) {
    NamedValues values{{"transactions", static_cast<double>(s.transactions)},
                       {"total", s.total},
                       {"nodes", static_cast<double>(s.nodes)},
                       {"bytes", static_cast<double>(s.bytes)},
                       {"node_budget", static_cast<double>(s.nodeBudget)},
                       {"max_length", static_cast<double>(s.maxLength)},
                       {"clock", static_cast<double>(s.clock)},
                       {"last_time", s.clock == Clock::Time ? s.lastTime : NA_REAL}};
    for (const NamedStat& e : s.extras) values.emplace_back(e.name, e.value);
    return asVector(values);
}

// "{a, b, c}" for each itemset: values[offsets[i]] .. values[offsets[i + 1] - 1].
Rcpp::CharacterVector formatItemsets(SEXP valuesIn, SEXP offsetsIn) {
    if (TYPEOF(valuesIn) != STRSXP) Rcpp::stop("the values must be a character vector");
    if (TYPEOF(offsetsIn) != REALSXP && TYPEOF(offsetsIn) != INTSXP) Rcpp::stop("the offsets must be a numeric vector");
    const Rcpp::CharacterVector values(valuesIn);
    const Rcpp::NumericVector offsets(offsetsIn);
    toOffsets(offsets, values.size());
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
double firstClassed(SEXP list) {
    if (TYPEOF(list) != VECSXP) Rcpp::stop("expecting a list");
    const Rcpp::List x(list);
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

// An engine's fingerprint travels in its host section, as 16 hex digits.
constexpr const char* kFingerprintSetting = "fed_fingerprint";

HostSection withFingerprint(const Engine& engine, HostSection host) {
    if (engine.fingerprint() != 0) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(engine.fingerprint()));
        host.settings.push_back(HostSetting::ofText(kFingerprintSetting, hex));
    }
    return host;
}

// The fingerprint a host section holds (0: none, as files of earlier
// versions have); throws FormatError when it is not one.
std::uint64_t fingerprintOf(const HostSection& host) {
    const HostSetting* s = host.find(kFingerprintSetting);
    if (!s) return 0;
    const bool hex = s->type == HostSetting::Type::Text && !s->missing && s->text.size() == 16 &&
                     std::all_of(s->text.begin(), s->text.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    const std::uint64_t value = hex ? std::stoull(s->text, nullptr, 16) : 0;
    if (value == 0) throw FormatError("the saved miner is damaged: its fingerprint is not 16 hex digits");
    return value;
}

// Throws CodecInterrupted when Ctrl-C comes while a large engine is read.
Engine* engineFromBytes(const unsigned char* bytes, std::size_t size, LoadedEngine* whole = nullptr) {
    const CodecStop asking(interruptRequested, nullptr);
    LoadedEngine loaded = loadEngine(bytes, size);
    loaded.engine->setFingerprint(fingerprintOf(loaded.host));
    if (!whole) return loaded.engine.release();
    *whole = std::move(loaded);
    return whole->engine.release();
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

// The interrupt of raiseInterrupt, from a plain R callback (serialization):
// R's own jump, with no C++ frame left to unwind.
[[noreturn]] void jumpInterrupt(const char* message) {
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(condition, 0, Rf_mkString(message));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("message"));
    SET_STRING_ELT(names, 1, Rf_mkChar("call"));
    Rf_setAttrib(condition, R_NamesSymbol, names);
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(classes, 0, Rf_mkChar("vardeck_interrupt"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("interrupt"));
    SET_STRING_ELT(classes, 2, Rf_mkChar("condition"));
    Rf_setAttrib(condition, R_ClassSymbol, classes);
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    Rf_error("%s", message);
}

constexpr const char* kSaveInterrupted = "the save was interrupted; nothing was written";
constexpr const char* kReadInterrupted = "the read was interrupted; nothing was made";

// The engine's bytes, written straight into a raw vector for R to write
// out; R_NilValue when Ctrl-C stopped the writing (the caller raises it).
SEXP savedState(const Engine& engine, const HostData& host) {
    const std::size_t size = engine.savedSize(host);
    SEXP state = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
    bool failed = false, interrupted = false;
    try {
        const CodecStop asking(interruptRequested, nullptr);
        engine.saveTo(host, RAW(state));
    } catch (const CodecInterrupted&) {
        interrupted = true;
    } catch (...) {
        failed = true;
    }
    if (failed) Rf_error("the miner's engine could not be saved");
    UNPROTECT(1);
    return interrupted ? R_NilValue : state;
}

SEXP handleState(SEXP x) {
    const Engine* engine = engineBehind(x);
    if (!engine) return Rf_allocVector(RAWSXP, 0);
    SEXP state = savedState(*engine, withFingerprint(*engine, {}));
    if (state == R_NilValue) jumpInterrupt(kSaveInterrupted);
    return state;
}

SEXP handleRestore(SEXP, SEXP state) {
    if (TYPEOF(state) != RAWSXP || XLENGTH(state) == 0) return newHandle(nullptr);
    // Nothing with a destructor may be alive when Rf_error jumps out.
    Engine* engine = nullptr;
    char failure[512] = "";
    bool interrupted = false;
    try {
        engine = engineFromBytes(RAW(state), static_cast<std::size_t>(XLENGTH(state)));
    } catch (const CodecInterrupted&) {
        interrupted = true;
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "%s", e.what());
    }
    if (interrupted) jumpInterrupt(kReadInterrupted);
    if (!engine) Rf_error("the miner could not be restored: %s", failure);
    return newHandle(engine);
}

SEXP engineNew(SEXP name, SEXP params) {
    const EngineType& type = typeNamed(name);
    return newHandle(type.make(paramsOf(type, toNamed(params))).release());
}

// The names of the engines the build knows.
Rcpp::CharacterVector engineNames() {
    Rcpp::CharacterVector out;
    for (const EngineType* type : engineTypes()) out.push_back(type->name);
    return out;
}

const char* kindName(ParamKind kind) {
    switch (kind) {
    case ParamKind::Support: return "support";
    case ParamKind::Fraction: return "fraction";
    case ParamKind::Limit: return "limit";
    case ParamKind::Window: return "window";
    }
    return "";
}

// What an engine's type says of it: its label, its capabilities and its
// parameters (a data frame of its schema; a default of NA is the engine's
// own choice, made when it is created).
Rcpp::List engineInfo(SEXP name) {
    const EngineType& type = typeNamed(name);
    const EngineCapabilities c = type.capabilities;
    const std::size_t n = type.params.size();
    Rcpp::CharacterVector names(n), kinds(n), scaleOf(n), atMost(n), why(n);
    Rcpp::NumericVector byDefault(n), least(n);
    Rcpp::LogicalVector mustAgree(n), printed(n);
    for (std::size_t k = 0; k < n; ++k) {
        const ParamSpec& p = type.params[k];
        const R_xlen_t i = static_cast<R_xlen_t>(k);
        names[i] = p.name;
        kinds[i] = kindName(p.kind);
        byDefault[i] = p.kind == ParamKind::Limit && p.byDefault == 0.0 ? NA_REAL : p.byDefault;
        scaleOf[i] = p.scaleOf ? Rcpp::String(p.scaleOf) : Rcpp::String(NA_STRING);
        atMost[i] = p.atMost ? Rcpp::String(p.atMost) : Rcpp::String(NA_STRING);
        why[i] = p.why ? Rcpp::String(p.why) : Rcpp::String(NA_STRING);
        mustAgree[i] = p.mustAgree;
        printed[i] = p.printed;
        least[i] = p.least;
    }
    Rcpp::DataFrame params = Rcpp::DataFrame::create(
        Rcpp::Named("name") = names, Rcpp::Named("kind") = kinds, Rcpp::Named("default") = byDefault,
        Rcpp::Named("scale_of") = scaleOf, Rcpp::Named("at_most") = atMost, Rcpp::Named("why") = why,
        Rcpp::Named("must_agree") = mustAgree, Rcpp::Named("printed") = printed, Rcpp::Named("least") = least,
        Rcpp::Named("stringsAsFactors") = false);
    return Rcpp::List::create(Rcpp::Named("label") = type.label, Rcpp::Named("takes_times") = c.takesTimes,
                              Rcpp::Named("merges") = c.merges,
                              Rcpp::Named("reading_changes_counts") = c.readingChangesCounts,
                              Rcpp::Named("error_is_bound") = c.errorIsBound,
                              Rcpp::Named("enters_late") = c.entersLate,
                              Rcpp::Named("keeps_transactions") = c.keepsTransactions,
                              Rcpp::Named("mines_when_read") = c.minesWhenRead,
                              Rcpp::Named("reads_any_support") = c.readsAnySupport,
                              Rcpp::Named("mines_concise") = c.minesConcise,
                              Rcpp::Named("longest_itemset") = static_cast<double>(c.longestItemset),
                              Rcpp::Named("params") = params);
}

// An engine's parameters by name, as its schema lists them.
Rcpp::NumericVector engineParams(SEXP handle) {
    const Engine& engine = engineOf(handle);
    return asVector(paramValues(typeOf(engine), engine.params()));
}

bool engineAlive(SEXP handle) { return engineBehind(handle) != nullptr; }

Rcpp::List engineFeed(SEXP handle, SEXP items, SEXP offsets, SEXP times) {
    return feedChunk(engineOf(handle), items, offsets, times);
}

// The itemsets whose count / total reaches min_support (with guaranteed,
// their lower count too, where the engine's error is a bound); of at most
// max_size items (0 or Inf: no limit).  Of those, the rows of at least
// min_size items whose support as of a later time (counts and total
// multiplied by `scale`) reaches `cut` (with guaranteed, the lower support
// too), and of them the best max_rows by support (Inf: all) with their ties.
// `target`: "frequent", "closed" or "maximal"; `top`: only the top most
// frequent of them (with their ties; Inf: all).
Rcpp::List engineFrequent(SEXP handle, SEXP minSupport, SEXP guaranteed, SEXP maxSize, SEXP minSize,
                          SEXP maxRows, SEXP cut, SEXP scale, SEXP target, SEXP top) {
    Engine& engine = engineOf(handle);
    FrequentQuery query;
    query.minSupport = toNumber(minSupport, "min_support");
    if (!(query.minSupport >= 0 && query.minSupport <= 1)) Rcpp::stop("min_support must lie in [0, 1]");
    const bool sure = toFlag(guaranteed, "guaranteed");
    query.guaranteed = sure && engine.capabilities().errorIsBound;
    query.maxSize = toSize(toNumber(maxSize, "max_size"), "max_size", 0);
    query.rows.minSize = toNumber(minSize, "min_size");
    query.rows.maxRows = toSize(toNumber(maxRows, "max_rows"), "max_rows", kNoLimit);
    query.rows.cut = toNumber(cut, "cut");
    query.rows.lowReachesCut = sure;
    query.rows.scale = toNumber(scale, "scale");
    if (!(query.rows.scale >= 0 && std::isfinite(query.rows.scale))) Rcpp::stop("scale must be a finite number >= 0");
    if (TYPEOF(target) != STRSXP || Rf_xlength(target) != 1 || STRING_ELT(target, 0) == NA_STRING) {
        Rcpp::stop("target must be one of \"frequent\", \"closed\", \"maximal\"");
    }
    const std::string name = CHAR(STRING_ELT(target, 0));
    if (name == "frequent") {
        query.target = Target::Frequent;
    } else if (name == "closed") {
        query.target = Target::Closed;
    } else if (name == "maximal") {
        query.target = Target::Maximal;
    } else {
        Rcpp::stop("target must be one of \"frequent\", \"closed\", \"maximal\"");
    }
    query.top = toSize(toNumber(top, "top"), "top", 0);
    if (query.minSupport < engine.params().minsup && !engine.capabilities().readsAnySupport) {
        Rcpp::stop("min_support lies below the miner's minsup; only " + enginesWith(&EngineCapabilities::readsAnySupport) +
                   " reads below it");
    }
    query.stop = interruptRequested;
    bool interrupted = false;
    try {
        return asList(readItemsets(engine, query));
    } catch (const SearchInterrupted&) {
        interrupted = true;
    }
    if (interrupted) raiseInterrupt("the read was interrupted; the miner is as it was");
    return Rcpp::List();
}

Rcpp::NumericVector engineStats(SEXP handle) { return asVector(engineOf(handle).stats()); }

double engineUnreportedBound(SEXP handle) { return engineOf(handle).unreportedBound(); }

// The miner's R side as the file's host section: its labels, and its
// settings as named numbers, texts (NA: missing) and flags (NA: missing).
HostSection toHost(SEXP labels, SEXP numbers, SEXP texts, SEXP flags) {
    if (TYPEOF(labels) != STRSXP) Rcpp::stop("the labels must be a character vector");
    if (TYPEOF(numbers) != REALSXP) Rcpp::stop("the numbers must be a double vector");
    if (TYPEOF(texts) != STRSXP) Rcpp::stop("the texts must be a character vector");
    if (TYPEOF(flags) != LGLSXP) Rcpp::stop("the flags must be a logical vector");
    HostSection host;
    host.labels.reserve(static_cast<std::size_t>(XLENGTH(labels)));
    for (R_xlen_t i = 0; i < XLENGTH(labels); ++i) {
        SEXP label = STRING_ELT(labels, i);
        if (label == NA_STRING) Rcpp::stop("label " + std::to_string(i + 1) + " is NA");
        const char* bytes = CHAR(label);
        const std::size_t size = static_cast<std::size_t>(LENGTH(label));
        if (!validUtf8(bytes, size)) Rcpp::stop("label " + std::to_string(i + 1) + " is not valid UTF-8");
        host.labels.emplace_back(bytes, size);
    }
    const std::vector<std::string> numberNames = settingNames(numbers, "numbers");
    for (std::size_t i = 0; i < numberNames.size(); ++i) {
        host.settings.push_back(HostSetting::ofNumber(numberNames[i], REAL(numbers)[i]));
    }
    const std::vector<std::string> textNames = settingNames(texts, "texts");
    for (std::size_t i = 0; i < textNames.size(); ++i) {
        SEXP text = STRING_ELT(texts, static_cast<R_xlen_t>(i));
        host.settings.push_back(text == NA_STRING
                                    ? HostSetting::ofMissingText(textNames[i])
                                    : HostSetting::ofText(textNames[i], std::string(CHAR(text), static_cast<std::size_t>(LENGTH(text)))));
    }
    const std::vector<std::string> flagNames = settingNames(flags, "flags");
    for (std::size_t i = 0; i < flagNames.size(); ++i) {
        const int flag = LOGICAL(flags)[i];
        host.settings.push_back(flag == NA_LOGICAL ? HostSetting::ofMissingFlag(flagNames[i])
                                                   : HostSetting::ofFlag(flagNames[i], flag != 0));
    }
    checkHostSection(host);
    return host;
}

// The engine's bytes, with the miner's R side in their host section.
SEXP engineSave(SEXP handle, SEXP labels, SEXP numbers, SEXP texts, SEXP flags) {
    const Engine& engine = engineOf(handle);
    const HostSection host = withFingerprint(engine, toHost(labels, numbers, texts, flags));
    SEXP state = savedState(engine, host);
    if (state == R_NilValue) raiseInterrupt(kSaveInterrupted);
    return state;
}

// The bytes save_miner() would write, without writing them.
double engineSavedSize(SEXP handle, SEXP labels, SEXP numbers, SEXP texts, SEXP flags) {
    const Engine& engine = engineOf(handle);
    return static_cast<double>(engine.savedSize(withFingerprint(engine, toHost(labels, numbers, texts, flags))));
}

// The engine's fingerprint as 16 hex digits, or NA when it was fed nothing.
Rcpp::String engineFingerprint(SEXP handle) {
    const HostSection host = withFingerprint(engineOf(handle), {});
    if (host.settings.empty()) return Rcpp::String(NA_STRING);
    return Rcpp::String(host.settings[0].text);
}

// Forgets what the engine was fed (a merged miner keeps its parts' instead).
void engineClearFingerprint(SEXP handle) { engineOf(handle).setFingerprint(0); }

// A new miner's identity: 32 hex digits from the system's random source, so
// that R's random numbers are left as they were.
Rcpp::String newIdentity() {
    std::random_device source;
    char hex[33];
    for (int k = 0; k < 4; ++k) std::snprintf(hex + 8 * k, 9, "%08x", static_cast<unsigned>(source()));
    return Rcpp::String(std::string(hex, 32));
}

Rcpp::CharacterVector utf8Strings(const std::vector<std::string>& strings) {
    Rcpp::CharacterVector out(strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        out[static_cast<R_xlen_t>(i)] =
            Rf_mkCharLenCE(strings[i].data(), static_cast<int>(strings[i].size()), CE_UTF8);
    }
    return out;
}

// The engine of saved bytes, what it is, and the host section saved with it:
// the labels (UTF-8) and the settings by type, each a named vector.
Rcpp::List engineLoad(SEXP bytesIn) {
    if (TYPEOF(bytesIn) != RAWSXP) Rcpp::stop("the bytes must be a raw vector");
    LoadedEngine loaded;
    Engine* read = nullptr;
    try {
        read = engineFromBytes(RAW(bytesIn), static_cast<std::size_t>(XLENGTH(bytesIn)), &loaded);
    } catch (const CodecInterrupted&) {
    }
    if (!read) raiseInterrupt(kReadInterrupted);
    SEXP handle = PROTECT(newHandle(read));
    const Engine& engine = *engineBehind(handle);
    std::vector<std::string> numberNames, textNames, flagNames, texts;
    std::vector<double> numbers;
    std::vector<int> flags;
    for (const HostSetting& s : loaded.host.settings) {
        switch (s.type) {
        case HostSetting::Type::Number:
            numberNames.push_back(s.name);
            numbers.push_back(s.number);
            break;
        case HostSetting::Type::Text:
            textNames.push_back(s.name);
            texts.push_back(s.text);
            break;
        case HostSetting::Type::Flag:
            flagNames.push_back(s.name);
            flags.push_back(s.missing ? NA_LOGICAL : s.flag ? 1 : 0);
            break;
        }
    }
    Rcpp::NumericVector numberVector(numbers.begin(), numbers.end());
    numberVector.attr("names") = utf8Strings(numberNames);
    Rcpp::CharacterVector textVector = utf8Strings(texts);
    std::size_t k = 0;
    for (const HostSetting& s : loaded.host.settings) {
        if (s.type != HostSetting::Type::Text) continue;
        if (s.missing) textVector[static_cast<R_xlen_t>(k)] = NA_STRING;
        ++k;
    }
    textVector.attr("names") = utf8Strings(textNames);
    Rcpp::LogicalVector flagVector(flags.begin(), flags.end());
    flagVector.attr("names") = utf8Strings(flagNames);
    Rcpp::IntegerVector range = Rcpp::IntegerVector::create(NA_INTEGER, NA_INTEGER);
    if (loaded.items.any) range = Rcpp::IntegerVector::create(loaded.items.lowest, loaded.items.highest);
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("engine") = handle, Rcpp::Named("engine_name") = engine.name(),
        Rcpp::Named("params") = asVector(paramValues(typeOf(engine), engine.params())),
        Rcpp::Named("stats") = asVector(engine.stats()),
        Rcpp::Named("labels") = utf8Strings(loaded.host.labels), Rcpp::Named("numbers") = numberVector,
        Rcpp::Named("texts") = textVector, Rcpp::Named("flags") = flagVector,
        Rcpp::Named("item_range") = range);
    UNPROTECT(1);
    return out;
}

// Out of memory in a call that builds a whole engine (a copy, a merge): an
// R error that says so, with the limits that make the miners smaller.
[[noreturn]] void memoryRanOut(const Engine& engine, const std::string& doing) {
    const EngineCapabilities c = engine.capabilities();
    const char* lower = c.minesWhenRead      ? "`max_bytes` (the memory of its recent transactions) or raise `tolerance`"
                        : c.keepsTransactions ? "`max_nodes` or `max_bytes`"
                                              : "`max_nodes`, or raise minsup";
    char held[64];
    std::snprintf(held, sizeof held, "%.0f MB", static_cast<double>(engine.stats().bytes) / 1e6);
    Rcpp::stop("memory ran out while " + doing + " (a miner holds about " + held + "): make the miners with a lower " +
               lower + ", or give the process more memory");
}

// A copy of an engine, through its bytes.
Engine* copyOfEngine(const Engine& engine) {
    Engine* copy = nullptr;
    try {
        std::vector<unsigned char> bytes;
        {
            const CodecStop asking(interruptRequested, nullptr);
            bytes = saveEngine(engine, withFingerprint(engine, {}));
        }
        copy = engineFromBytes(bytes.data(), bytes.size());
    } catch (const CodecInterrupted&) {
    } catch (const std::bad_alloc&) {
        memoryRanOut(engine, "copying the miner");
    }
    if (!copy) raiseInterrupt("the copy was interrupted; nothing was made");
    return copy;
}

SEXP engineCopy(SEXP handle) { return newHandle(copyOfEngine(engineOf(handle))); }

// An exact engine whose window is a span of time, as of a later time (see
// ExactEngine::expireAt): for a copy read then.
void engineExpireAt(SEXP handle, SEXP time) {
    Engine& engine = engineOf(handle);
    if (engine.kind() != EngineKind::Exact) Rcpp::stop("only the exact engine keeps a window of time");
    static_cast<ExactEngine&>(engine).expireAt(toNumber(time, "time"));
}

// Merges `from` into `into`; item i of `from` is ids[i] in `into` (an empty
// `ids`: the same items).
void engineMerge(SEXP into, SEXP from, SEXP idsIn) {
    Engine& a = engineOf(into);
    Engine& b = engineOf(from);
    if (TYPEOF(idsIn) != INTSXP) Rcpp::stop("the item ids must be an integer vector");
    const Rcpp::IntegerVector ids(idsIn);
    for (R_xlen_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == NA_INTEGER || ids[i] < 0) Rcpp::stop("item id " + std::to_string(i + 1) + " is NA or negative");
    }
    checkMergeable(a, b);
    try {
        a.merge(b, std::vector<int>(ids.begin(), ids.end()));
    } catch (const std::bad_alloc&) {
        memoryRanOut(a, "merging the miners");
    }
}

// The engines of the list `from` as inputs of a merge into `a`; ids[[i]]
// renames the items of from[[i]] as eng_merge's `ids` does.
std::vector<Engine::MergeInput> mergeInputsOf(const Engine& a, SEXP from, SEXP idsIn) {
    if (TYPEOF(from) != VECSXP || TYPEOF(idsIn) != VECSXP || Rf_xlength(from) != Rf_xlength(idsIn)) {
        Rcpp::stop("the miners to merge and their item ids must be two lists of one length");
    }
    std::vector<Engine::MergeInput> others;
    for (R_xlen_t k = 0; k < Rf_xlength(from); ++k) {
        SEXP idsOf = VECTOR_ELT(idsIn, k);
        if (TYPEOF(idsOf) != INTSXP) Rcpp::stop("the item ids must be integer vectors");
        const Rcpp::IntegerVector ids(idsOf);
        for (R_xlen_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == NA_INTEGER || ids[i] < 0) {
                Rcpp::stop("item id " + std::to_string(i + 1) + " of miner " + std::to_string(k + 1) +
                           " is NA or negative");
            }
        }
        const Engine& b = engineOf(VECTOR_ELT(from, k));
        checkMergeable(a, b);
        others.push_back({&b, std::vector<int>(ids.begin(), ids.end())});
    }
    return others;
}

// Merges every engine of the list `from` into `into` at once (see
// Engine::mergeAll).
void engineMergeAll(SEXP into, SEXP from, SEXP idsIn) {
    Engine& a = engineOf(into);
    const std::vector<Engine::MergeInput> others = mergeInputsOf(a, from, idsIn);
    try {
        a.mergeAll(others);
    } catch (const std::bad_alloc&) {
        memoryRanOut(a, "merging the miners");
    }
}

// A merge of many whose inputs come one at a time (merge_miners() of saved
// miners, each read when its turn comes and let go after): the engine
// merged into, held here and out of R's reach until the merge is finished
// (in between it must not be read or fed), and what waits to be
// interleaved (see Engine::mergeAllLater).
struct MergeJob {
    std::unique_ptr<Engine> engine;
    PendingMerge later;
};

SEXP mergeJobTag() {
    static SEXP tag = Rf_install("vardeck_merge_job");
    return tag;
}

MergeJob& mergeJobOf(SEXP job) {
    if (TYPEOF(job) != EXTPTRSXP || R_ExternalPtrTag(job) != mergeJobTag() || !R_ExternalPtrAddr(job)) {
        Rcpp::stop("not a merge under way");
    }
    MergeJob& j = *static_cast<MergeJob*>(R_ExternalPtrAddr(job));
    if (!j.engine) Rcpp::stop("this merge is over: it was finished or failed");
    return j;
}

// Frees the engine behind `handle` now, rather than when R collects the
// handle (a saved input of a merge, once merged); the handle and its
// copies then hold no engine.
void engineRelease(SEXP handle) {
    Engine* engine = engineBehind(handle);
    if (!engine) return;
    R_ClearExternalPtr(R_altrep_data1(handle));
    delete engine;
}

// A merge into a copy of the engine behind `handle`.
SEXP engineMergeBegin(SEXP handle) {
    auto job = std::make_unique<MergeJob>();
    job->engine.reset(copyOfEngine(engineOf(handle)));
    Rcpp::XPtr<MergeJob> out(job.release(), true, mergeJobTag(), R_NilValue);
    return out;
}

// Merges the engines of `from` into the job's (see engineMergeAll).
void engineMergeAdd(SEXP job, SEXP from, SEXP idsIn) {
    MergeJob& j = mergeJobOf(job);
    const std::vector<Engine::MergeInput> others = mergeInputsOf(*j.engine, from, idsIn);
    try {
        j.engine->mergeAllLater(others, j.later);
    } catch (const std::bad_alloc&) {
        memoryRanOut(*j.engine, "merging the miners");
    }
}

// The merged engine, as a handle; the job is over, whether it succeeds or
// not (what waited is used up as it is interleaved).
SEXP engineMergeFinish(SEXP job) {
    MergeJob& j = mergeJobOf(job);
    std::unique_ptr<Engine> engine = std::move(j.engine);
    PendingMerge later = std::move(j.later);
    j.later = PendingMerge();
    try {
        engine->finishMerge(later);
    } catch (const std::bad_alloc&) {
        later = PendingMerge();
        memoryRanOut(*engine, "merging the miners");
    }
    return newHandle(engine.release());
}

// Files of saved miners are read and written in pieces, Ctrl-C looked for
// between them.
constexpr std::size_t kFilePiece = std::size_t{8} << 20;

struct OpenFile {
    std::FILE* file;
    ~OpenFile() {
        if (file) std::fclose(file);
    }
};

// The bytes of a file, its size and its bytes read through one open, so
// that a save which renames a whole new file onto the path meanwhile leaves
// this read whole; NULL when the file cannot be opened or read whole.
SEXP readFileBytes(std::string path) {
    OpenFile in{std::fopen(path.c_str(), "rb")};
    if (!in.file || std::fseek(in.file, 0, SEEK_END) != 0) return R_NilValue;
    const long end = std::ftell(in.file);
    if (end < 0 || std::fseek(in.file, 0, SEEK_SET) != 0) return R_NilValue;
    const std::size_t size = static_cast<std::size_t>(end);
    SEXP bytes = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size)));
    for (std::size_t at = 0; at < size; at += kFilePiece) {
        const std::size_t piece = std::min(kFilePiece, size - at);
        if (std::fread(RAW(bytes) + at, 1, piece, in.file) != piece) {
            UNPROTECT(1);
            return R_NilValue;
        }
        if (interruptRequested(nullptr, 0)) {
            UNPROTECT(1);
            raiseInterrupt(kReadInterrupted);
        }
    }
    UNPROTECT(1);
    return bytes;
}

// Writes `bytes` as the file `path`: true when written and closed whole.
// Ctrl-C raises an interrupt (the caller removes what was written).
bool writeFileBytes(SEXP bytes, std::string path) {
    if (TYPEOF(bytes) != RAWSXP) Rcpp::stop("the bytes must be a raw vector");
    OpenFile out{std::fopen(path.c_str(), "wb")};
    if (!out.file) return false;
    const std::size_t size = static_cast<std::size_t>(XLENGTH(bytes));
    for (std::size_t at = 0; at < size; at += kFilePiece) {
        const std::size_t piece = std::min(kFilePiece, size - at);
        if (std::fwrite(RAW(bytes) + at, 1, piece, out.file) != piece) return false;
        if (interruptRequested(nullptr, 0)) raiseInterrupt(kSaveInterrupted);
    }
    std::FILE* file = out.file;
    out.file = nullptr;
    return std::fclose(file) == 0;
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
    using Rcpp::_;
    Rcpp::function("format_itemsets", &formatItemsets, Rcpp::List::create(_["values"], _["offsets"]));
    Rcpp::function("first_classed", &firstClassed, Rcpp::List::create(_["x"]));
    Rcpp::function("eng_new", &engineNew, Rcpp::List::create(_["name"], _["params"]));
    Rcpp::function("eng_info", &engineInfo, Rcpp::List::create(_["name"]));
    Rcpp::function("eng_names", &engineNames, Rcpp::List());
    Rcpp::function("eng_params", &engineParams, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_alive", &engineAlive, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_feed", &engineFeed,
                   Rcpp::List::create(_["handle"], _["items"], _["offsets"], _["times"]));
    Rcpp::function("eng_frequent", &engineFrequent,
                   Rcpp::List::create(_["handle"], _["min_support"], _["guaranteed"], _["max_size"] = 0,
                                      _["min_size"] = 0, _["max_rows"] = R_PosInf, _["cut"] = 0,
                                      _["scale"] = 1, _["target"] = "frequent", _["top"] = 0));
    Rcpp::function("eng_stats", &engineStats, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_save", &engineSave,
                   Rcpp::List::create(_["handle"], _["labels"], _["numbers"], _["texts"], _["flags"]));
    Rcpp::function("eng_load", &engineLoad, Rcpp::List::create(_["bytes"]));
    Rcpp::function("eng_copy", &engineCopy, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_saved_size", &engineSavedSize,
                   Rcpp::List::create(_["handle"], _["labels"], _["numbers"], _["texts"], _["flags"]));
    Rcpp::function("eng_fingerprint", &engineFingerprint, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_clear_fingerprint", &engineClearFingerprint, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_new_identity", &newIdentity, Rcpp::List());
    Rcpp::function("eng_expire_at", &engineExpireAt, Rcpp::List::create(_["handle"], _["time"]));
    Rcpp::function("eng_read_file", &readFileBytes, Rcpp::List::create(_["path"]));
    Rcpp::function("eng_write_file", &writeFileBytes, Rcpp::List::create(_["bytes"], _["path"]));
    Rcpp::function("eng_merge", &engineMerge, Rcpp::List::create(_["into"], _["from"], _["ids"]));
    Rcpp::function("eng_merge_all", &engineMergeAll, Rcpp::List::create(_["into"], _["from"], _["ids"]));
    Rcpp::function("eng_merge_begin", &engineMergeBegin, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_merge_add", &engineMergeAdd, Rcpp::List::create(_["job"], _["from"], _["ids"]));
    Rcpp::function("eng_merge_finish", &engineMergeFinish, Rcpp::List::create(_["job"]));
    Rcpp::function("eng_release", &engineRelease, Rcpp::List::create(_["handle"]));
    Rcpp::function("eng_unreported_bound", &engineUnreportedBound, Rcpp::List::create(_["handle"]));
}

// The engine behind a handle, or null, for the package's other glue
// (stream_parse_glue.cpp feeds through it).
Engine* engineOfHandle(SEXP handle) { return engineBehind(handle); }
