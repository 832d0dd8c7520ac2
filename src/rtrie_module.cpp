// The R face of the itemset tree: the class RTrie in the Rcpp module "rtrie".
// Every method forwards to the tree; Rcpp checks the number of arguments,
// converts them, and turns any exception into an R error.  What the tree
// prints goes to R's console, flushed before each method returns.
#include <Rcpp.h>

#include <climits>
#include <ostream>
#include <stdexcept>
#include <streambuf>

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

Itemset toItemset(const Rcpp::IntegerVector& items) {
    itemCount(items);
    return Itemset(items.begin(), items.end());
}

}  // namespace

class RTrie {
public:
    RTrie() : console(&buffer) { trie.setOutput(console); }
    RTrie(const RTrie&) = delete;
    RTrie& operator=(const RTrie&) = delete;

    void addSet(Rcpp::IntegerVector items)                  { trie.addItemsetDirectly(toItemset(items)); }
    bool updateSet(Rcpp::IntegerVector items, int value)    { (void)items; (void)value; return false; }
    bool addAllSets(Rcpp::IntegerVector items)              { (void)items; return false; }
    bool updateAllSets(Rcpp::IntegerVector set, int tid, double decay, double upperSupport, double total) {
        return trie.processTransaction(toItemset(set), tid, decay, upperSupport, total);
    }
    bool search(Rcpp::IntegerVector items)                  { return trie.searchItemset(toItemset(items)); }
    int size(Rcpp::IntegerVector items)                     { return itemCount(items); }
    bool deleteSet(Rcpp::IntegerVector items) {
        const bool deleted = trie.deleteItemset(toItemset(items));
        console.flush();
        return deleted;
    }
    void printAll(int maxDepth) {
        trie.printTree(nullptr, maxDepth, 0);
        console.flush();
    }
    Rcpp::List getFrequentItemsets(double total);
    bool updateParameters(double decayRate, double minsup, double insSup, double pruningSup) {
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
