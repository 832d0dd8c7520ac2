// The R side of result tables: the rows a read keeps, as R columns, with the
// text columns (`itemset`, `rule`) made lazily.
//
// A text column is an ALTREP character vector of the class "vardeck_text":
// its first datum is an external pointer to a view (the table behind it and
// the rows shown, in order), and the string of a row is made when R reads
// that element.  A subset is a new view of the same table, so head(),
// sort(), x[i, ] and subset() make no strings.  Whatever needs the whole
// vector at once (R's own string functions, writing to a file) gets it made
// once and kept as the second datum.  Serialization writes the vector as an
// ordinary character vector: a saved result reads back without this library.
#include <Rcpp.h>
#include <R_ext/Altrep.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "result_columns.h"
#include "result_table.h"

namespace {

// What a text column shows: the itemsets of a table, or its rules (the rule
// of row r is the itemset of engine row whole[r] with its item at
// position[r] on the right).
struct TextSource {
    ResultTable table;
    bool rules = false;
    std::vector<int> whole, position;

    TextSource(EngineRows rows, ItemText text) : table(rows, std::move(text)) {}

    void append(std::size_t r, std::string& out) const {
        if (!rules) {
            table.appendText(r, out);
            return;
        }
        thread_local std::vector<int> shown;
        table.items(static_cast<std::size_t>(whole[r]), shown);
        const std::size_t p = static_cast<std::size_t>(position[r]);
        const int rhs = shown[p];
        shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(p));
        table.appendIds(shown.data(), shown.size(), out);
        out.append(" => ");
        table.appendIds(&rhs, 1, out);
    }
};

struct TextView {
    std::shared_ptr<const TextSource> source;
    std::shared_ptr<const std::vector<int>> rows;  // rows of the source, in the order shown
};

R_altrep_class_t textClass;
double stringsMade = 0;

void finalizeView(SEXP pointer) {
    delete static_cast<TextView*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

// `keep` holds the R vectors the source points into, alive as long as the view.
SEXP newTextColumn(TextView view, SEXP keep) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(new TextView(std::move(view)), R_NilValue, keep));
    R_RegisterCFinalizerEx(pointer, finalizeView, TRUE);
    SEXP column = R_new_altrep(textClass, pointer, R_NilValue);
    UNPROTECT(1);
    return column;
}

const TextView* viewOf(SEXP x) {
    if (!ALTREP(x) || !R_altrep_inherits(x, textClass)) return nullptr;
    return static_cast<const TextView*>(R_ExternalPtrAddr(R_altrep_data1(x)));
}

SEXP makeString(const TextView& view, R_xlen_t i) {
    thread_local std::string text;
    text.clear();
    view.source->append(static_cast<std::size_t>((*view.rows)[static_cast<std::size_t>(i)]), text);
    ++stringsMade;
    return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

R_xlen_t textLength(SEXP x) {
    SEXP whole = R_altrep_data2(x);
    if (whole != R_NilValue) return XLENGTH(whole);
    return static_cast<R_xlen_t>(viewOf(x)->rows->size());
}

SEXP materialize(SEXP x) {
    SEXP whole = R_altrep_data2(x);
    if (whole != R_NilValue) return whole;
    const TextView& view = *viewOf(x);
    const R_xlen_t n = static_cast<R_xlen_t>(view.rows->size());
    whole = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(whole, i, makeString(view, i));
    R_set_altrep_data2(x, whole);
    UNPROTECT(1);
    return whole;
}

SEXP textElt(SEXP x, R_xlen_t i) {
    SEXP whole = R_altrep_data2(x);
    if (whole != R_NilValue) return STRING_ELT(whole, i);
    return makeString(*viewOf(x), i);
}

void textSetElt(SEXP x, R_xlen_t i, SEXP v) { SET_STRING_ELT(materialize(x), i, v); }

void* textData(SEXP x, Rboolean) { return DATAPTR(materialize(x)); }

const void* textDataOrNull(SEXP x) {
    SEXP whole = R_altrep_data2(x);
    return whole == R_NilValue ? nullptr : DATAPTR(whole);
}

int textNoNA(SEXP) { return 1; }

SEXP textDuplicate(SEXP x, Rboolean deep) {
    SEXP whole = R_altrep_data2(x);
    if (whole != R_NilValue) return deep ? Rf_duplicate(whole) : Rf_shallow_duplicate(whole);
    SEXP pointer = R_altrep_data1(x);
    return newTextColumn(*viewOf(x), R_ExternalPtrProtected(pointer));
}

// x[indx] as a view of the same rows: for positions within the vector (no
// NA, no zero); R subsets anything else itself, element by element.
SEXP textSubset(SEXP x, SEXP indx, SEXP) {
    if (R_altrep_data2(x) != R_NilValue) return nullptr;
    if (TYPEOF(indx) != INTSXP && TYPEOF(indx) != REALSXP) return nullptr;
    const TextView& view = *viewOf(x);
    const std::vector<int>& rows = *view.rows;
    const R_xlen_t n = XLENGTH(indx);
    auto picked = std::make_shared<std::vector<int>>(static_cast<std::size_t>(n));
    for (R_xlen_t k = 0; k < n; ++k) {
        const double at = TYPEOF(indx) == INTSXP ? (INTEGER(indx)[k] == NA_INTEGER ? -1.0 : INTEGER(indx)[k]) : REAL(indx)[k];
        if (!(at >= 1 && at <= static_cast<double>(rows.size()))) return nullptr;
        (*picked)[static_cast<std::size_t>(k)] = rows[static_cast<std::size_t>(at) - 1];
    }
    return newTextColumn({view.source, picked}, R_ExternalPtrProtected(R_altrep_data1(x)));
}

Rboolean textInspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" vardeck text, %s\n", R_altrep_data2(x) == R_NilValue ? "lazy" : "made");
    return TRUE;
}

// Offsets into `items` elements: whole numbers, from 0, not going back, the
// last the number of items.
void checkOffsets(SEXP offsets, R_xlen_t items) {
    if (TYPEOF(offsets) != REALSXP || XLENGTH(offsets) < 1) Rcpp::stop("the offsets must be a double vector");
    const double* o = REAL(offsets);
    double previous = 0;
    for (R_xlen_t i = 0; i < XLENGTH(offsets); ++i) {
        if (!(o[i] >= previous && o[i] <= static_cast<double>(items)) || o[i] != static_cast<double>(static_cast<R_xlen_t>(o[i]))) {
            Rcpp::stop("offset " + std::to_string(i + 1) + " is not a whole number between the one before it and the number of items");
        }
        previous = o[i];
    }
    if (o[0] != 0 || o[XLENGTH(offsets) - 1] != static_cast<double>(items)) Rcpp::stop("the offsets do not match the items");
    if (XLENGTH(offsets) - 1 >= std::numeric_limits<int>::max()) Rcpp::stop("too many itemsets for one table");
}

double numberAt(SEXP how, R_xlen_t i) { return REAL(how)[i]; }

// Item vectors of engine rows, for the list columns: labels for a miner of
// labels (the labels' own CHARSXPs, looked up once), else the ids.
class ItemVectors {
public:
    ItemVectors(const ResultTable& table, SEXP labels) : table_(table) {
        if (!table.labelled()) return;
        const R_xlen_t n = XLENGTH(labels);
        label_.resize(static_cast<std::size_t>(n));
        for (R_xlen_t j = 0; j < n; ++j) label_[static_cast<std::size_t>(j)] = STRING_ELT(labels, j);
    }
    // The items of engine row `row`, put in element i of `out` (which
    // protects it).
    void set(int row, SEXP out, R_xlen_t i) {
        table_.items(static_cast<std::size_t>(row), shown_);
        const R_xlen_t k = static_cast<R_xlen_t>(shown_.size());
        if (!table_.labelled()) {
            SEXP v = Rf_allocVector(INTSXP, k);
            SET_VECTOR_ELT(out, i, v);
            if (k > 0) std::memcpy(INTEGER(v), shown_.data(), sizeof(int) * static_cast<std::size_t>(k));
            return;
        }
        SEXP v = Rf_allocVector(STRSXP, k);
        SET_VECTOR_ELT(out, i, v);
        for (R_xlen_t j = 0; j < k; ++j) SET_STRING_ELT(v, j, label_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(j)]) - 1]);
    }

private:
    const ResultTable& table_;
    std::vector<SEXP> label_;  // kept alive by `labels`, which the caller holds
    std::vector<int> shown_;
};

SEXP itemLists(const ResultTable& table, const std::vector<int>& rows, SEXP labels) {
    const R_xlen_t n = static_cast<R_xlen_t>(rows.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    ItemVectors vectors(table, labels);
    for (R_xlen_t i = 0; i < n; ++i) vectors.set(rows[static_cast<std::size_t>(i)], out, i);
    UNPROTECT(1);
    return out;
}

// The item vectors of a rule side, element r those of table row side[r]
// (engine row order[side[r]]): rules of the same side share one vector, as
// rep(list(x), n) would, which R copies before any change.
SEXP sideLists(const ResultTable& table, const std::vector<int>& order, const std::vector<int>& side, SEXP labels) {
    const R_xlen_t n = static_cast<R_xlen_t>(side.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    std::vector<R_xlen_t> first(order.size(), -1);  // the rule whose element a row's vector is
    ItemVectors vectors(table, labels);
    for (R_xlen_t i = 0; i < n; ++i) {
        const std::size_t t = static_cast<std::size_t>(side[static_cast<std::size_t>(i)]);
        if (first[t] >= 0) {
            SET_VECTOR_ELT(out, i, VECTOR_ELT(out, first[t]));
            continue;
        }
        first[t] = i;
        vectors.set(order[t], out, i);
    }
    UNPROTECT(1);
    return out;
}

template <typename T>
SEXP rVector(const std::vector<T>& x, bool plusOne = false) {
    const R_xlen_t n = static_cast<R_xlen_t>(x.size());
    if constexpr (std::is_same_v<T, int>) {
        SEXP out = Rf_allocVector(INTSXP, n);
        for (R_xlen_t i = 0; i < n; ++i) INTEGER(out)[i] = x[static_cast<std::size_t>(i)] + (plusOne ? 1 : 0);
        return out;
    } else {
        SEXP out = Rf_allocVector(REALSXP, n);
        if (n > 0) std::memcpy(REAL(out), x.data(), sizeof(double) * static_cast<std::size_t>(n));
        return out;
    }
}

ItemText itemText(SEXP labels, SEXP text, SEXP rank) {
    ItemText out;
    if (labels == R_NilValue) return out;
    if (TYPEOF(labels) != STRSXP || TYPEOF(text) != STRSXP) Rcpp::stop("labels and their text must be strings");
    if (TYPEOF(rank) != INTSXP || XLENGTH(rank) != XLENGTH(labels) || XLENGTH(text) != XLENGTH(labels)) {
        Rcpp::stop("one text and one rank per label");
    }
    out.labelled = true;
    const R_xlen_t n = XLENGTH(labels);
    out.text.reserve(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        if (STRING_ELT(text, i) == NA_STRING) Rcpp::stop("a label's text is NA");
        // Labels in another encoding (Latin-1, say) are translated, so that
        // the strings marked UTF-8 are UTF-8.
        out.text.emplace_back(Rf_translateCharUTF8(STRING_ELT(text, i)));
    }
    out.rank.assign(INTEGER(rank), INTEGER(rank) + n);
    return out;
}

struct Table {
    std::shared_ptr<TextSource> source;
    SEXP keep;  // protected by the caller
};

Table tableOf(SEXP items, SEXP offsets, SEXP labels, SEXP text, SEXP rank) {
    if (TYPEOF(items) != INTSXP) Rcpp::stop("the items must be an integer vector");
    checkOffsets(offsets, XLENGTH(items));
    for (R_xlen_t k = 0; k < XLENGTH(items); ++k) {
        if (INTEGER(items)[k] == NA_INTEGER) Rcpp::stop("an item id out of range");
    }
    EngineRows rows{INTEGER(items), REAL(offsets), static_cast<std::size_t>(XLENGTH(offsets) - 1)};
    auto source = std::make_shared<TextSource>(rows, itemText(labels, text, rank));
    try {
        source->table.prepare();
    } catch (const std::invalid_argument& e) {
        Rcpp::stop(e.what());
    }
    SEXP keep = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(keep, 0, items);
    SET_VECTOR_ELT(keep, 1, offsets);
    UNPROTECT(1);
    return {source, keep};
}

}  // namespace

extern "C" SEXP vardeck_result_rows(SEXP items, SEXP offsets, SEXP count, SEXP error, SEXP labels, SEXP text,
                                    SEXP rank, SEXP how) {
    BEGIN_RCPP
    Table t = tableOf(items, offsets, labels, text, rank);
    SEXP keep = PROTECT(t.keep);
    const std::size_t n = t.source->table.rows().rows;
    if (TYPEOF(count) != REALSXP || TYPEOF(error) != REALSXP || static_cast<std::size_t>(XLENGTH(count)) != n ||
        static_cast<std::size_t>(XLENGTH(error)) != n) {
        Rcpp::stop("one count and one error per itemset");
    }
    if (TYPEOF(how) != REALSXP || XLENGTH(how) != 6) Rcpp::stop("expecting 6 numbers of the selection");
    for (R_xlen_t i = 0; i < 6; ++i) {
        if (std::isnan(numberAt(how, i))) Rcpp::stop("the selection holds NA");
    }
    RowSelection select;
    select.scale = numberAt(how, 0);
    select.total = numberAt(how, 1);
    select.cut = numberAt(how, 2);
    select.minSize = numberAt(how, 3);
    select.guaranteed = numberAt(how, 4) != 0;
    select.maxRows = numberAt(how, 5);
    SelectedRows rows = t.source->table.select(REAL(count), REAL(error), select);
    const char* names[] = {"items", "itemset", "size", "count", "error", "support", "support_low", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, itemLists(t.source->table, rows.order, labels));
    auto shown = std::make_shared<std::vector<int>>(std::move(rows.order));
    SET_VECTOR_ELT(out, 1, newTextColumn({t.source, shown}, keep));
    SET_VECTOR_ELT(out, 2, rVector(rows.size));
    SET_VECTOR_ELT(out, 3, rVector(rows.count));
    SET_VECTOR_ELT(out, 4, rVector(rows.error));
    SET_VECTOR_ELT(out, 5, rVector(rows.support));
    SET_VECTOR_ELT(out, 6, rVector(rows.supportLow));
    UNPROTECT(2);
    return out;
    END_RCPP
}

// The rules among the itemsets of a result, from its `itemset` column and
// their supports: the rows (from 1) of each rule's whole itemset and of its
// two sides, its confidence and lift, its sides as item vectors, and its
// text, lazy as the itemsets' is.
extern "C" SEXP vardeck_result_rules(SEXP itemset, SEXP support, SEXP labels, SEXP how) {
    BEGIN_RCPP
    const TextView* view = viewOf(itemset);
    if (!view || view->source->rules) Rcpp::stop("expecting the itemset column of a result");
    if (TYPEOF(support) != REALSXP || static_cast<std::size_t>(XLENGTH(support)) != view->rows->size()) {
        Rcpp::stop("one support per itemset");
    }
    const ResultTable& table = view->source->table;
    if (table.labelled() && (TYPEOF(labels) != STRSXP || static_cast<std::size_t>(XLENGTH(labels)) != table.labelCount())) {
        Rcpp::stop("the labels do not match the itemsets");
    }
    if (TYPEOF(how) != REALSXP || XLENGTH(how) != 3) Rcpp::stop("expecting 3 numbers of the selection");
    if (std::isnan(REAL(how)[0]) || std::isnan(REAL(how)[2])) Rcpp::stop("the selection holds NA");
    RuleSelection select;
    select.minConfidence = REAL(how)[0];
    select.useLift = !std::isnan(REAL(how)[1]);
    select.minLift = REAL(how)[1];
    select.maxRows = REAL(how)[2];
    const std::vector<int>& order = *view->rows;
    RuleRows rules = makeRules(table, order, REAL(support), select);

    // The rules' text reads the same items as the itemsets'.
    auto source = std::make_shared<TextSource>(*view->source);
    source->rules = true;
    std::vector<int> wholeRows(rules.whole.size());
    for (std::size_t r = 0; r < rules.whole.size(); ++r) wholeRows[r] = order[static_cast<std::size_t>(rules.whole[r])];
    source->whole = wholeRows;
    source->position = rules.position;
    auto all = std::make_shared<std::vector<int>>(rules.whole.size());
    for (std::size_t r = 0; r < all->size(); ++r) (*all)[r] = static_cast<int>(r);

    const char* names[] = {"whole", "lhs_row", "rhs_row", "confidence", "lift", "lhs", "rhs", "rule", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, rVector(rules.whole, true));
    SET_VECTOR_ELT(out, 1, rVector(rules.lhs, true));
    SET_VECTOR_ELT(out, 2, rVector(rules.rhs, true));
    SET_VECTOR_ELT(out, 3, rVector(rules.confidence));
    SET_VECTOR_ELT(out, 4, rVector(rules.lift));
    SET_VECTOR_ELT(out, 5, sideLists(table, order, rules.lhs, labels));
    SET_VECTOR_ELT(out, 6, sideLists(table, order, rules.rhs, labels));
    SET_VECTOR_ELT(out, 7, newTextColumn({source, all}, R_ExternalPtrProtected(R_altrep_data1(itemset))));
    UNPROTECT(1);
    return out;
    END_RCPP
}

// For a list of item vectors, how many of `wanted` each holds (each counted
// once; `wanted` distinct), for integer ids or labels of the same type as the
// vectors; NULL for any other mix, which R counts itself.
extern "C" SEXP vardeck_count_items(SEXP x, SEXP wanted) {
    if (TYPEOF(x) != VECSXP) return R_NilValue;
    const R_xlen_t n = XLENGTH(x);
    const bool ids = TYPEOF(wanted) == INTSXP;
    if (!ids && TYPEOF(wanted) != STRSXP) return R_NilValue;
    for (R_xlen_t i = 0; i < n; ++i) {
        if (TYPEOF(VECTOR_ELT(x, i)) != TYPEOF(wanted)) return R_NilValue;
    }
    SEXP hits = PROTECT(Rf_allocVector(INTSXP, n));
    const R_xlen_t m = XLENGTH(wanted);
    if (ids) {
        std::vector<int> sought(INTEGER(wanted), INTEGER(wanted) + m);
        std::sort(sought.begin(), sought.end());
        sought.erase(std::unique(sought.begin(), sought.end()), sought.end());
        int* out = INTEGER(hits);
        for (R_xlen_t i = 0; i < n; ++i) {
            SEXP v = VECTOR_ELT(x, i);
            const int* items = INTEGER(v);
            const R_xlen_t size = XLENGTH(v);
            int hit = 0;
            for (R_xlen_t k = 0; k < size; ++k) {
                hit += std::binary_search(sought.begin(), sought.end(), items[k]) ? 1 : 0;
            }
            out[i] = hit;
        }
    } else {
        // Labels are compared by their text in UTF-8, as match() compares
        // strings; each distinct string met is looked up once.
        std::unordered_set<std::string> sought;
        for (R_xlen_t k = 0; k < m; ++k) sought.emplace(Rf_translateCharUTF8(STRING_ELT(wanted, k)));
        std::unordered_map<SEXP, bool> known;
        auto matches = [&](SEXP s) {
            auto at = known.find(s);
            if (at != known.end()) return at->second;
            const bool hit = s != NA_STRING && sought.count(Rf_translateCharUTF8(s)) > 0;
            known.emplace(s, hit);
            return hit;
        };
        for (R_xlen_t i = 0; i < n; ++i) {
            SEXP v = VECTOR_ELT(x, i);
            int hit = 0;
            for (R_xlen_t k = 0; k < XLENGTH(v); ++k) hit += matches(STRING_ELT(v, k)) ? 1 : 0;
            INTEGER(hits)[i] = hit;
        }
    }
    UNPROTECT(1);
    return hits;
}

// How many strings the text columns have made so far, and whether a vector
// is a text column not yet made whole: what tests of laziness look at.
extern "C" SEXP vardeck_strings_made() { return Rf_ScalarReal(stringsMade); }

extern "C" SEXP vardeck_is_lazy_text(SEXP x) {
    return Rf_ScalarLogical(viewOf(x) && R_altrep_data2(x) == R_NilValue ? TRUE : FALSE);
}

void registerResultColumns(DllInfo* dll) {
    textClass = R_make_altstring_class("vardeck_text", "vardeck", dll);
    R_set_altrep_Length_method(textClass, textLength);
    R_set_altrep_Duplicate_method(textClass, textDuplicate);
    R_set_altrep_Inspect_method(textClass, textInspect);
    R_set_altvec_Dataptr_method(textClass, textData);
    R_set_altvec_Dataptr_or_null_method(textClass, textDataOrNull);
    R_set_altvec_Extract_subset_method(textClass, textSubset);
    R_set_altstring_Elt_method(textClass, textElt);
    R_set_altstring_Set_elt_method(textClass, textSetElt);
    R_set_altstring_No_NA_method(textClass, textNoNA);
}
