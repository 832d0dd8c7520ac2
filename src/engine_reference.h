// The reference engine: the documented tree (class Trie), transaction by
// transaction the same as RTrie fed the same stream.  It decays per
// transaction only, does not merge, brings the counts it reads forward in
// place (reading changes them), and its error is the tree's own estimate,
// not a bound.
#ifndef VARDECK_ENGINE_REFERENCE_H
#define VARDECK_ENGINE_REFERENCE_H

#include "engine.h"
#include "trie.h"

// The resident memory a node of its tree costs, as measured by
// bench/node_bytes.R (bench/RESULTS.md); its budget and the bytes it
// reports use it.
constexpr std::size_t kReferenceBytesPerNode = kBytesPerNode;

class ReferenceEngine final : public Engine {
public:
    explicit ReferenceEngine(const EngineParams& params);
    EngineKind kind() const override { return EngineKind::Reference; }
    const char* name() const override { return "reference"; }
    FeedResult feed(const TransactionBatch& batch, StopCheck stop = nullptr,
                    void* context = nullptr) override;
    // Itemsets whose count / total reaches minSupport (>= minsup).  Like the
    // documented tree, reading brings the counts it visits forward in place.
    using Engine::frequent;
    ItemsetTable frequent(const FrequentQuery& query) override;
    EngineStats stats() const override;
    EngineParams params() const override;
    const Trie& trie() const { return trie_; }

    std::size_t bodySize() const override;
    void writeBody(EngineWriter& out) const override;
    static std::unique_ptr<Engine> load(EngineReader& in);

private:
    // The tree holds minsup, insSup, pruningSup and decay; the engine the rest.
    Trie trie_;
    double upperSup_;
    std::size_t nodeBudget_;
    std::size_t maxLength_;
    Trie::UndoLog undo_;  // a refused transaction is undone whole
    std::int64_t tid_ = 0;
    double total_ = 0.0;
    std::size_t nodes_ = 0;
};

#endif
