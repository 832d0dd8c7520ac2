// The reference engine: the documented tree (Trie) with the bookkeeping that
// RTrie leaves to its caller (transaction ids, the decayed total), so that
// fed the same stream it gives, transaction by transaction, what RTrie gives.
#include "engine.h"

#include <climits>
#include <string>

ReferenceEngine::ReferenceEngine(const EngineParams& params) : params_(params) {
    checkParams(params_);
    if (params_.nodeBudget == 0) params_.nodeBudget = defaultNodeBudget(kReferenceBytesPerNode);
    if (params_.maxLength == 0) params_.maxLength = kDefaultMaxLength;
    trie_.updateParams(params_.decay, params_.minsup, params_.insSup, params_.pruningSup);
    trie_.setUndoLog(&undo_);
}

FeedResult ReferenceEngine::feed(const TransactionBatch& batch, StopCheck stop, void* context) {
    FeedResult result;
    if (!checkBatch(batch, params_.maxLength, result)) return result;
    if (batch.times) {
        result.stop = FeedResult::Stop::Refused;
        result.reason = "the reference engine decays per transaction: feeds with times need "
                        "engine = \"complete\"";
        return result;
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (stop && i % 256 == 0 && stop(context, result.fed)) {
            result.stop = FeedResult::Stop::Interrupted;
            return result;
        }
        const int* first = batch.items + batch.offsets[i];
        const int* last = batch.items + batch.offsets[i + 1];
        if (first == last) {
            ++result.fed;
            continue;
        }
        if (tid_ == INT_MAX) {
            result.stop = FeedResult::Stop::Refused;
            result.reason = "transaction ids end at 2147483647: the miner is full";
            return result;
        }
        const double nextTotal = params_.decay * total_ + 1.0;
        // The budget of this tree is enforced through the process-wide node
        // limit, lowered for the call to what the other trees hold plus it.
        const std::size_t before = liveNodeCount();
        const std::size_t setting = nodeLimitSetting();
        const std::size_t room = before - nodes_ + params_.nodeBudget;
        if (room < nodeLimit()) setNodeLimit(room);
        struct Restore {
            std::size_t setting;
            ~Restore() { setNodeLimit(setting); }
        } restore{setting};
        // A transaction refused half-way is undone, so that the tree is
        // exactly as it was before it.
        try {
            trie_.processTransaction(Itemset(first, last), static_cast<int>(tid_ + 1),
                                     params_.decay, params_.upperSup, nextTotal);
        } catch (const NodeLimitExceeded&) {
            trie_.undoTransaction();
            result.stop = FeedResult::Stop::Refused;
            result.reason = "the miner would hold more than its budget of " +
                            std::to_string(params_.nodeBudget) +
                            " itemsets; raise `max_nodes`, or mine with a higher minsup";
            return result;
        } catch (...) {
            trie_.undoTransaction();
            throw;
        }
        trie_.commitTransaction();
        nodes_ = nodes_ + liveNodeCount() - before;
        ++tid_;
        total_ = nextTotal;
        ++result.fed;
    }
    return result;
}

// The walk of the documented extraction (decay to currentTid in place, cut
// below every node that fails the test), with unrounded counts.
ItemsetTable ReferenceEngine::frequent(double minSupport) {
    ItemsetTable table;
    if (tid_ == 0) return table;
    struct Frame {
        Node* node;
        std::size_t next;
    };
    std::vector<Frame> frames{{trie_.root, 0}};
    std::vector<int> path;
    const int now = trie_.currentTid;
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.node->children.size()) {
            frames.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        Node* n = top.node->children[top.next++];
        if (n->lastTid < now) {
            const double f = decayPower(trie_.decayRate, std::int64_t{now} - n->lastTid);
            n->count = f * n->count;
            n->err = f * n->err;
            n->lastTid = now;
        }
        if (!(minSupport <= n->count / total_)) continue;
        path.push_back(n->item);
        table.items.insert(table.items.end(), path.begin(), path.end());
        table.offsets.push_back(table.items.size());
        table.counts.push_back(n->count);
        table.errors.push_back(n->err);
        frames.push_back({n, 0});
    }
    return table;
}

EngineStats ReferenceEngine::stats() const {
    EngineStats s;
    s.transactions = tid_;
    s.total = total_;
    s.nodes = nodes_;
    s.bytes = nodes_ * kReferenceBytesPerNode;
    s.nodeBudget = params_.nodeBudget;
    s.maxLength = params_.maxLength;
    s.clock = tid_ > 0 ? Clock::Transactions : Clock::Unset;
    return s;
}
