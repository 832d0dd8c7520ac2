// A table of frequent itemsets as the engine reported it (items and offsets,
// counts, errors), with the rows a read keeps in the order of the table, and
// the rules among them.  Nothing here knows R: the glue (result_columns.cpp)
// points a table at R's vectors and makes R values of single rows on demand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The engine's rows as R holds them: the items of row r are
// items[offsets[r]] .. items[offsets[r + 1] - 1], ascending ids.
struct EngineRows {
    const int* items = nullptr;
    const double* offsets = nullptr;
    std::size_t rows = 0;
    std::size_t begin(std::size_t r) const { return static_cast<std::size_t>(offsets[r]); }
    std::size_t size(std::size_t r) const { return static_cast<std::size_t>(offsets[r + 1] - offsets[r]); }
};

// How the items of a table read: for a miner of labels, the text of each
// label (id - 1) as written between braces, in UTF-8, and its rank among the
// labels sorted; items of an itemset are shown in rank order.  For a miner
// of integer ids (no labels) the ids are the items, shown ascending.
struct ItemText {
    bool labelled = false;
    std::vector<std::string> text;
    std::vector<int> rank;
};

// What a read keeps of the engine's rows, and how.
struct RowSelection {
    double scale = 1;       // counts multiplied by this (a read `at` a later time)
    double total = 0;       // the decayed total, already scaled
    double cut = 0;         // support kept
    double minSize = 1;
    bool guaranteed = false;
    double maxRows = -1;    // < 0: all
};

// The rows a read keeps, in table order (support decreasing, size, text),
// with their measures.
struct SelectedRows {
    std::vector<int> order;  // engine rows
    std::vector<int> size;
    std::vector<double> count, error, support, supportLow;
};

// The table behind a result: engine rows, item text, and the rows in order.
class ResultTable {
public:
    ResultTable(EngineRows rows, ItemText text) : rows_(rows), text_(std::move(text)) {}

    // Checks the ids against the labels and the ranks (a permutation of
    // 1..labels), and makes the table that orders items by rank; throws
    // std::invalid_argument.  Called once, before any other use.
    void prepare();

    SelectedRows select(const double* count, const double* error, const RowSelection& how) const;

    // The items of engine row r in the order they are shown (ids).
    void items(std::size_t r, std::vector<int>& out) const;
    // "{a, b}" of engine row r appended to `out`.
    void appendText(std::size_t r, std::string& out) const;
    // "{a, b}" of the given ids in the given order.
    void appendIds(const int* ids, std::size_t n, std::string& out) const;

    const EngineRows& rows() const { return rows_; }
    bool labelled() const { return text_.labelled; }
    std::size_t labelCount() const { return text_.text.size(); }
    const ItemText& itemText() const { return text_; }

private:
    // For labels, textPlaces()[0][id - 1] is the place of the label's text,
    // followed by ',', among all the labels' texts so followed; [1] the same
    // with '}' (the last item of an itemset).  Two itemsets of the same size
    // compare by text as their items' places compare, item by item.
    std::array<std::vector<int>, 2> textPlaces() const;
    void sortByText(std::vector<int>::iterator first, std::vector<int>::iterator last, std::size_t n,
                    const std::array<std::vector<int>, 2>* places) const;
    EngineRows rows_;
    ItemText text_;
    // For labels: byRank_[k - 1] is the id of rank k.
    std::vector<int> byRank_;
};

// The rules X => y of a table: for each rule, the table row (position in
// `order`) of its whole itemset, the position of y in its shown items, and
// the rows of X and of {y}.
struct RuleRows {
    std::vector<int> whole, position, lhs, rhs;
    std::vector<double> confidence, lift;
};

struct RuleSelection {
    double minConfidence = 0;
    bool useLift = false;
    double minLift = 0;
    double maxRows = -1;
};

// Rules among the selected rows (`order` the engine rows in table order and
// `support` their supports), ordered by lift, confidence, support
// (decreasing), then the text of the whole itemset, then as made (by row,
// then position).
RuleRows makeRules(const ResultTable& table, const std::vector<int>& order, const double* support,
                   const RuleSelection& how);
