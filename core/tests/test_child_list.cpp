// The child list against a plain vector of (item, node): the same children in
// the same order, and the same lookups, through appends, removals from
// anywhere and pops from the end, at every size from a single child held in
// place to thousands behind the item index.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <utility>
#include <vector>

#include "trie.h"

namespace {

struct ListCase {
    unsigned seed;
    int universe;    // items are drawn from this many values
    int operations;
    int appendShare;  // out of 10: how often an operation appends
};

class ChildListAgainstVector : public ::testing::TestWithParam<ListCase> {};

// Items spread over the int range, both ends included.
int itemFor(int k) {
    if (k == 0) return INT_MIN;
    if (k == 1) return INT_MAX;
    if (k == 2) return -1;
    return (k % 2 ? 1 : -1) * (k * 7919);
}

}  // namespace

TEST_P(ChildListAgainstVector, SameOrderAndLookups) {
    const ListCase c = GetParam();
    std::mt19937 rng(c.seed);
    Node parent(0, 0.0, 0.0, 0);
    std::vector<std::pair<int, Node*>> model;
    std::size_t largest = 0;
    for (int op = 0; op < c.operations; ++op) {
        const int item = itemFor(static_cast<int>(rng() % static_cast<unsigned>(c.universe)));
        const auto inModel = std::find_if(model.begin(), model.end(),
                                          [&](const auto& e) { return e.first == item; });
        const int kind = static_cast<int>(rng() % 10);
        if (kind < c.appendShare) {
            if (inModel == model.end()) {
                Node* added = parent.appendChild(item, op, 0.0, op);
                model.emplace_back(item, added);
            }
        } else if (kind < 9) {
            EXPECT_EQ(parent.removeChild(item), inModel != model.end()) << "op " << op;
            if (inModel != model.end()) model.erase(inModel);
        } else if (!model.empty()) {
            Node* last = parent.children.back();
            EXPECT_EQ(last, model.back().second);
            parent.children.pop_back();
            delete last;
            model.pop_back();
        }
        largest = std::max(largest, model.size());
        ASSERT_EQ(parent.children.size(), model.size()) << "op " << op;
        ASSERT_EQ(parent.children.empty(), model.empty());
        std::size_t i = 0;
        for (Node* child : parent.children) {
            ASSERT_EQ(child, model[i].second) << "position " << i << " after op " << op;
            ASSERT_EQ(parent.children[i], child);
            ++i;
        }
        if (c.universe < 100 || op % 97 == 0) {
            for (int k = 0; k < c.universe; ++k) {
                const int wanted = itemFor(k);
                const auto it = std::find_if(model.begin(), model.end(),
                                             [&](const auto& e) { return e.first == wanted; });
                ASSERT_EQ(parent.findChild(wanted), it == model.end() ? nullptr : it->second)
                    << "item " << wanted << " after op " << op;
            }
        }
    }
    // The case must have reached the sizes it is meant for.
    EXPECT_GE(largest, static_cast<std::size_t>(c.universe) / 3);
    while (!parent.children.empty()) {
        Node* last = parent.children.back();
        parent.children.pop_back();
        delete last;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ChildListAgainstVector,
    ::testing::Values(ListCase{1, 2, 400, 5},        // empty, one in place, two
                      ListCase{2, 5, 600, 6},        // small blocks
                      ListCase{3, 20, 3000, 6},      // across the scan limit
                      ListCase{4, 40, 4000, 7},      // in and out of the index
                      ListCase{5, 3000, 20000, 8},   // a wide node, index growth
                      ListCase{6, 600, 20000, 5}));  // churn behind the index
