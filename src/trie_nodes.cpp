// Nodes, the tree record and its parameters.
#include "trie.h"

#include <iostream>
#include <memory>

#ifdef VARDECK_WORK_COUNTERS
WorkCounters workCounters;
#endif

Node* Node::findChild(int wanted) const {
    VARDECK_COUNT(childLookups);
    for (Node* child : children) {
        if (child->item == wanted) return child;
    }
    return nullptr;
}

bool Node::removeChild(int wanted) {
    VARDECK_COUNT(childLookups);
    for (auto it = children.begin(); it != children.end(); ++it) {
        if ((*it)->item == wanted) {
            Node* child = *it;
            children.erase(it);
            delete child;  // its children vector goes with it, the nodes do not
            return true;
        }
    }
    return false;
}

Node* Node::appendChild(int newItem, double newCount, double newErr, int newLastTid) {
    std::unique_ptr<Node> child(new Node(newItem, newCount, newErr, newLastTid));
    children.push_back(child.get());
    return child.release();
}

Trie::Trie() : root(new Node(-1, 0.0, 0.0, 0)), out(&std::cout) {}

// Frees every node.  deleteDescendentNodes keeps the tree linked while it
// works, so if even its small path stack cannot be had, whatever is left is
// still reachable from the root and is freed leaf by leaf without allocating.
Trie::~Trie() {
    try {
        deleteDescendentNodes(root);
    } catch (const std::bad_alloc&) {
        while (!root->children.empty()) {
            Node* parent = root;
            Node* node = root->children.back();
            while (!node->children.empty()) {
                parent = node;
                node = node->children.back();
            }
            parent->children.pop_back();
            delete node;
        }
    }
    delete root;
}

bool Trie::updateParams(double newDecayRate, double newMinsup, double newInsSup,
                        double newPruningSup) {
    // "> 0" is false for NaN, so a value that is not a number is never stored.
    if (newDecayRate > 0) decayRate = newDecayRate;
    if (newMinsup > 0) minsup = newMinsup;
    if (newInsSup > 0) insSup = newInsSup;
    if (newPruningSup > 0) pruningSup = newPruningSup;
    return true;
}

void Trie::printSupports() {
    *out << "minsup: " << minsup << std::endl;
    *out << "insSup: " << insSup << std::endl;
    *out << "pruningSup: " << pruningSup << std::endl;
    *out << "decayRate: " << decayRate << std::endl;
}
