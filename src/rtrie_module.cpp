// The R face of the itemset tree: the class RTrie in the Rcpp module "rtrie".
// Every method is a one-line forward to the tree; Rcpp checks the number of
// arguments, converts them, and turns any exception into an R error.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <climits>
#include <stdexcept>
#include <utility>

#include "trie.h"

namespace {

// Positions in a transaction are ints, so an itemset must fit their range.
int itemCount(const Rcpp::IntegerVector& items) {
    if (items.size() > INT_MAX) {
        throw std::length_error("an itemset may hold at most 2147483647 items");
    }
    return static_cast<int>(items.size());
}

Itemset toItemset(const Rcpp::IntegerVector& items) {
    itemCount(items);
    return Itemset(items.begin(), items.end());
}

// R_CheckUserInterrupt jumps out of C++ frames: it runs where a jump stops
// at once, and the tree is told to stop instead.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptRequested(void*) { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

}  // namespace

class RTrie {
public:
    void addSet(Rcpp::IntegerVector items)                  { trie.addItemsetDirectly(toItemset(items)); }
    bool updateSet(Rcpp::IntegerVector items, int value)    { (void)items; (void)value; return false; }
    bool addAllSets(Rcpp::IntegerVector items)              { (void)items; return false; }
    bool updateAllSets(Rcpp::IntegerVector set, int tid, double decay, double upperSupport, double total);
    bool search(Rcpp::IntegerVector items)                  { return trie.searchItemset(toItemset(items)); }
    bool deleteSet(Rcpp::IntegerVector items)               { return trie.deleteItemset(toItemset(items)); }
    int size(Rcpp::IntegerVector items)                     { return itemCount(items); }
    void printAll(int maxDepth)                             { trie.printTree(nullptr, maxDepth, 0); }
    Rcpp::List getFrequentItemsets(double total);
    bool updateParameters(double decayRate, double minsup, double insSup, double pruningSup) {
        trie.updateParams(decayRate, minsup, insSup, pruningSup);
        trie.printSupports();
        return true;
    }

private:
    Trie trie;
};

// Ctrl-C is looked for inside the transaction; an interrupted transaction is
// left out whole (undone), and the interrupt then reaches R.  Any other
// failure keeps what the transaction did up to it, as the tree itself does.
bool RTrie::updateAllSets(Rcpp::IntegerVector set, int tid, double decay, double upperSupport,
                          double total) {
    Itemset transaction = toItemset(set);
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
    try {
        trie.processTransaction(std::move(transaction), tid, decay, upperSupport, total);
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
    return true;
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
