// The R face of the two stream engines: the classes CompleteEngine and
// ReferenceEngine of the Rcpp module "engines", which the R API drives.
// They print nothing, take a chunk of transactions per call (items plus
// offsets), and check for interrupts while a chunk runs.
#include <Rcpp.h>
#include <R_ext/Utils.h>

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
                     const Rcpp::NumericVector& offsets) {
    const R_xlen_t count = offsets.size() - 1;
    if (count < 0) Rcpp::stop("a chunk needs its offsets");
    std::vector<std::int64_t> bounds(offsets.begin(), offsets.end());
    if (bounds.back() != items.size()) Rcpp::stop("the offsets do not match the items");
    const FeedResult result = engine.feed(
        {items.begin(), bounds.data(), static_cast<std::size_t>(count)}, interruptRequested, nullptr);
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
        Rcpp::Named("max_length") = static_cast<double>(s.maxLength));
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
            text.append(CHAR(STRING_ELT(values, k)));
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

}  // namespace

class CompleteEngineR {
public:
    explicit CompleteEngineR(Rcpp::NumericVector params) : engine(toParams(params)) {}
    Rcpp::List feed(Rcpp::IntegerVector items, Rcpp::NumericVector offsets) { return feedChunk(engine, items, offsets); }
    Rcpp::List frequent(double minSupport, bool guaranteed)                   { return asList(engine.frequent(minSupport, guaranteed)); }
    Rcpp::NumericVector stats()                                               { return asVector(engine.stats()); }

private:
    CompleteEngine engine;
};

class ReferenceEngineR {
public:
    explicit ReferenceEngineR(Rcpp::NumericVector params) : engine(toParams(params)) {}
    Rcpp::List feed(Rcpp::IntegerVector items, Rcpp::NumericVector offsets) { return feedChunk(engine, items, offsets); }
    Rcpp::List frequent(double minSupport, bool guaranteed)                   { (void)guaranteed; return asList(engine.frequent(minSupport)); }
    Rcpp::NumericVector stats()                                               { return asVector(engine.stats()); }

private:
    ReferenceEngine engine;
};

RCPP_MODULE(engines) {
    Rcpp::function("format_itemsets", &formatItemsets);
    Rcpp::function("first_classed", &firstClassed);
    Rcpp::class_<CompleteEngineR>("CompleteEngine")
        .constructor<Rcpp::NumericVector>()
        .method("feed", &CompleteEngineR::feed)
        .method("frequent", &CompleteEngineR::frequent)
        .method("stats", &CompleteEngineR::stats);
    Rcpp::class_<ReferenceEngineR>("ReferenceEngine")
        .constructor<Rcpp::NumericVector>()
        .method("feed", &ReferenceEngineR::feed)
        .method("frequent", &ReferenceEngineR::frequent)
        .method("stats", &ReferenceEngineR::stats);
}
