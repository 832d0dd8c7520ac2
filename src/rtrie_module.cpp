// The R face of the itemset tree: the class RTrie in the Rcpp module "rtrie".
// Every method forwards to the tree; Rcpp checks the number of arguments,
// converts them, and turns any exception into an R error.  Items and
// parameters that the tree would silently misread (NA, NaN, 1.5, a support
// above 1) are refused before the tree is touched, so a refused call
// changes nothing.  What the tree prints goes to R's console, flushed before
// each method returns.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "trie.h"

namespace {

// A stream buffer that writes to R's console with Rprintf, so that what the
// tree prints goes where R's own output goes (capture.output() and sink()
// see it, and it keeps its place among R's output).  Text is gathered up to
// a flush (std::endl, or the end of a method) and written in one call.
class ConsoleBuffer : public std::streambuf {
public:
    ConsoleBuffer() { setp(buffer, buffer + sizeof buffer); }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;
    ~ConsoleBuffer() override { sync(); }

protected:
    int overflow(int c) override {
        sync();
        if (c != traits_type::eof()) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        const std::ptrdiff_t n = pptr() - pbase();
        if (n > 0) Rprintf("%.*s", static_cast<int>(n), pbase());
        setp(buffer, buffer + sizeof buffer);
        return 0;
    }

private:
    char buffer[4096];
};

// Positions in a transaction are ints, so an itemset must fit their range.
int itemCount(const Rcpp::IntegerVector& items) {
    if (items.size() > INT_MAX) {
        throw std::length_error("an itemset may hold at most 2147483647 items");
    }
    return static_cast<int>(items.size());
}

[[noreturn]] void refuseItem(R_xlen_t position, const std::string& what) {
    Rcpp::stop("item " + std::to_string(position + 1) + " is " + what +
               ": items must be whole numbers between -2147483647 and 2147483647, not NA; "
               "nothing was changed");
}

// A number as an item id, or a refusal naming it: R's coercion would turn
// 1.5 into 1 and NA, NaN or 1e10 into the smallest int, which the tree would
// take for an item of its own.
void checkWhole(double value, R_xlen_t position) {
    if (std::isnan(value)) refuseItem(position, R_IsNA(value) ? "NA" : "NaN");
    if (!(std::fabs(value) <= INT_MAX) || value != std::trunc(value)) {
        std::ostringstream shown;
        shown << std::setprecision(15) << value;
        refuseItem(position, shown.str());
    }
}

// The items of an R vector for the tree: a vector of a type that cannot be
// coerced is refused as Rcpp refuses it; numbers that are not item ids are
// refused before anything is converted.
Rcpp::IntegerVector itemsOf(SEXP items) {
    if (TYPEOF(items) == REALSXP) {
        const double* values = REAL(items);
        for (R_xlen_t i = 0; i < XLENGTH(items); ++i) checkWhole(values[i], i);
    } else if (TYPEOF(items) == CPLXSXP) {
        const Rcomplex* values = COMPLEX(items);
        for (R_xlen_t i = 0; i < XLENGTH(items); ++i) checkWhole(values[i].r, i);
    }
    Rcpp::IntegerVector converted(items);
    for (R_xlen_t i = 0; i < converted.size(); ++i) {
        if (converted[i] == NA_INTEGER) refuseItem(i, "NA");
    }
    return converted;
}

Itemset toItemset(const Rcpp::IntegerVector& items) {
    itemCount(items);
    return Itemset(items.begin(), items.end());
}

Itemset itemsetOf(SEXP items) { return toItemset(itemsOf(items)); }

void requireNumber(double value, const char* name) {
    if (std::isnan(value)) {
        Rcpp::stop(std::string(name) + " is " + (R_IsNA(value) ? "NA" : "NaN") +
                   ": it must be a number; nothing was changed");
    }
}

// A parameter of updateParameters: a value above 0 is stored, 0 or below
// leaves the parameter as it is; it must be a number no greater than 1.
void checkParameter(double value, const char* name) {
    requireNumber(value, name);
    if (!(value <= 1.0)) {
        std::ostringstream shown;
        shown << value;
        Rcpp::stop(std::string(name) + " must be at most 1 (0 or less keeps its value), not " +
                   shown.str() + "; no parameter was changed");
    }
}

// R_CheckUserInterrupt jumps out of C++ frames: it runs where a jump stops
// at once, and the tree is told to stop instead.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptRequested(void*) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

}  // namespace

class RTrie {
public:
    RTrie() : console(&buffer) { trie.setOutput(console); }
    RTrie(const RTrie&) = delete;
    RTrie& operator=(const RTrie&) = delete;

    void addSet(SEXP items)                                 { trie.addItemsetDirectly(itemsetOf(items)); }
    bool updateSet(SEXP items, int value)                   { (void)itemsOf(items); (void)value; return false; }
    bool addAllSets(SEXP items)                             { (void)itemsOf(items); return false; }
    bool updateAllSets(SEXP set, int tid, double decay, double upperSupport, double total);
    bool search(SEXP items)                                 { return trie.searchItemset(itemsetOf(items)); }
    int size(Rcpp::IntegerVector items)                     { return itemCount(items); }
    bool deleteSet(SEXP items) {
        const bool deleted = trie.deleteItemset(itemsetOf(items));
        console.flush();
        return deleted;
    }
    void printAll(int maxDepth) {
        trie.printTree(nullptr, maxDepth, 0);
        console.flush();
    }
    Rcpp::List getFrequentItemsets(double total);
    bool updateParameters(double decayRate, double minsup, double insSup, double pruningSup) {
        // All four are checked before any is stored.
        checkParameter(decayRate, "decayRate");
        checkParameter(minsup, "minsup");
        checkParameter(insSup, "insSup");
        checkParameter(pruningSup, "pruningSup");
        trie.updateParams(decayRate, minsup, insSup, pruningSup);
        trie.printSupports();
        console.flush();
        return true;
    }

private:
    // Declared in this order: the stream needs its buffer, the tree the stream.
    ConsoleBuffer buffer;
    std::ostream console;
    Trie trie;
};

// Ctrl-C is looked for inside the transaction; an interrupted transaction is
// left out whole (undone), and the interrupt then reaches R.  Any other
// failure keeps what the transaction did up to it, as the tree itself does.
bool RTrie::updateAllSets(SEXP set, int tid, double decay, double upperSupport, double total) {
    Itemset transaction = itemsetOf(set);
    if (tid == NA_INTEGER) Rcpp::stop("tid is NA: it must be a transaction number; nothing was changed");
    requireNumber(decay, "decay");
    requireNumber(upperSupport, "upperSupport");
    requireNumber(total, "total");
    Trie::UndoLog log;
    struct Detach {
        Trie& trie;
        ~Detach() {
            trie.setStopHook(nullptr, nullptr);
            trie.setUndoLog(nullptr);
        }
    } detach{trie};
    trie.setUndoLog(&log);
    trie.setStopHook(interruptRequested, nullptr);
    bool stopped = false;
    bool result = false;
    try {
        result = trie.processTransaction(std::move(transaction), tid, decay, upperSupport, total);
    } catch (const TransactionStopped&) {
        stopped = true;
    } catch (...) {
        trie.commitTransaction();
        throw;
    }
    if (stopped) {
        trie.undoTransaction();
        throw Rcpp::internal::InterruptedException();
    }
    trie.commitTransaction();
    return result;
}

// An unnamed list: the N itemsets, then their N counts, then their N errors.
Rcpp::List RTrie::getFrequentItemsets(double total) {
    const std::vector<std::vector<int>> found = trie.getMostFrequentItemset(total);
    Rcpp::List result(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        result[i] = Rcpp::IntegerVector(found[i].begin(), found[i].end());
    }
    return result;
}

RCPP_MODULE(rtrie) {
    Rcpp::class_<RTrie>("RTrie")
        .constructor()
        .method("addSet", &RTrie::addSet)
        .method("updateSet", &RTrie::updateSet)
        .method("addAllSets", &RTrie::addAllSets)
        .method("updateAllSets", &RTrie::updateAllSets)
        .method("search", &RTrie::search)
        .method("deleteSet", &RTrie::deleteSet)
        .method("size", &RTrie::size)
        .method("printAll", &RTrie::printAll)
        .method("getFrequentItemsets", &RTrie::getFrequentItemsets)
        .method("updateParameters", &RTrie::updateParameters);
}
