// Selecting, ordering and writing the rows of a result, and making its rules.
#include "result_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

void ResultTable::prepare() {
    if (!text_.labelled) return;
    if (text_.rank.size() != text_.text.size()) throw std::invalid_argument("one text and one rank per label");
    const std::size_t known = text_.text.size();
    const std::size_t n = rows_.rows == 0 ? 0 : rows_.begin(rows_.rows);
    for (std::size_t k = 0; k < n; ++k) {
        const int id = rows_.items[k];
        if (id < 1 || static_cast<std::size_t>(id) > known) throw std::invalid_argument("an item id out of range");
    }
    byRank_.assign(known, 0);
    for (std::size_t id = 1; id <= known; ++id) {
        const int r = text_.rank[id - 1];
        if (r < 1 || static_cast<std::size_t>(r) > known || byRank_[static_cast<std::size_t>(r) - 1] != 0) {
            throw std::invalid_argument("the ranks of the labels are not 1 to their number, each once");
        }
        byRank_[static_cast<std::size_t>(r) - 1] = static_cast<int>(id);
    }
}

void ResultTable::items(std::size_t r, std::vector<int>& out) const {
    const int* from = rows_.items + rows_.begin(r);
    const std::size_t n = rows_.size(r);
    out.resize(n);
    if (!text_.labelled) {
        std::copy(from, from + n, out.begin());
        return;
    }
    // By rank: the ranks sorted (by insertion for the usual short
    // itemsets), then the ids of those ranks.
    const int* rank = text_.rank.data();
    constexpr std::size_t shortItemset = 32;
    if (n > shortItemset) {
        for (std::size_t i = 0; i < n; ++i) out[i] = rank[from[i] - 1];
        std::sort(out.begin(), out.end());
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const int v = rank[from[i] - 1];
            std::size_t j = i;
            for (; j > 0 && out[j - 1] > v; --j) out[j] = out[j - 1];
            out[j] = v;
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = byRank_[static_cast<std::size_t>(out[i]) - 1];
}

void ResultTable::appendIds(const int* ids, std::size_t n, std::string& out) const {
    out.push_back('{');
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out.append(", ");
        if (text_.labelled) {
            out.append(text_.text[static_cast<std::size_t>(ids[k] - 1)]);
        } else {
            out.append(std::to_string(ids[k]));
        }
    }
    out.push_back('}');
}

void ResultTable::appendText(std::size_t r, std::string& out) const {
    thread_local std::vector<int> shown;
    items(r, shown);
    appendIds(shown.data(), shown.size(), out);
}

namespace {

// The text of one item between the braces: a label's, or an id's digits.
struct Token {
    const char* data;
    std::size_t size;
};

class TokenWriter {
public:
    explicit TokenWriter(const ItemText& text) : text_(text) {}
    Token operator()(int id, char* buffer) const {
        if (text_.labelled) {
            const std::string& t = text_.text[static_cast<std::size_t>(id - 1)];
            return {t.data(), t.size()};
        }
        const auto done = std::to_chars(buffer, buffer + 16, id);
        return {buffer, static_cast<std::size_t>(done.ptr - buffer)};
    }

private:
    const ItemText& text_;
};

// Whether "{a1, a2, ...}" (na items) sorts before "{b1, b2, ...}" (nb items)
// byte by byte, without writing them: at the first item that differs, the
// first byte that differs decides, and where one item is a prefix of the
// other, the byte after it ("," of ", " or "}") stands against the other's.
bool textBefore(const TokenWriter& token, const int* a, std::size_t na, const int* b, std::size_t nb) {
    char abuf[16], bbuf[16];
    const std::size_t n = std::min(na, nb);
    for (std::size_t k = 0; k < n; ++k) {
        if (a[k] == b[k]) continue;
        const Token x = token(a[k], abuf);
        const Token y = token(b[k], bbuf);
        const std::size_t common = std::min(x.size, y.size);
        const int c = std::memcmp(x.data, y.data, common);
        if (c != 0) return c < 0;
        if (x.size == y.size) continue;  // the same text for two ids: go on
        if (x.size < y.size) return static_cast<unsigned char>(k + 1 < na ? ',' : '}') < static_cast<unsigned char>(y.data[common]);
        return static_cast<unsigned char>(x.data[common]) < static_cast<unsigned char>(k + 1 < nb ? ',' : '}');
    }
    // One is the other's beginning: "}" against ", ".
    return na > nb;
}

}  // namespace

// Sorts [first, last) of engine rows, all of `n` items, by their text,
// keeping the order of equal texts.
namespace {

// Whether text x followed by the byte c sorts before y followed by c.
bool followedBefore(const std::string& x, const std::string& y, char c) {
    const std::size_t common = std::min(x.size(), y.size());
    const int d = std::memcmp(x.data(), y.data(), common);
    if (d != 0) return d < 0;
    if (x.size() == y.size()) return false;
    const auto byte = [](char b) { return static_cast<unsigned char>(b); };
    if (x.size() < y.size()) return byte(c) != byte(y[common]) ? byte(c) < byte(y[common]) : true;
    return byte(x[common]) != byte(c) ? byte(x[common]) < byte(c) : false;
}

}  // namespace

std::array<std::vector<int>, 2> ResultTable::textPlaces() const {
    const std::size_t known = text_.text.size();
    const char follows[2] = {',', '}'};
    std::array<std::vector<int>, 2> place;
    std::vector<std::size_t> byText(known);
    for (int f = 0; f < 2; ++f) {
        const auto before = [&](std::size_t a, std::size_t b) { return followedBefore(text_.text[a], text_.text[b], follows[f]); };
        for (std::size_t j = 0; j < known; ++j) byText[j] = j;
        std::sort(byText.begin(), byText.end(), before);
        place[static_cast<std::size_t>(f)].assign(known, 0);
        std::vector<int>& to = place[static_cast<std::size_t>(f)];
        for (std::size_t j = 1; j < known; ++j) to[byText[j]] = to[byText[j - 1]] + (before(byText[j - 1], byText[j]) ? 1 : 0);
    }
    return place;
}

// Sorts [first, last) of engine rows, all of `n` items, by their text,
// keeping the order of equal texts: by the places of their labels' texts
// where given, else by writing their items' text.
void ResultTable::sortByText(std::vector<int>::iterator first, std::vector<int>::iterator last, std::size_t n,
                             const std::array<std::vector<int>, 2>* places) const {
    const std::size_t count = static_cast<std::size_t>(last - first);
    // The shown items of each row, side by side (or their places).
    std::vector<int> shown(count * n);
    std::vector<int> one;
    for (std::size_t i = 0; i < count; ++i) {
        items(static_cast<std::size_t>(first[static_cast<std::ptrdiff_t>(i)]), one);
        int* to = shown.data() + i * n;
        if (places) {
            for (std::size_t k = 0; k < n; ++k) to[k] = (*places)[k + 1 < n ? 0 : 1][static_cast<std::size_t>(one[k]) - 1];
        } else {
            std::copy(one.begin(), one.end(), to);
        }
    }
    std::vector<std::size_t> index(count);
    for (std::size_t i = 0; i < count; ++i) index[i] = i;
    if (places) {
        std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
            const int* x = shown.data() + a * n;
            const int* y = shown.data() + b * n;
            return std::lexicographical_compare(x, x + n, y, y + n);
        });
    } else {
        const TokenWriter token(text_);
        std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
            return textBefore(token, shown.data() + a * n, n, shown.data() + b * n, n);
        });
    }
    std::vector<int> sorted(count);
    for (std::size_t i = 0; i < count; ++i) sorted[i] = first[static_cast<std::ptrdiff_t>(index[i])];
    std::copy(sorted.begin(), sorted.end(), first);
}

SelectedRows ResultTable::select(const double* count, const double* error, const RowSelection& how) const {
    struct Key {
        double support;
        int size;
        int row;
    };
    const bool gone = !(how.total > 0);
    std::vector<Key> keys;
    if (!gone) {
        for (std::size_t r = 0; r < rows_.rows; ++r) {
            const int size = static_cast<int>(rows_.size(r));
            if (size < how.minSize) continue;
            const double c = count[r] * how.scale;
            double s = c / how.total;
            if (s > 1) s = 1;
            if (!(s >= how.cut)) continue;
            if (how.guaranteed) {
                const double e = (error[r] < 0 ? 0 : error[r]) * how.scale;
                double low = c - e;
                if (low < 0) low = 0;
                low /= how.total;
                if (low > 1) low = 1;
                if (!(low >= how.cut)) continue;
            }
            keys.push_back({s, size, static_cast<int>(r)});
        }
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.support != b.support) return a.support > b.support;
        if (a.size != b.size) return a.size < b.size;
        return a.row < b.row;
    });
    const std::size_t kept =
        how.maxRows >= 0 && how.maxRows < static_cast<double>(keys.size()) ? static_cast<std::size_t>(how.maxRows) : keys.size();
    SelectedRows out;
    out.order.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out.order[i] = keys[i].row;
    // Rows of equal support and size are in the order of their text; only
    // the groups that reach into the rows kept are sorted for it.  Where
    // their items outnumber the labels, the labels' texts are put in order
    // once (their places), and the rows compare by places.
    std::vector<std::pair<std::size_t, std::size_t>> ties;
    std::size_t tiedItems = 0;
    for (std::size_t i = 0; i < kept;) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].support == keys[i].support && keys[j].size == keys[i].size) ++j;
        if (j - i > 1) {
            ties.emplace_back(i, j);
            tiedItems += (j - i) * static_cast<std::size_t>(keys[i].size);
        }
        i = j;
    }
    std::array<std::vector<int>, 2> places;
    const bool byPlaces = text_.labelled && tiedItems >= text_.text.size();
    if (byPlaces) places = textPlaces();
    for (const auto& [i, j] : ties) {
        sortByText(out.order.begin() + static_cast<std::ptrdiff_t>(i), out.order.begin() + static_cast<std::ptrdiff_t>(j),
                   static_cast<std::size_t>(keys[i].size), byPlaces ? &places : nullptr);
    }
    out.order.resize(kept);
    out.size.resize(kept);
    out.count.resize(kept);
    out.error.resize(kept);
    out.support.resize(kept);
    out.supportLow.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::size_t r = static_cast<std::size_t>(out.order[i]);
        const double c = count[r] * how.scale;
        const double e = (error[r] < 0 ? 0 : error[r]) * how.scale;
        double low = c - e;
        if (low < 0) low = 0;
        low /= how.total;
        out.size[i] = static_cast<int>(rows_.size(r));
        out.count[i] = c;
        out.error[i] = e;
        out.support[i] = keys[i].support;
        out.supportLow[i] = low > 1 ? 1 : low;
    }
    return out;
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint32_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

// The table's rows by their shown items, for finding the row of a rule's
// sides: open addressing over the rows' item sequences.
class RowIndex {
public:
    RowIndex(const ResultTable& table, const std::vector<int>& order) {
        start_.assign(order.size() + 1, 0);
        std::vector<int> shown;
        for (std::size_t t = 0; t < order.size(); ++t) {
            table.items(static_cast<std::size_t>(order[t]), shown);
            ids_.insert(ids_.end(), shown.begin(), shown.end());
            start_[t + 1] = ids_.size();
        }
        std::size_t capacity = 16;
        while (capacity < 2 * order.size()) capacity *= 2;
        slots_.assign(capacity, -1);
        for (std::size_t t = 0; t < order.size(); ++t) {
            std::size_t at = hashOf(rowIds(t), rowSize(t), kNone) & (capacity - 1);
            while (slots_[at] >= 0) at = (at + 1) & (capacity - 1);
            slots_[at] = static_cast<int>(t);
        }
    }
    const int* rowIds(std::size_t t) const { return ids_.data() + start_[t]; }
    std::size_t rowSize(std::size_t t) const { return start_[t + 1] - start_[t]; }

    // The row of row t's items without the one at `skip` (kNone: all), or -1.
    int find(const int* ids, std::size_t n, std::size_t skip) const {
        const std::size_t mask = slots_.size() - 1;
        const std::size_t want = skip == kNone ? n : n - 1;
        for (std::size_t at = hashOf(ids, n, skip) & mask; slots_[at] >= 0; at = (at + 1) & mask) {
            const std::size_t t = static_cast<std::size_t>(slots_[at]);
            if (rowSize(t) != want) continue;
            const int* other = rowIds(t);
            bool same = true;
            for (std::size_t k = 0, j = 0; k < n && same; ++k) {
                if (k == skip) continue;
                same = other[j++] == ids[k];
            }
            if (same) return slots_[at];
        }
        return -1;
    }
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

private:
    static std::size_t hashOf(const int* ids, std::size_t n, std::size_t skip) {
        std::uint64_t h = 0x12345;
        for (std::size_t k = 0; k < n; ++k) {
            if (k != skip) h = mix(h, static_cast<std::uint32_t>(ids[k]));
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    std::vector<int> ids_;
    std::vector<std::size_t> start_;
    std::vector<int> slots_;
};

// The place of each of the table's rows among them sorted by text.
std::vector<int> rankByText(const ResultTable& table, const RowIndex& index, std::size_t rows) {
    const TokenWriter token(table.itemText());
    std::vector<int> sorted(rows);
    for (std::size_t t = 0; t < rows; ++t) sorted[t] = static_cast<int>(t);
    std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        const std::size_t x = static_cast<std::size_t>(a), y = static_cast<std::size_t>(b);
        return textBefore(token, index.rowIds(x), index.rowSize(x), index.rowIds(y), index.rowSize(y));
    });
    std::vector<int> rank(rows);
    for (std::size_t k = 0; k < rows; ++k) rank[static_cast<std::size_t>(sorted[k])] = static_cast<int>(k);
    return rank;
}

}  // namespace

RuleRows makeRules(const ResultTable& table, const std::vector<int>& order, const double* support,
                   const RuleSelection& how) {
    const RowIndex index(table, order);
    struct Candidate {
        double lift, confidence, support;
        int whole, position, lhs, rhs;
    };
    std::vector<Candidate> kept;
    for (std::size_t t = 0; t < order.size(); ++t) {
        const std::size_t k = index.rowSize(t);
        if (k < 2) continue;
        const int* ids = index.rowIds(t);
        for (std::size_t p = 0; p < k; ++p) {
            const int lhs = index.find(ids, k, p);
            const int rhs = index.find(ids + p, 1, RowIndex::kNone);
            if (lhs < 0 || rhs < 0) continue;
            const double s = support[t];
            double confidence = s / support[lhs];
            if (confidence > 1) confidence = 1;
            const double lift = confidence / support[rhs];
            // Measures that are not numbers (hostile supports) make no rule,
            // and cannot upset the order.
            if (std::isnan(lift) || std::isnan(s)) continue;
            if (!(confidence >= how.minConfidence)) continue;
            if (how.useLift && !(lift >= how.minLift)) continue;
            kept.push_back({lift, confidence, s, static_cast<int>(t), static_cast<int>(p), lhs, rhs});
        }
    }
    auto numbersBefore = [](const Candidate& a, const Candidate& b) {
        if (a.lift != b.lift) return a.lift > b.lift;
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return a.support > b.support;
    };
    std::stable_sort(kept.begin(), kept.end(), numbersBefore);
    const std::size_t rows =
        how.maxRows >= 0 && how.maxRows < static_cast<double>(kept.size()) ? static_cast<std::size_t>(how.maxRows) : kept.size();
    // Rules of equal measures go by the text of their whole itemset (rules of
    // one itemset stay in the order they were made): each row's place among
    // the rows sorted by text, found once if any rules tie.
    std::vector<int> textRank;
    for (std::size_t i = 0; i < rows;) {
        std::size_t j = i + 1;
        while (j < kept.size() && !numbersBefore(kept[i], kept[j]) && !numbersBefore(kept[j], kept[i])) ++j;
        if (j - i > 1) {
            if (textRank.empty()) textRank = rankByText(table, index, order.size());
            std::stable_sort(kept.begin() + static_cast<std::ptrdiff_t>(i), kept.begin() + static_cast<std::ptrdiff_t>(j),
                             [&](const Candidate& a, const Candidate& b) {
                                 return textRank[static_cast<std::size_t>(a.whole)] < textRank[static_cast<std::size_t>(b.whole)];
                             });
        }
        i = j;
    }
    RuleRows out;
    out.whole.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        out.whole.push_back(kept[i].whole);
        out.position.push_back(kept[i].position);
        out.lhs.push_back(kept[i].lhs);
        out.rhs.push_back(kept[i].rhs);
        out.confidence.push_back(kept[i].confidence);
        out.lift.push_back(kept[i].lift);
    }
    return out;
}
