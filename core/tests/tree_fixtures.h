// Helpers shared by the tree tests: building trees node by node, capturing
// listings, and describing a whole tree as text.
#ifndef VARDECK_TREE_FIXTURES_H
#define VARDECK_TREE_FIXTURES_H

#include <sstream>
#include <string>
#include <vector>

#include "trie.h"

// A Trie whose listings are captured in `output`.
struct CapturedTrie {
    Trie trie;
    std::ostringstream output;
    CapturedTrie() { trie.setOutput(output); }
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        std::istringstream in(output.str());
        for (std::string line; std::getline(in, line);) result.push_back(line);
        output.str("");
        return result;
    }
};

inline Node* child(Node* parent, int item, double count, double err = 0.0, int lastTid = 0) {
    return parent->appendChild(item, count, err, lastTid);
}

// The node reached from the root along `path`, or null.
inline Node* nodeAt(Trie& trie, const std::vector<int>& path) {
    Node* node = trie.root;
    for (int item : path) {
        if (!node) return nullptr;
        node = node->findChild(item);
    }
    return node;
}

inline std::vector<int> childItems(const Node* node) {
    std::vector<int> items;
    for (const Node* c : node->children) items.push_back(c->item);
    return items;
}

// The whole tree as "item(count,err,lastTid)[children...]", with every double
// printed exactly, so that two trees compare equal only when bit for bit equal.
inline void describe(const Node* node, std::ostringstream& out) {
    out << node->item << '(' << std::hexfloat << node->count << ',' << node->err << ','
        << std::dec << node->lastTid << ")[";
    for (const Node* c : node->children) describe(c, out);
    out << ']';
}

inline std::string describe(const Trie& trie) {
    std::ostringstream out;
    for (const Node* c : trie.root->children) describe(c, out);
    return out.str();
}

// The tree the estimate and insertion tests share:
// root children 2 (5.0), 4 (6.0), 7 (3.0); 2 has 4 (2.5) and 7 (2.0); 4 has 7 (1.5).
inline void buildEstimateTree(Trie& trie, bool withTwoSeven = true) {
    Node* two = child(trie.root, 2, 5.0);
    Node* four = child(trie.root, 4, 6.0);
    child(trie.root, 7, 3.0);
    child(two, 4, 2.5);
    if (withTwoSeven) child(two, 7, 2.0);
    child(four, 7, 1.5);
}

#endif
