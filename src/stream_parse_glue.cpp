// The R face of the stream parser and of the conversion of transactions to
// item ids: .Call entries that R/feed.R drives.  Text comes from R in pieces
// (raw vectors read with readBin, or lines read with readLines), since R's
// connections can only be read safely through R; a parser lives in an
// external pointer between pieces, and keeps what it could not parse yet.
//
// A miner's label dictionary (an R character vector, id i its i-th element)
// is mirrored by a LabelIndex, kept in an external pointer whose protected
// value is the dictionary it mirrors.  An index whose dictionary is not the
// one R passes (a miner copied, restored, merged, or its field replaced) is
// rebuilt, so a stale index never gives an id.
#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <R_ext/Utils.h>

#include "engine.h"
#include "engine_host.h"
#include "stream_parse.h"

Engine* engineOfHandle(SEXP handle);

namespace {

template <class T>
void finalize(SEXP ptr) {
    delete static_cast<T*>(R_ExternalPtrAddr(ptr));
    R_ClearExternalPtr(ptr);
}

template <class T>
T* pointerOf(SEXP ptr, SEXP tag) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != tag || !R_ExternalPtrAddr(ptr)) return nullptr;
    return static_cast<T*>(R_ExternalPtrAddr(ptr));
}

SEXP parserTag() {
    static SEXP tag = Rf_install("vardeck_stream_parser");
    return tag;
}
SEXP indexTag() {
    static SEXP tag = Rf_install("vardeck_label_index");
    return tag;
}

// The UTF-8 bytes of a string: translated from Latin-1 when it is marked
// so; other strings as they are (this package runs in UTF-8 locales, and R
// would show the bytes of an invalid native string as "<ff>", which the
// callers refuse instead).
const char* utf8Of(SEXP s) {
    return Rf_getCharCE(s) == CE_LATIN1 ? Rf_translateCharUTF8(s) : CHAR(s);
}

// The bytes of a label, shown as R shows unprintable ones.
std::string bytesOf(SEXP s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const char* c = CHAR(s);
    for (int i = 0; i < LENGTH(s) && i < 60; ++i) {
        const auto b = static_cast<unsigned char>(c[i]);
        if (i) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    if (LENGTH(s) > 60) out += " ...";
    return out;
}

// Whether the index behind `ptr` mirrors `labels` now.
bool indexMirrors(SEXP ptr, SEXP labels) {
    const LabelIndex* index = pointerOf<LabelIndex>(ptr, indexTag());
    return index && R_ExternalPtrProtected(ptr) == labels && index->size() == static_cast<std::size_t>(XLENGTH(labels));
}

// The labels known to `index` as a new dictionary: the old one with the
// labels added since (marked UTF-8).
SEXP grownLabels(const LabelIndex& index, SEXP labels) {
    const R_xlen_t old = XLENGTH(labels);
    const auto n = static_cast<R_xlen_t>(index.size());
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < old; ++i) SET_STRING_ELT(out, i, STRING_ELT(labels, i));
    for (R_xlen_t i = old; i < n; ++i) {
        const std::string& label = index.label(static_cast<std::size_t>(i + 1));
        SET_STRING_ELT(out, i, Rf_mkCharLenCE(label.data(), static_cast<int>(label.size()), CE_UTF8));
    }
    UNPROTECT(1);
    return out;
}

std::size_t sizeArg(SEXP x, const char* name) {
    if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || XLENGTH(x) != 1) {
        throw std::invalid_argument(std::string(name) + " must be a single number");
    }
    const double v = Rf_asReal(x);
    if (std::isnan(v) || v < 0) throw std::invalid_argument(std::string(name) + " must be a number from 0");
    if (v >= 9007199254740992.0) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(v);
}

bool flagArg(SEXP x, const char* name) {
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
        throw std::invalid_argument(std::string(name) + " must be TRUE or FALSE");
    }
    return LOGICAL(x)[0] != 0;
}

std::string stringArg(SEXP x, const char* name) {
    if (Rf_isNull(x)) return std::string();
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
        throw std::invalid_argument(std::string(name) + " must be a single string");
    }
    return utf8Of(STRING_ELT(x, 0));
}

SEXP listElement(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(list)) throw std::invalid_argument("the format must be a named list");
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    }
    throw std::invalid_argument(std::string("the format has no field ") + name);
}

// A column named by a string or by its number.
void columnArg(SEXP x, std::string& name, std::size_t& number, const char* role) {
    if (Rf_isNull(x)) return;
    if (TYPEOF(x) == STRSXP) {
        name = stringArg(x, role);
        if (name.empty()) throw std::invalid_argument(std::string("the ") + role + " column has an empty name");
        return;
    }
    number = sizeArg(x, role);
    if (number < 1 || number > 1000000) throw std::invalid_argument(std::string("the ") + role + " column number is out of range");
}

// The kind of a list of transactions as a packed batch takes it: 1 when its
// non-empty elements are plain integer or double vectors, 2 when they are
// plain character vectors or factors, 0 when every element is empty (NULL,
// or a plain vector of length 0), -1 for anything else (other types,
// attributes, kinds mixed).
int listKind(SEXP x) {
    const R_xlen_t n = XLENGTH(x);
    int kind = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP e = VECTOR_ELT(x, i);
        const R_xlen_t len = Rf_xlength(e);
        int k;
        if (len == 0) {
            if (!Rf_isNull(e) && TYPEOF(e) != LGLSXP && TYPEOF(e) != INTSXP && TYPEOF(e) != REALSXP && TYPEOF(e) != STRSXP) return -1;
            if (ATTRIB(e) != R_NilValue && !Rf_isFactor(e)) return -1;
            continue;
        }
        if (Rf_isFactor(e)) {
            k = 2;
        } else if (ATTRIB(e) != R_NilValue) {
            return -1;
        } else if (TYPEOF(e) == INTSXP || TYPEOF(e) == REALSXP) {
            k = 1;
        } else if (TYPEOF(e) == STRSXP) {
            k = 2;
        } else {
            return -1;
        }
        if (kind && k != kind) return -1;
        kind = k;
    }
    return kind;
}

// The labels of a list of kind 2, in order (a factor's through its levels);
// false when one is NA, empty or not valid UTF-8, or a factor's code is not
// one of its levels.  Every label is checked before any enters a dictionary.
bool listLabels(SEXP x, std::vector<SEXP>& strings) {
    const R_xlen_t n = XLENGTH(x);
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP e = VECTOR_ELT(x, i);
        const R_xlen_t len = Rf_xlength(e);
        if (!len) continue;
        if (Rf_isFactor(e)) {
            SEXP levels = Rf_getAttrib(e, R_LevelsSymbol);
            if (TYPEOF(levels) != STRSXP) return false;
            const int* codes = INTEGER(e);
            for (R_xlen_t k = 0; k < len; ++k) {
                if (codes[k] == NA_INTEGER || codes[k] < 1 || codes[k] > XLENGTH(levels)) return false;
                strings.push_back(STRING_ELT(levels, codes[k] - 1));
            }
        } else {
            for (R_xlen_t k = 0; k < len; ++k) strings.push_back(STRING_ELT(e, k));
        }
    }
    for (SEXP s : strings) {
        if (s == NA_STRING || LENGTH(s) == 0) return false;
        const char* u = utf8Of(s);
        if (!validUtf8(u, std::strlen(u))) return false;
    }
    return true;
}

// Packs a list of `kind` (labels from `strings` through `index`) into items
// and the offsets where its transactions begin, with `dedup` each sorted
// and its items kept once; false for an NA or a number that is no id (found
// before anything enters the index, since numbers need none).
bool packList(SEXP x, int kind, bool dedup, const std::vector<SEXP>& strings, LabelIndex* index,
              std::vector<int>& items, std::vector<std::int64_t>& bounds) {
    const R_xlen_t n = XLENGTH(x);
    bounds.assign(1, 0);
    bounds.reserve(static_cast<std::size_t>(n) + 1);
    std::size_t next = 0;  // into strings
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP e = VECTOR_ELT(x, i);
        const R_xlen_t len = Rf_xlength(e);
        const std::size_t from = items.size();
        if (len && kind == 2) {
            for (R_xlen_t k = 0; k < len; ++k) {
                const char* u = utf8Of(strings[next++]);
                items.push_back(index->idOf(u, std::strlen(u)));
            }
        } else if (len && TYPEOF(e) == INTSXP) {
            const int* v = INTEGER(e);
            for (R_xlen_t k = 0; k < len; ++k) {
                if (v[k] == NA_INTEGER) return false;
                items.push_back(v[k]);
            }
        } else if (len) {
            const double* v = REAL(e);
            for (R_xlen_t k = 0; k < len; ++k) {
                if (!(std::fabs(v[k]) <= INT_MAX) || v[k] != std::floor(v[k])) return false;
                items.push_back(static_cast<int>(v[k]));
            }
        }
        if (dedup) dedupTail(items, from);
        bounds.push_back(static_cast<std::int64_t>(items.size()));
    }
    return true;
}

Rcpp::List batchList(const ParsedBatch& batch) {
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("items") = Rcpp::IntegerVector(batch.items.begin(), batch.items.end()),
        Rcpp::Named("offsets") = Rcpp::NumericVector(batch.offsets.begin(), batch.offsets.end()),
        Rcpp::Named("lines") = Rcpp::NumericVector(batch.lines.begin(), batch.lines.end()),
        Rcpp::Named("times") = R_NilValue);
    if (!batch.times.empty() || batch.lines.empty()) {
        Rcpp::CharacterVector times(batch.times.size());
        for (std::size_t i = 0; i < batch.times.size(); ++i) {
            times[static_cast<R_xlen_t>(i)] = Rf_mkCharLenCE(batch.times[i].data(), static_cast<int>(batch.times[i].size()), CE_UTF8);
        }
        out["times"] = times;
    }
    return out;
}

}  // namespace

extern "C" {

// A parser of the format described by `format` (a list: long, sep, labels,
// latin1, header, dedup, max_length, transaction, item, time).
SEXP vardeck_parser_new(SEXP format) {
    BEGIN_RCPP
    if (TYPEOF(format) != VECSXP) throw std::invalid_argument("the format must be a list");
    StreamFormat f;
    f.longRows = flagArg(listElement(format, "long"), "long");
    const std::string sep = stringArg(listElement(format, "sep"), "sep");
    if (sep.size() > 1 || sep == "\n") throw std::invalid_argument("the separator must be one character, not a line feed");
    f.sep = sep.empty() ? 0 : sep[0];
    if (f.longRows && f.sep == 0) throw std::invalid_argument("long rows need a separator");
    f.labels = flagArg(listElement(format, "labels"), "labels");
    f.latin1 = flagArg(listElement(format, "latin1"), "latin1");
    f.header = flagArg(listElement(format, "header"), "header");
    f.dedup = flagArg(listElement(format, "dedup"), "dedup");
    const std::size_t maxLength = sizeArg(listElement(format, "max_length"), "max_length");
    f.maxLength = maxLength == static_cast<std::size_t>(-1) ? 0 : maxLength;
    if (f.longRows) {
        columnArg(listElement(format, "transaction"), f.transactionName, f.transactionColumn, "transaction");
        columnArg(listElement(format, "item"), f.itemName, f.itemColumn, "item");
        columnArg(listElement(format, "time"), f.timeName, f.timeColumn, "time");
        if (f.transactionName.empty() && !f.transactionColumn) throw std::invalid_argument("long rows need a transaction column");
        if (f.itemName.empty() && !f.itemColumn) throw std::invalid_argument("long rows need an item column");
    }
    SEXP ptr = PROTECT(R_MakeExternalPtr(new StreamParser(f), parserTag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, finalize<StreamParser>, TRUE);
    UNPROTECT(1);
    return ptr;
    END_RCPP
}

// An index that mirrors the dictionary `labels`: `ptr` when it does, else a
// new one built from it.
SEXP vardeck_label_index(SEXP ptr, SEXP labels) {
    BEGIN_RCPP
    if (TYPEOF(labels) != STRSXP) throw std::invalid_argument("the labels must be a character vector");
    if (indexMirrors(ptr, labels)) return ptr;
    std::unique_ptr<LabelIndex> index(new LabelIndex);
    for (R_xlen_t i = 0; i < XLENGTH(labels); ++i) {
        SEXP s = STRING_ELT(labels, i);
        if (s == NA_STRING) throw std::invalid_argument("the dictionary holds NA");
        const char* u = utf8Of(s);
        index->append(u, std::strlen(u));
    }
    SEXP out = PROTECT(R_MakeExternalPtr(index.release(), indexTag(), labels));
    R_RegisterCFinalizerEx(out, finalize<LabelIndex>, TRUE);
    UNPROTECT(1);
    return out;
    END_RCPP
}

// Parses a piece of text (a raw vector, or a character vector of lines
// without their line feeds) with `parser`, at most `max` transactions; with
// `end`, no more text follows.  Labels get ids from `index` (which must
// mirror `labels`).  Gives the batch (items, offsets, lines, times), how it
// stopped, and the dictionary when it grew.
SEXP vardeck_parse(SEXP parserPtr, SEXP text, SEXP endIn, SEXP maxIn, SEXP indexPtr, SEXP labels) {
    BEGIN_RCPP
    StreamParser* parser = pointerOf<StreamParser>(parserPtr, parserTag());
    if (!parser) throw std::invalid_argument("not a stream parser");
    const bool end = flagArg(endIn, "end");
    std::size_t max = sizeArg(maxIn, "max");
    if (max == 0) throw std::invalid_argument("max must be at least 1");
    LabelIndex* index = nullptr;
    if (!Rf_isNull(indexPtr)) {
        if (TYPEOF(labels) != STRSXP || !indexMirrors(indexPtr, labels)) throw std::invalid_argument("the index does not mirror the labels");
        index = pointerOf<LabelIndex>(indexPtr, indexTag());
    }
    const std::size_t before = index ? index->size() : 0;
    ParsedBatch batch;
    ParseStop stop = ParseStop::None;
    auto run = [&](const char* data, std::size_t size, bool last) {
        stop = parser->parse(data, size, last, max - batch.size(), index, batch);
    };
    if (TYPEOF(text) == RAWSXP) {
        run(reinterpret_cast<const char*>(RAW(text)), static_cast<std::size_t>(XLENGTH(text)), end);
    } else if (TYPEOF(text) == STRSXP) {
        // Lines: fed one by one with their line feeds, stopping where the parser stops.
        std::string line;
        const R_xlen_t n = XLENGTH(text);
        R_xlen_t i = 0;
        for (; i < n && stop == ParseStop::None && batch.size() < max; ++i) {
            SEXP s = STRING_ELT(text, i);
            if (s == NA_STRING) throw std::invalid_argument("a line is NA");
            line.assign(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
            line.push_back('\n');
            run(line.data(), line.size(), false);
        }
        // The lines not given to the parser wait with what it kept.
        for (; i < n; ++i) {
            SEXP s = STRING_ELT(text, i);
            line.assign(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
            line.push_back('\n');
            parser->keep(line.data(), line.size());
        }
        if (end && stop == ParseStop::None && batch.size() < max) run("", 0, true);
    } else {
        throw std::invalid_argument("the text must be a raw or a character vector");
    }
    Rcpp::List out = batchList(batch);
    out["stop"] = stop == ParseStop::None ? "none" : stop == ParseStop::Limit ? "limit" : "error";
    out["message"] = parser->message();
    out["error_line"] = static_cast<double>(parser->errorLine());
    out["lines_read"] = static_cast<double>(parser->linesRead());
    out["pending"] = static_cast<double>(parser->pending().size());
    if (index && index->size() > before) {
        SEXP grown = PROTECT(grownLabels(*index, labels));
        R_SetExternalPtrProtected(indexPtr, grown);
        out["labels"] = grown;
        UNPROTECT(1);
    } else {
        out["labels"] = R_NilValue;
    }
    return out;
    END_RCPP
}

// The text a parser holds unparsed, as lines (the last perhaps without its
// line feed); with `clear`, it forgets it.
SEXP vardeck_parser_pending(SEXP parserPtr, SEXP clearIn) {
    BEGIN_RCPP
    StreamParser* parser = pointerOf<StreamParser>(parserPtr, parserTag());
    if (!parser) throw std::invalid_argument("not a stream parser");
    const std::string& text = parser->pending();
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        lines.emplace_back(start, end - start);
        start = end + 1;
    }
    Rcpp::CharacterVector out(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out[static_cast<R_xlen_t>(i)] = Rf_mkCharLenCE(text.data() + lines[i].first, static_cast<int>(lines[i].second), CE_NATIVE);
    }
    if (flagArg(clearIn, "clear")) parser->clearPending();
    return out;
    END_RCPP
}

// Ids of the labels `x` through `index` (which must mirror `labels`): NA
// where an element is NA or empty.  A label that is not valid UTF-8 stops
// with an error naming it (element k; R names its transaction).  Gives the
// ids and the dictionary when it grew.
SEXP vardeck_label_ids(SEXP indexPtr, SEXP labels, SEXP x) {
    BEGIN_RCPP
    if (TYPEOF(x) != STRSXP) throw std::invalid_argument("the labels to look up must be a character vector");
    if (TYPEOF(labels) != STRSXP || !indexMirrors(indexPtr, labels)) throw std::invalid_argument("the index does not mirror the labels");
    LabelIndex* index = pointerOf<LabelIndex>(indexPtr, indexTag());
    const std::size_t before = index->size();
    const R_xlen_t n = XLENGTH(x);
    Rcpp::IntegerVector ids(n);
    double bad = 0;
    std::string badBytes;
    // Every label is checked before any enters the dictionary.
    for (R_xlen_t i = 0; i < n && !bad; ++i) {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) continue;
        const char* u = utf8Of(s);
        if (!validUtf8(u, std::strlen(u))) {
            bad = static_cast<double>(i + 1);
            badBytes = bytesOf(s);
        }
    }
    SEXP last = nullptr;
    int lastId = NA_INTEGER;
    for (R_xlen_t i = 0; i < n && !bad; ++i) {
        SEXP s = STRING_ELT(x, i);
        if (s == last) {  // runs of one label (a factor's level, a repeated item) look it up once
            ids[i] = lastId;
            continue;
        }
        int id = NA_INTEGER;
        if (s != NA_STRING && LENGTH(s) > 0) {
            const char* u = utf8Of(s);
            id = index->idOf(u, std::strlen(u));
        }
        ids[i] = id;
        last = s;
        lastId = id;
    }
    SEXP grown = R_NilValue;
    if (index->size() > before) {
        grown = grownLabels(*index, labels);
        R_SetExternalPtrProtected(indexPtr, grown);
    }
    return Rcpp::List::create(Rcpp::Named("ids") = ids, Rcpp::Named("labels") = grown,
                              Rcpp::Named("bad") = bad, Rcpp::Named("bad_bytes") = badBytes);
    END_RCPP
}

// A list of transactions as a batch (items, offsets, and the dictionary when
// it grew), when every element is a plain integer, whole double or
// character vector, a factor, or empty (NULL or logical(0)), all of one kind
// and the kind the miner takes (`kind`: "integer", "character" or NA), with
// no NA and no empty label; NULL otherwise, having changed nothing, for the
// R side to find what is wrong.  Labels get ids from `index` (which must
// mirror `labels`); one that is not valid UTF-8 gives NULL too.
SEXP vardeck_pack_list(SEXP x, SEXP dedupIn, SEXP kindIn, SEXP indexPtr, SEXP labels) {
    BEGIN_RCPP
    if (TYPEOF(x) != VECSXP) return R_NilValue;
    const bool dedup = flagArg(dedupIn, "dedup");
    if (TYPEOF(kindIn) != STRSXP || XLENGTH(kindIn) != 1) throw std::invalid_argument("kind must be a single string or NA");
    const std::string want = STRING_ELT(kindIn, 0) == NA_STRING ? "" : stringArg(kindIn, "kind");
    const int kind = listKind(x);
    if (kind < 0 || (kind == 1 && want == "character") || (kind == 2 && want == "integer")) return R_NilValue;
    std::vector<SEXP> strings;
    if (kind == 2) {
        if (TYPEOF(labels) != STRSXP || !indexMirrors(indexPtr, labels)) throw std::invalid_argument("the index does not mirror the labels");
        if (!listLabels(x, strings)) return R_NilValue;
    }
    LabelIndex* index = kind == 2 ? pointerOf<LabelIndex>(indexPtr, indexTag()) : nullptr;
    const std::size_t before = index ? index->size() : 0;
    std::vector<int> items;
    std::vector<std::int64_t> bounds;
    if (!packList(x, kind, dedup, strings, index, items, bounds)) return R_NilValue;
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("items") = Rcpp::IntegerVector(items.begin(), items.end()),
                                        Rcpp::Named("offsets") = Rcpp::NumericVector(bounds.begin(), bounds.end()),
                                        Rcpp::Named("kind") = kind == 2 ? "character" : kind == 1 ? "integer" : "",
                                        Rcpp::Named("labels") = R_NilValue);
    if (index && index->size() > before) {
        SEXP grown = PROTECT(grownLabels(*index, labels));
        R_SetExternalPtrProtected(indexPtr, grown);
        out["labels"] = grown;
        UNPROTECT(1);
    }
    return out;
    END_RCPP
}

// Transactions of `lengths[i]` of the integer ids `ids` each, as the engine
// takes them: the items (with `dedup` sorted and each kept once per
// transaction) and the offsets where transactions begin.
SEXP vardeck_pack(SEXP idsIn, SEXP lengthsIn, SEXP dedupIn) {
    BEGIN_RCPP
    if (TYPEOF(idsIn) != INTSXP) throw std::invalid_argument("the ids must be an integer vector");
    if (TYPEOF(lengthsIn) != REALSXP && TYPEOF(lengthsIn) != INTSXP) throw std::invalid_argument("the lengths must be numbers");
    const bool dedup = flagArg(dedupIn, "dedup");
    const Rcpp::NumericVector lengths(lengthsIn);
    const int* ids = INTEGER(idsIn);
    const R_xlen_t size = XLENGTH(idsIn);
    std::vector<int> items;
    items.reserve(static_cast<std::size_t>(size));
    Rcpp::NumericVector offsets(lengths.size() + 1);
    R_xlen_t at = 0;
    for (R_xlen_t i = 0; i < lengths.size(); ++i) {
        const double len = lengths[i];
        if (!(len >= 0) || len != std::floor(len) || len > static_cast<double>(size - at)) {
            throw std::invalid_argument("the lengths do not match the ids");
        }
        const std::size_t from = items.size();
        for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(len); ++k, ++at) {
            if (ids[at] == NA_INTEGER) throw std::invalid_argument("an id is NA");
            items.push_back(ids[at]);
        }
        if (dedup) dedupTail(items, from);
        offsets[i + 1] = static_cast<double>(items.size());
    }
    if (at != size) throw std::invalid_argument("the lengths do not match the ids");
    return Rcpp::List::create(Rcpp::Named("items") = Rcpp::IntegerVector(items.begin(), items.end()),
                              Rcpp::Named("offsets") = offsets);
    END_RCPP
}

}  // extern "C"

namespace {
void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Throws unless the counters of the miner `env` can be written (checked
// before a feed, so that writing them afterwards cannot fail).
void checkMinerEnv(SEXP env) {
    if (TYPEOF(env) != ENVSXP || R_EnvironmentIsLocked(env)) {
        throw std::invalid_argument("the miner must be an environment that is not locked");
    }
    for (const char* name : {"clock", "last_time"}) {
        SEXP sym = Rf_install(name);
        if (Rf_findVarInFrame(env, sym) != R_UnboundValue && R_BindingIsLocked(sym, env)) {
            throw std::invalid_argument(std::string("the miner's field ") + name + " is locked");
        }
    }
}

// Brings what a miner (the environment `env`) keeps of its engine's clock up
// to date once it is fed: the clock and the last time (its transaction count
// and total are read from the engine, never kept).  The clock is fixed by the
// first feed; only a miner that counts time has a last time to keep.
EngineStats syncMiner(const Engine& engine, SEXP env) {
    const EngineStats s = engine.stats();
    const int tid = static_cast<int>(s.transactions);
    SEXP clock = Rf_findVarInFrame(env, Rf_install("clock"));
    const bool unset = TYPEOF(clock) != STRSXP || XLENGTH(clock) != 1 || STRING_ELT(clock, 0) == NA_STRING;
    if (tid > 0 && (unset || std::strcmp(CHAR(STRING_ELT(clock, 0)), "time") == 0)) {
        SEXP name = PROTECT(Rf_mkString(s.clock == Clock::Time ? "time" : "transactions"));
        Rf_defineVar(Rf_install("clock"), name, env);
        UNPROTECT(1);
        Rf_defineVar(Rf_install("last_time"), Rf_ScalarReal(s.clock == Clock::Time ? s.lastTime : NA_REAL), env);
    }
    return s;
}
// R_CheckUserInterrupt jumps; run it where a jump stops at once.
bool interruptRequested(void*, std::size_t) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

// The value of a miner's field, or null when it has none or it is not a
// plain value (an active binding, a promise), which only the R side reads.
SEXP plainField(SEXP env, SEXP sym) {
    if (!R_existsVarInFrame(env, sym) || R_BindingIsActive(sym, env)) return nullptr;
    SEXP value = Rf_findVarInFrame(env, sym);
    return value == R_UnboundValue || TYPEOF(value) == PROMSXP ? nullptr : value;
}

// Whether a field holds TRUE, as isTRUE() says.
bool fieldTrue(SEXP env, SEXP name) {
    SEXP v = plainField(env, name);
    return v && TYPEOF(v) == LGLSXP && XLENGTH(v) == 1 && LOGICAL(v)[0] == TRUE;
}

// Whether a memory or density warning may be owed after a feed and has not
// been given yet (the R side looks closer): the tree at half its node
// budget, transactions dropped by the byte budget, a dense stream.
bool warningDue(const EngineStats& s, SEXP env) {
    double forced = 0, dense = 0;
    for (const NamedStat& e : s.extras) {
        if (std::strcmp(e.name, "forced_drops") == 0) forced = e.value;
        if (std::strcmp(e.name, "dense_ratio") == 0) dense = e.value;
    }
    const bool memory = forced > 0 || (s.nodeBudget > 0 && 2 * s.nodes >= s.nodeBudget);
    static SEXP const warnedMemory = Rf_install("warned_memory");
    static SEXP const warnedDense = Rf_install("warned_dense");
    return (memory && !fieldTrue(env, warnedMemory)) || (dense > 0 && !fieldTrue(env, warnedDense));
}

// The element `name` of a list, by its exact name, or null.
SEXP namedElement(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(list)) return nullptr;
    for (R_xlen_t i = 0; i < XLENGTH(names); ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    }
    return nullptr;
}

bool isString(SEXP x, const char* value) {
    return TYPEOF(x) == STRSXP && XLENGTH(x) == 1 && STRING_ELT(x, 0) != NA_STRING && std::strcmp(CHAR(STRING_ELT(x, 0)), value) == 0;
}

bool isFlag(SEXP x) { return TYPEOF(x) == LGLSXP && XLENGTH(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL; }

// A binding the feed writes that R could not write either.
bool lockedField(SEXP env, SEXP sym) {
    return R_existsVarInFrame(env, sym) && R_BindingIsLocked(sym, env);
}

// The fields of a miner that the fast path reads or writes, looked up once.
struct MinerSymbols {
    SEXP params = Rf_install("params"), engine = Rf_install("engine"), tid = Rf_install("tid"),
         total = Rf_install("total"), skipped = Rf_install("skipped"), kind = Rf_install("kind"),
         labels = Rf_install("labels"), clock = Rf_install("clock"), timeClass = Rf_install("time_class"),
         lastTime = Rf_install("last_time"), labelIndex = Rf_install("label_index"),
         progress = Rf_install("vardeck.progress");
};
const MinerSymbols& minerSymbols() {
    static const MinerSymbols symbols;
    return symbols;
}

// The most transactions one call of the fast path takes: a list as long as
// one chunk of the general path, which shows no progress bar.
constexpr R_xlen_t kFastListMost = 2048;
}  // namespace

extern "C" {

// Feeds a batch (items, offsets, and times or NULL) to the engine behind
// `handle`, and brings the counters the miner `env` keeps (tid, total and,
// once it is fed, its clock and last time) up to the engine's, in one call:
// this runs on every feed.  Gives the transactions of the batch fed, how it
// stopped ("none", "interrupted", "refused") and why, and `due`: whether a
// memory or density warning may be owed (see warningDue).
SEXP vardeck_feed(SEXP handle, SEXP itemsIn, SEXP offsetsIn, SEXP times, SEXP env) {
    BEGIN_RCPP
    checkMinerEnv(env);
    Engine* engine = engineOfHandle(handle);
    if (!engine) throw std::invalid_argument("the miner's engine is gone");
    if (TYPEOF(itemsIn) != INTSXP) throw std::invalid_argument("the items must be an integer vector");
    if (TYPEOF(offsetsIn) != REALSXP) throw std::invalid_argument("the offsets must be a double vector");
    const int* items = INTEGER(itemsIn);
    const R_xlen_t size = XLENGTH(itemsIn);
    for (R_xlen_t i = 0; i < size; ++i) {
        if (items[i] == NA_INTEGER) throw std::invalid_argument("item " + std::to_string(i + 1) + " is NA");
    }
    const double* offsets = REAL(offsetsIn);
    const R_xlen_t count = XLENGTH(offsetsIn) - 1;
    if (count < 0 || offsets[0] != 0) throw std::invalid_argument("the offsets must start at 0");
    std::vector<std::int64_t> bounds(static_cast<std::size_t>(count + 1), 0);
    for (R_xlen_t i = 1; i <= count; ++i) {
        if (!(offsets[i] >= offsets[i - 1]) || offsets[i] != std::floor(offsets[i])) {
            throw std::invalid_argument("the offsets must be whole numbers that do not go back");
        }
        bounds[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(offsets[i]);
    }
    if (bounds.back() != size) throw std::invalid_argument("the offsets do not match the items");
    const double* stamps = nullptr;
    if (!Rf_isNull(times)) {
        if (TYPEOF(times) != REALSXP || XLENGTH(times) != count) throw std::invalid_argument("one time per transaction");
        stamps = REAL(times);
        for (R_xlen_t i = 0; i < count; ++i) {
            if (!std::isfinite(stamps[i])) throw std::invalid_argument("time " + std::to_string(i + 1) + " is not a finite number");
        }
    }
    const TransactionBatch batch{items, bounds.data(), static_cast<std::size_t>(count), stamps};
    const FeedResult result = engine->feed(batch, interruptRequested, nullptr);
    engine->noteFed(batch, result.fed);
    const EngineStats s = syncMiner(*engine, env);
    const bool due = warningDue(s, env);
    const char* stop = result.stop == FeedResult::Stop::None          ? "none"
                       : result.stop == FeedResult::Stop::Interrupted ? "interrupted"
                                                                      : "refused";
    return Rcpp::List::create(Rcpp::Named("fed") = static_cast<double>(result.fed), Rcpp::Named("stop") = stop,
                              Rcpp::Named("reason") = result.reason, Rcpp::Named("due") = due);
    END_RCPP
}

// feed(miner, x) of a small plain list in one call, the way a stream fed a
// transaction at a time calls it: checks what feed() and its general path
// check (the miner's class and shape, an engine alive, the arguments, the
// labels, the lengths, the room left for transaction ids), packs the labels
// and feeds.  Anything unusual gives NULL having changed nothing, and feed()
// goes the general way, which refuses or takes it with its own messages:
// a miner made or restored otherwise, a miner that decays by time, `time`,
// `n`, other arguments, a list of other elements or longer than a chunk, an
// NA, a label that is not UTF-8, a transaction longer than `max_length`, ids
// running out.  Gives the miner when it fed every transaction and owes no
// warning; else what vardeck_feed() gives, with `n` (the transactions with
// items) and `at` (the one it stopped at, counted in `x`).
SEXP vardeck_feed_list(SEXP miner, SEXP x, SEXP time, SEXP nIn, SEXP dedupIn, SEXP progressIn) {
    BEGIN_RCPP
    // The arguments as the general path would take them without a word.
    const MinerSymbols& f = minerSymbols();
    if (!Rf_isNull(time) || !isFlag(dedupIn)) return R_NilValue;
    // NULL stands for progress left to its default, the option or
    // interactive(): only a value of the option that is no flag is refused.
    if (Rf_isNull(progressIn)) progressIn = Rf_GetOption1(f.progress);
    if (!Rf_isNull(progressIn) && !isFlag(progressIn)) return R_NilValue;
    if (TYPEOF(nIn) != REALSXP || XLENGTH(nIn) != 1 || ATTRIB(nIn) != R_NilValue || REAL(nIn)[0] != R_PosInf) return R_NilValue;
    if (TYPEOF(x) != VECSXP || OBJECT(x) || XLENGTH(x) > kFastListMost) return R_NilValue;
    const bool dedup = LOGICAL(dedupIn)[0] != 0;
    // The miner, as check_miner() and miner_shaped() see it, its counters read from the engine.
    if (TYPEOF(miner) != ENVSXP || !Rf_inherits(miner, "vardeck_miner") || R_EnvironmentIsLocked(miner)) return R_NilValue;
    for (SEXP sym : {f.tid, f.total}) {
        if (!R_existsVarInFrame(miner, sym) || !R_BindingIsActive(sym, miner)) return R_NilValue;
    }
    SEXP params = plainField(miner, f.params);
    SEXP handle = plainField(miner, f.engine);
    SEXP labels = plainField(miner, f.labels);
    SEXP kindField = plainField(miner, f.kind);
    SEXP skipped = plainField(miner, f.skipped);
    SEXP clock = plainField(miner, f.clock);
    if (!params || !handle || !labels || !kindField || !skipped || !clock || !plainField(miner, f.timeClass) ||
        !plainField(miner, f.lastTime)) {
        return R_NilValue;
    }
    if (TYPEOF(params) != VECSXP || TYPEOF(labels) != STRSXP || TYPEOF(kindField) != STRSXP || XLENGTH(kindField) != 1) return R_NilValue;
    SEXP engineName = namedElement(params, "engine");
    SEXP maxLength = namedElement(params, "max_length");
    if (!engineName || TYPEOF(engineName) != STRSXP || XLENGTH(engineName) != 1) return R_NilValue;
    if (!maxLength || TYPEOF(maxLength) != REALSXP || XLENGTH(maxLength) != 1 || std::isnan(REAL(maxLength)[0])) return R_NilValue;
    if (TYPEOF(handle) != RAWSXP || TYPEOF(skipped) != REALSXP || XLENGTH(skipped) != 1) return R_NilValue;
    Engine* engine = engineOfHandle(handle);
    if (!engine || isString(clock, "time")) return R_NilValue;
    for (SEXP sym : {f.clock, f.lastTime, f.labels, f.kind, f.skipped, f.labelIndex}) {
        if (lockedField(miner, sym)) return R_NilValue;
    }
    // The transactions: one kind, the miner's, every value checked.
    const std::string want = STRING_ELT(kindField, 0) == NA_STRING ? "" : utf8Of(STRING_ELT(kindField, 0));
    const int kind = listKind(x);
    if (kind < 0 || (kind == 1 && want == "character") || (kind == 2 && want == "integer")) return R_NilValue;
    std::vector<SEXP> strings;
    if (kind == 2 && !listLabels(x, strings)) return R_NilValue;
    // The dictionary's index, made again when it does not mirror the labels
    // (as the general path makes it for a miner not fed integer ids).
    SEXP indexPtr = R_NilValue;
    std::unique_ptr<LabelIndex> rebuilt;
    if (want != "integer") {
        SEXP held = plainField(miner, f.labelIndex);
        if (held && indexMirrors(held, labels)) {
            indexPtr = held;
        } else {
            rebuilt.reset(new LabelIndex);
            for (R_xlen_t i = 0; i < XLENGTH(labels); ++i) {
                SEXP s = STRING_ELT(labels, i);
                if (s == NA_STRING) return R_NilValue;
                const char* u = utf8Of(s);
                rebuilt->append(u, std::strlen(u));
            }
        }
    }
    // Lengths and room, before anything changes: a transaction longer than
    // max_length before its repeats go is left to the general path.
    const R_xlen_t count = XLENGTH(x);
    R_xlen_t withItems = 0;
    for (R_xlen_t i = 0; i < count; ++i) {
        const R_xlen_t len = Rf_xlength(VECTOR_ELT(x, i));
        if (static_cast<double>(len) > REAL(maxLength)[0]) return R_NilValue;
        if (len) ++withItems;
    }
    const EngineStats before = engine->stats();
    if (static_cast<double>(before.transactions) + static_cast<double>(withItems) > INT_MAX) return R_NilValue;
    std::vector<int> items;
    std::vector<std::int64_t> bounds;
    if (kind == 1 && !packList(x, kind, dedup, strings, nullptr, items, bounds)) return R_NilValue;
    // From here on the miner changes, as the general path changes it.
    if (rebuilt) {
        indexPtr = PROTECT(R_MakeExternalPtr(rebuilt.release(), indexTag(), labels));
        R_RegisterCFinalizerEx(indexPtr, finalize<LabelIndex>, TRUE);
        Rf_defineVar(f.labelIndex, indexPtr, miner);
        UNPROTECT(1);
    }
    if (kind == 2) {
        LabelIndex* index = pointerOf<LabelIndex>(indexPtr, indexTag());
        const std::size_t known = index->size();
        packList(x, kind, dedup, strings, index, items, bounds);
        if (index->size() > known) {
            SEXP grown = PROTECT(grownLabels(*index, labels));
            R_SetExternalPtrProtected(indexPtr, grown);
            Rf_defineVar(f.labels, grown, miner);
            UNPROTECT(1);
        }
    }
    const char* fedKind = kind == 2 ? "character" : "integer";
    if (kind && (!isString(kindField, fedKind) || ATTRIB(kindField) != R_NilValue)) Rf_defineVar(f.kind, Rf_mkString(fedKind), miner);
    if (withItems < count) {
        Rf_defineVar(f.skipped, Rf_ScalarReal(REAL(skipped)[0] + static_cast<double>(count - withItems)), miner);
    }
    if (withItems == 0) return miner;
    // The transactions with items, where each began in `x`.
    std::vector<std::int64_t> kept{0};
    std::vector<R_xlen_t> position;
    for (R_xlen_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (bounds[at + 1] > bounds[at]) {
            kept.push_back(bounds[at + 1]);
            position.push_back(i + 1);
        }
    }
    const TransactionBatch batch{items.data(), kept.data(), position.size(), nullptr};
    const FeedResult result = engine->feed(batch, interruptRequested, nullptr);
    engine->noteFed(batch, result.fed);
    const EngineStats s = syncMiner(*engine, miner);
    const bool due = warningDue(s, miner);
    if (result.stop == FeedResult::Stop::None && !due) return miner;
    const char* stop = result.stop == FeedResult::Stop::None          ? "none"
                       : result.stop == FeedResult::Stop::Interrupted ? "interrupted"
                                                                      : "refused";
    const double at = result.fed < position.size() ? static_cast<double>(position[result.fed]) : NA_REAL;
    return Rcpp::List::create(Rcpp::Named("fed") = static_cast<double>(result.fed), Rcpp::Named("stop") = stop,
                              Rcpp::Named("reason") = result.reason, Rcpp::Named("due") = due,
                              Rcpp::Named("n") = static_cast<double>(position.size()), Rcpp::Named("at") = at);
    END_RCPP
}

// The counters of the miner `env` brought up to its engine's (after a
// restore or a merge).
SEXP vardeck_sync(SEXP handle, SEXP env) {
    BEGIN_RCPP
    Engine* engine = engineOfHandle(handle);
    if (!engine) throw std::invalid_argument("the miner's engine is gone");
    checkMinerEnv(env);
    syncMiner(*engine, env);
    return R_NilValue;
    END_RCPP
}

}  // extern "C"
