// The reference engine: the documented tree (Trie) with the bookkeeping that
// RTrie leaves to its caller (transaction ids, the decayed total), so that
// fed the same stream it gives, transaction by transaction, what RTrie gives.
// Its saved body and its registration are at the end of this file.
#include "engine_codec.h"
#include "engine_params.h"
#include "engine_reference.h"
#include "engine_rows.h"

#include <climits>
#include <cstdint>
#include <string>

ReferenceEngine::ReferenceEngine(const EngineParams& params)
    : upperSup_(params.upperSup), nodeBudget_(params.nodeBudget), maxLength_(params.maxLength) {
    checkParams(typeOf(*this), params);
    if (nodeBudget_ == 0) nodeBudget_ = defaultNodeBudget(kReferenceBytesPerNode);
    if (maxLength_ == 0) maxLength_ = kDefaultMaxLength;
    trie_.updateParams(params.decay, params.minsup, params.insSup, params.pruningSup);
    trie_.setUndoLog(&undo_);
}

EngineParams ReferenceEngine::params() const {
    EngineParams p;
    p.minsup = trie_.minsup;
    p.insSup = trie_.insSup;
    p.pruningSup = trie_.pruningSup;
    p.decay = trie_.decayRate;
    p.upperSup = upperSup_;
    p.nodeBudget = nodeBudget_;
    p.maxLength = maxLength_;
    return p;
}

FeedResult ReferenceEngine::feed(const TransactionBatch& batch, StopCheck stop, void* context) {
    FeedResult result;
    if (!checkBatch(batch, maxLength_, result)) return result;
    if (batch.times) {
        result.stop = FeedResult::Stop::Refused;
        result.reason = std::string("the ") + typeOf(*this).label +
                        " engine decays per transaction: feeds with times need " +
                        enginesWith(&EngineCapabilities::takesTimes);
        return result;
    }
    const double decay = trie_.decayRate;
    // The tree asks the host every Trie::kWorkBetweenLooks units of work,
    // inside a transaction too; a transaction stopped half-way is undone.
    struct Asking {
        StopCheck stop;
        void* context;
        const FeedResult* result;
        static bool ask(void* self) {
            const Asking* a = static_cast<const Asking*>(self);
            return a->stop(a->context, a->result->fed);
        }
    } asking{stop, context, &result};
    struct Unhook {
        Trie& trie;
        ~Unhook() { trie.setStopHook(nullptr, nullptr); }
    } unhook{trie_};
    if (stop) trie_.setStopHook(&Asking::ask, &asking);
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
        const double nextTotal = decay * total_ + 1.0;
        // The budget of this tree is enforced through the process-wide node
        // limit, lowered for the call to what the other trees hold plus it.
        const std::size_t before = liveNodeCount();
        const std::size_t setting = nodeLimitSetting();
        const std::size_t others = before - nodes_;
        const std::size_t room = nodeBudget_ > SIZE_MAX - others ? SIZE_MAX : others + nodeBudget_;
        if (room < nodeLimit()) setNodeLimit(room);
        struct Restore {
            std::size_t setting;
            ~Restore() { setNodeLimit(setting); }
        } restore{setting};
        // A transaction refused half-way is undone, so that the tree is
        // exactly as it was before it.
        try {
            trie_.processTransaction(Itemset(first, last), static_cast<int>(tid_ + 1), decay,
                                     upperSup_, nextTotal);
        } catch (const TransactionStopped&) {
            trie_.undoTransaction();
            result.stop = FeedResult::Stop::Interrupted;
            return result;
        } catch (const NodeLimitExceeded&) {
            trie_.undoTransaction();
            result.stop = FeedResult::Stop::Refused;
            result.reason = "the miner would hold more than its budget of " +
                            std::to_string(nodeBudget_) +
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
ItemsetTable ReferenceEngine::frequent(const FrequentQuery& query) {
    ItemsetTable table;
    if (tid_ == 0) return table;
    const int now = trie_.currentTid;
    fillTable(trie_.root, query, total_, table, [&](Node* n, double& count, double& err) {
        if (n->lastTid < now) {
            const double f = decayPower(trie_.decayRate, std::int64_t{now} - n->lastTid);
            n->count = f * n->count;
            n->err = f * n->err;
            n->lastTid = now;
        }
        count = n->count;
        err = n->err;
        return query.minSupport <= n->count / total_ ? Take::Report : Take::Skip;
    });
    return table;
}

EngineStats ReferenceEngine::stats() const {
    EngineStats s;
    s.transactions = tid_;
    s.total = total_;
    s.nodes = nodes_;
    s.bytes = nodes_ * kReferenceBytesPerNode;
    s.nodeBudget = nodeBudget_;
    s.maxLength = maxLength_;
    s.clock = tid_ > 0 ? Clock::Transactions : Clock::Unset;
    return s;
}

// The saved body: the parameters, then (for the documented tree, which keeps
// its own) the tree's minsup, insSup, pruningSup, decayRate and currentTid,
// the engine's tid and total, and the nodes in level order, 28 bytes each
// (item, lastTid, count, err, number of children).
std::size_t ReferenceEngine::bodySize() const {
    return kParamBytes + 4 * 8 + 4 + 8 + 8 + 8 + 28 * (nodes_ + 1);
}

void ReferenceEngine::writeBody(EngineWriter& w) const {
    const Trie& t = trie_;
    writeParams(w, params());
    w.f64(t.minsup);
    w.f64(t.insSup);
    w.f64(t.pruningSup);
    w.f64(t.decayRate);
    w.i32(t.currentTid);
    w.i64(tid_);
    w.f64(total_);
    w.u64(nodes_ + 1);
    levelOrder(t.root, [&](const Node* node) {
        writeNode(w, node);
        w.u32(static_cast<std::uint32_t>(node->children.size()));
    });
}

std::unique_ptr<Engine> ReferenceEngine::load(EngineReader& r) {
    const EngineParams params = readParams(r);
    auto engine = engineFromSaved<ReferenceEngine>(params);
    Trie& t = engine->trie_;
    // The tree's own copy of the supports and the decay: the same values
    // again, since the engine holds them only there.
    const double treeParams[4] = {r.finite("a parameter"), r.finite("a parameter"),
                                  r.finite("a parameter"), r.finite("a parameter")};
    if (treeParams[0] != t.minsup || treeParams[1] != t.insSup || treeParams[2] != t.pruningSup ||
        treeParams[3] != t.decayRate) {
        corrupt("the tree's parameters differ from the miner's");
    }
    t.currentTid = r.i32();
    engine->tid_ = r.i64();
    if (engine->tid_ < 0 || engine->tid_ > INT_MAX) corrupt("a transaction id out of range");
    // Every non-empty transaction sets the tree's clock to its id.
    if (t.currentTid != engine->tid_) corrupt("a transaction id of the tree unlike its engine's");
    engine->total_ = r.finite("the total");
    if (engine->total_ < 0) corrupt("a negative total");
    checkTotal(engine->total_, engine->tid_);
    const std::uint64_t count = readNodeCount(r, params.nodeBudget);
    if (r.i32() != t.root->item) corrupt("the root is not a root");
    readNode(r, *t.root, 0, engine->tid_);
    if (engine->tid_ == 0 && count != 1) corrupt("itemsets held before any transaction");
    readTree(r, t.root, count, 28, [&](EngineReader& in, Node* parent) {
        const int item = in.i32();
        // Fed with repeated items (dedup = FALSE), the tree holds paths
        // such as 2, 2: its items do not go down along a path.
        checkChild(parent, t.root, item, true);
        Node* child = parent->appendChild(item, 0.0, 0.0, 0);
        ++engine->nodes_;
        readNode(in, *child, 0, engine->tid_);
        // The tree's rules give every itemset a count of at least 0, and an
        // error no larger than its count (an estimate's lower end is never
        // negative; the error may be negative, when the lower estimate
        // passed the upper).  A count may pass the total where transactions
        // hold an item more than once (each start reaches the node again),
        // but never by 2^64 times: no feed could do that much work.
        const double f = decayPower(t.decayRate, std::int64_t{t.currentTid} - child->lastTid);
        if (!(child->count >= 0.0) || child->count * f > engine->total_ * 0x1p64) {
            corrupt("a count of " + shortNumber(child->count * f) + " against a total of " +
                    shortNumber(engine->total_));
        }
        if (child->err > child->count) corrupt("an error larger than its count");
        return child;
    });
    return engine;
}

namespace {

// Reading brings the counts it visits forward in place, as the documented
// tree does; it decays per transaction only and does not merge.
EngineCapabilities capabilities() {
    EngineCapabilities c;
    c.readingChangesCounts = true;
    return c;
}

const EngineType type{"reference",
                      EngineKind::Reference,
                      "reference tree",
                      capabilities(),
                      {param::minsup(), param::decay(), param::insSup(0.8), param::pruningSup(),
                       param::upperSup(), param::maxNodes(), param::maxLength()},
                      makeEngineOf<ReferenceEngine>,
                      ReferenceEngine::load};
const EngineRegistration registered{type};

}  // namespace
