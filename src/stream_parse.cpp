/*
 * Cuts buffered text into lines and turns each into item ids appended to a batch, for basket lines
 * and for long rows. parse() joins new text to pending_, then sends a line either to basketLine()
 * or through splitFields() and the grouping by transaction id; both reach item() for the ids and
 * closeTransaction() to seal a transaction by pushing its end offset. Items past offsets.back()
 * are therefore provisional, and several paths cut them off again. Failures go through fail(),
 * which records message and line and returns false. What parse() may forget is tracked by kept and
 * keptLines, which move only when nothing before them will be needed again.
 */
#include "stream_parse.h"

#include "engine_host.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

int LabelIndex::idOf(const char* label, std::size_t size) {
    // key_ is a reused member, so looking up a label already known need not build a new string
    // each time.
    key_.assign(label, size);
    const auto found = ids_.find(key_);
    if (found != ids_.end()) return found->second;
    append(label, size);
    // append() has just pushed the label, so the new size is its 1-based id.
    return static_cast<int>(labels_.size());
}

// The label must not be in the index yet: emplace() leaves an existing entry alone, so a duplicate
// would take up an id in labels_ while lookups went on returning the older one.
void LabelIndex::append(const char* label, std::size_t size) {
    // Checked before either container changes, so a throw leaves both as they were and the size
    // always fits the int stored as id.
    if (labels_.size() >= static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("the label dictionary would exceed 2147483647 labels");
    }
    labels_.emplace_back(label, size);
    ids_.emplace(labels_.back(), static_cast<int>(labels_.size()));
}

void latin1ToUtf8(const char* bytes, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

void ParsedBatch::clear() {
    items.clear();
    // The leading 0 has to stay: size() is offsets.size() - 1, and closeTransaction() reads
    // offsets.back() as the start of the next transaction.
    offsets.assign(1, 0);
    lines.clear();
    times.clear();
}

// Expects from <= items.size(), since the subtraction is unsigned. Items before from belong to
// finished transactions and are not touched.
void dedupTail(std::vector<int>& items, std::size_t from) {
    if (items.size() - from < 2) return;
    const auto begin = items.begin() + static_cast<std::ptrdiff_t>(from);
    // A tail already strictly ascending is left as it is, which saves the sort. Otherwise 5 2 5
    // becomes 2 5.
    if (!std::is_sorted(begin, items.end()) || std::adjacent_find(begin, items.end()) != items.end()) {
        std::sort(begin, items.end());
        items.erase(std::unique(begin, items.end()), items.end());
    }
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

void trim(const char*& s, std::size_t& n) {
    while (n && isBlank(*s)) ++s, --n;
    while (n && isBlank(s[n - 1])) --n;
}

// A token as a message may show it: printable ASCII as it is, other bytes
// as \xNN, and at most 40 of them.
std::string shown(const char* s, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n && i < 40; ++i) {
        // Made unsigned first, so that bytes from 0x80 up compare and index digits as 128 to 255
        // and not as negative numbers.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    if (n > 40) out += "...";
    return out;
}

// A whole number of at most 10 digits with an optional sign, within the
// ids R can hold (NA's value excluded).
bool integerId(const char* s, std::size_t n, int& value) {
    std::size_t i = (n && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // Refuses an empty token and a lone sign. Ten digits at most keep v below 10^10, so the sum
    // cannot overflow a long long; leading zeros count, so an eleven-digit 00000000001 is refused.
    if (i == n || n - i > 10) return false;
    long long v = 0;
    for (std::size_t k = i; k < n; ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
        v = v * 10 + (s[k] - '0');
    }
    // Tested before the sign is applied, so the range is symmetric: -2147483647 passes and
    // -2147483648, which is NA in R, does not. value is written only on success.
    if (v > INT_MAX) return false;
    value = static_cast<int>(s[0] == '-' ? -v : v);
    return true;
}

}  // namespace

StreamParser::StreamParser(StreamFormat format) : format_(std::move(format)) {}

// Returns false so that a caller can fail and return in one statement. line_ must already be the
// line at fault.
bool StreamParser::fail(std::string message) {
    message_ = std::move(message);
    errorLine_ = line_;
    return false;
}

// Appends exactly one id on success and nothing on failure. index is used only for a format of
// labels, so it may be null for integer ids.
bool StreamParser::item(const char* token, std::size_t size, LabelIndex* index, ParsedBatch& out) {
    if (!format_.labels) {
        int id;
        if (!integerId(token, size, id)) {
            std::string hint = "; read labels with type = \"character\"";
            const char* sep = static_cast<const char*>(nullptr);
            // The first of the three that occurs in the token wins, in this order: for 1;2,3 the
            // hint names the comma.
            for (const char c : {',', ';', '|'}) {
                if (!sep && std::memchr(token, c, size)) sep = c == ',' ? "," : c == ';' ? ";" : "|";
            }
            if (sep && format_.sep == 0) {
                hint = std::string("; the items look separated by \"") + sep + "\": give sep = \"" + sep + "\"";
            } else if (line_ == 1 && !format_.header && !format_.longRows) {
                hint = "; it looks like a header line: skip it with header = TRUE";
            }
            return fail("holds the item \"" + shown(token, size) + "\", which is not an integer id" + hint);
        }
        out.items.push_back(id);
        return true;
    }
    if (format_.latin1) {
        // utf8_ is scratch space, and latin1ToUtf8() appends, so the previous label has to be
        // cleared out.
        utf8_.clear();
        latin1ToUtf8(token, size, utf8_);
        out.items.push_back(index->idOf(utf8_.data(), utf8_.size()));
    } else {
        out.items.push_back(index->idOf(token, size));
    }
    return true;
}

// A bad row ends the transaction under way, which keeps the rows before
// it; the bad row's message and line stay the ones reported, whatever the
// closing says.
void StreamParser::closeBeforeBadRow(ParsedBatch& out) {
    if (!open_) return;
    const std::string why = message_;
    const std::int64_t at = errorLine_;
    open_ = false;
    if (closeTransaction(out)) {
        message_ = why;
        errorLine_ = at;
    }
}

// Ends the transaction that runs from offsets.back(): dedup, the length check.
bool StreamParser::closeTransaction(ParsedBatch& out) {
    const auto from = static_cast<std::size_t>(out.offsets.back());
    // Runs before the length is taken, so repeats do not count: with dedup and a limit of 3, the
    // items 1 1 2 3 are accepted.
    if (format_.dedup) dedupTail(out.items, from);
    const std::size_t n = out.items.size() - from;
    if (format_.maxLength && n > format_.maxLength) {
        // The items go and no offset is pushed, so the next transaction starts at the same place
        // as if this one had never been read.
        out.items.resize(from);
        return fail("holds " + std::to_string(n) + " items, more than the longest this miner accepts (max_length = " +
                    std::to_string(format_.maxLength) +
                    "). Make the miner with a larger `max_length` to mine it, or split such transactions");
    }
    // This push is what makes the transaction count in size(). With no items it repeats the last
    // offset, which is an empty transaction.
    out.offsets.push_back(static_cast<std::int64_t>(out.items.size()));
    return true;
}

bool StreamParser::basketLine(const char* line, std::size_t size, LabelIndex* index, ParsedBatch& out) {
    const char* end = line + size;
    const char* s = line;
    while (s < end) {
        const char* token;
        std::size_t n;
        if (format_.sep == 0) {
            while (s < end && isBlank(*s)) ++s;
            token = s;
            while (s < end && !isBlank(*s)) ++s;
            n = static_cast<std::size_t>(s - token);
        } else {
            token = s;
            while (s < end && *s != format_.sep) ++s;
            n = static_cast<std::size_t>(s - token);
            // Steps over the separator only, so a,,b yields an empty token between the two; empty
            // tokens are dropped below. Blanks inside a token survive: "red wine, beer" is two
            // items.
            if (s < end) ++s;
            trim(token, n);
        }
        if (n && !item(token, n, index, out)) {
            // Drops the items this line had already added. Labels it put in the index stay there
            // and keep their ids.
            out.items.resize(static_cast<std::size_t>(out.offsets.back()));
            return false;
        }
    }
    if (!closeTransaction(out)) return false;
    // Pushed only after the transaction is sealed, so a refused line leaves no entry here.
    out.lines.push_back(static_cast<double>(line_));
    return true;
}

// The fields of a long row: split at the separator, blanks and one pair of
// double quotes around each taken off.
void StreamParser::splitFields(const char* line, std::size_t size) {
    fields_.clear();
    std::size_t start = 0;
    // Runs one past the last character so that the end of the line closes the last field. An empty
    // line thus gives one empty field, and "a,b," gives three.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || line[i] == format_.sep) {
            const char* f = line + start;
            std::size_t n = i - start;
            trim(f, n);
            // Blanks were trimmed outside the quotes only; those inside are part of the field.
            if (n >= 2 && f[0] == '"' && f[n - 1] == '"') ++f, n -= 2;
            fields_.emplace_back(static_cast<std::size_t>(f - line), n);
            start = i + 1;
        }
    }
}

bool StreamParser::headerLine(const char* line, std::size_t size) {
    splitFields(line, size);
    // A name takes precedence over a number: it must match a field byte for byte, the first match
    // wins, and its 1-based position is written into format_. Without a name the given number is
    // only checked against the header's width.
    auto resolve = [&](const std::string& name, std::size_t& column, const char* role) {
        if (name.empty()) {
            if (column > fields_.size()) {
                return fail("the header has " + std::to_string(fields_.size()) + " columns, no column " +
                            std::to_string(column) + " for the " + role);
            }
            return true;
        }
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            if (fields_[k].second == name.size() && std::memcmp(line + fields_[k].first, name.data(), name.size()) == 0) {
                column = k + 1;
                return true;
            }
        }
        return fail("the header \"" + shown(line, size) + "\" names no " + role + " column \"" + name + "\"");
    };
    if (!resolve(format_.transactionName, format_.transactionColumn, "transaction")) return false;
    if (!resolve(format_.itemName, format_.itemColumn, "item")) return false;
    // The time column is optional: with neither a name nor a number it stays 0, and no times are
    // collected.
    if ((!format_.timeName.empty() || format_.timeColumn) && !resolve(format_.timeName, format_.timeColumn, "time")) {
        return false;
    }
    // Set only when the columns are resolved; after a failure the next line is tried as the
    // header.
    headerRead_ = true;
    return true;
}

ParseStop StreamParser::parse(const char* data, std::size_t size, bool end, std::size_t maxTransactions,
                              LabelIndex* index, ParsedBatch& out) {
    // The overlong line was counted when it was refused, so skipping the rest of it leaves lines_
    // alone and later lines keep their right numbers.
    if (skipping_) {
        const void* nl = std::memchr(data, '\n', size);
        if (!nl) return ParseStop::None;
        skipping_ = false;
        const auto skipped = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
        data += skipped;
        size -= skipped;
    }
    pending_.append(data, size);
    // buf and the pointers derived from it stay valid only while pending_ is unchanged, so it is
    // trimmed just before returning, after messages have quoted the line.
    const char* buf = pending_.data();
    const std::size_t total = pending_.size();
    std::size_t pos = 0;        // start of the next line
    std::size_t kept = 0;       // text before it is done with
    std::int64_t keptLines = lines_;
    ParseStop stop = ParseStop::None;
    // Long rows: the open transaction's first row and its line.
    std::size_t openPos = 0;
    std::int64_t openLines = 0;
    std::size_t openItems = 0;
    const std::size_t have = out.size();
    // maxTransactions counts what this call adds; transactions already in out do not use it up.
    auto room = [&] { return out.size() - have < maxTransactions; };

    // With end, one more pass is needed after the last row, because no row with another id will
    // come to close the open transaction.
    while (pos < total || (end && open_)) {
        if (pos >= total) {  // the end of the stream ends the open transaction
            if (!closeTransaction(out)) {
                stop = ParseStop::Error;
            }
            open_ = false;
            kept = pos;
            keptLines = lines_;
            break;
        }
        const void* nl = std::memchr(buf + pos, '\n', total - pos);
        if (!nl && !end && total - pos > kLongestLine && !open_) {
            line_ = lines_ + 1;
            fail("is longer than " + std::to_string(kLongestLine >> 20) +
                 " MB without a line feed: it is no line of baskets, and the rest of it is skipped");
            lines_ = line_;
            pending_.clear();
            skipping_ = true;
            return ParseStop::Error;
        }
        if (!nl && !end) break;
        const std::size_t lineEnd = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buf) : total;
        const std::size_t next = nl ? lineEnd + 1 : total;
        const char* line = buf + pos;
        std::size_t n = lineEnd - pos;
        // Takes off the carriage return of a CRLF ending, so it does not become part of the last
        // field.
        if (n && line[n - 1] == '\r') --n;
        line_ = lines_ + 1;

        if (std::memchr(line, 0, n)) {
            fail("holds a nul byte: it is not text (a binary file, or text in UTF-16?)");
        } else if (format_.labels && !format_.latin1 && !validUtf8(line, n)) {
            fail("is not valid UTF-8 (it reads as Latin-1): give its encoding, e.g. encoding = \"latin1\"");
        } else {
            // An empty message_ is the sign below that the line passed, so one left by an earlier
            // error must go.
            message_.clear();
        }
        if (!message_.empty()) {
            closeBeforeBadRow(out);
            lines_ = line_;
            pending_.erase(0, next);
            return ParseStop::Error;
        }

        if (!format_.longRows) {
            // lines_ counts over the whole stream and not per call, so only its very first line is
            // skipped, however the text is cut into pieces.
            if (format_.header && lines_ == 0) {
                lines_ = line_;
                pos = kept = next;
                keptLines = lines_;
                continue;
            }
            if (!basketLine(line, n, index, out)) {
                lines_ = line_;
                pending_.erase(0, next);
                return ParseStop::Error;
            }
            lines_ = line_;
            pos = kept = next;
            keptLines = lines_;
            if (!room()) {
                stop = ParseStop::Limit;
                break;
            }
            continue;
        }

        // Long rows.
        if (!headerRead_) {
            if (!headerLine(line, n)) {
                lines_ = line_;
                pending_.erase(0, next);
                return ParseStop::Error;
            }
            lines_ = line_;
            pos = kept = next;
            keptLines = lines_;
            continue;
        }
        splitFields(line, n);
        if (n == 0 || (fields_.size() == 1 && fields_[0].second == 0)) {  // a blank line
            lines_ = line_;
            // Within an open transaction pos moves on but kept does not: the rows before the blank
            // line may have to be parsed again.
            pos = next;
            if (!open_) {
                kept = pos;
                keptLines = lines_;
            }
            continue;
        }
        const std::size_t need = std::max({format_.transactionColumn, format_.itemColumn, format_.timeColumn});
        std::string bad;
        if (fields_.size() < need) {
            bad = "has " + std::to_string(fields_.size()) + " fields, too few for the columns of the header";
        } else if (fields_[format_.transactionColumn - 1].second == 0) {
            bad = "has an empty transaction id";
        }
        // The index is clamped because a short row still reaches this line; its bad is set by
        // then, so the id read here is not used.
        const char* id = line + fields_[std::min(format_.transactionColumn, fields_.size()) - 1].first;
        const std::size_t idSize = fields_[std::min(format_.transactionColumn, fields_.size()) - 1].second;
        // Only neighbouring rows are grouped, by the exact bytes of the id: the ids 7 7 8 7 make
        // three transactions.
        if (bad.empty() && !(open_ && openId_.size() == idSize && std::memcmp(openId_.data(), id, idSize) == 0)) {
            // A new transaction: the one under way is complete.
            if (open_) {
                open_ = false;
                if (!closeTransaction(out)) {
                    // The error is that transaction's; the stream goes on at this row.
                    errorLine_ = openLines + 1;
                    lines_ = line_ - 1;
                    pending_.erase(0, pos);
                    return ParseStop::Error;
                }
                kept = pos;
                keptLines = lines_;
                // Stops before the current row is used: it stays pending and opens the next
                // transaction in a later call.
                if (!room()) {
                    stop = ParseStop::Limit;
                    break;
                }
            }
            open_ = true;
            openId_.assign(id, idSize);
            // The state to return to if the end of this transaction is not in the text at hand.
            // Locals are enough, since no transaction stays open from one call to the next.
            openPos = pos;
            openLines = lines_;
            openItems = out.items.size();
            // Pushed at the first row, so while a transaction is open lines, and times if used,
            // are one entry ahead of size(). Dropping the transaction must pop them.
            out.lines.push_back(static_cast<double>(line_));
            if (format_.timeColumn) {
                const auto& f = fields_[format_.timeColumn - 1];
                out.times.emplace_back(line + f.first, f.second);
            }
        }
        if (bad.empty()) {
            const auto& f = fields_[format_.itemColumn - 1];
            // An empty item field adds nothing but is no error, so a transaction may end up with
            // no items.
            if (f.second && !item(line + f.first, f.second, index, out)) bad = message_;
        }
        if (!bad.empty()) {
            fail(bad);
            if (open_ && openPos == pos) {
                // The bad row began a transaction: nothing of it is kept.
                open_ = false;
                // No items need removing: a row adds at most one, and this one added none.
                out.lines.pop_back();
                if (format_.timeColumn) out.times.pop_back();
            } else {
                closeBeforeBadRow(out);
            }
            lines_ = line_;
            pending_.erase(0, next);
            return ParseStop::Error;
        }
        lines_ = line_;
        pos = next;
    }
    if (open_ && !end) {
        // Its rows may go on in the text to come: parse them again then.
        out.items.resize(openItems);
        out.lines.pop_back();
        if (format_.timeColumn) out.times.pop_back();
        kept = openPos;
        keptLines = openLines;
        open_ = false;
    }
    // The count must match the text erased below; otherwise rows parsed again would be counted
    // twice.
    lines_ = keptLines;
    pending_.erase(0, kept);
    return stop;
}
