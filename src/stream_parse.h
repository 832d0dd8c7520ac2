// Reading transactions from text as it comes: basket lines (one transaction a
// line, its items separated by blanks or by one character) and long rows (a
// header, then one row per item, the rows of a transaction together), turned
// straight into item ids and the offsets where transactions begin.
//
// A parser is given the text in pieces of any size; it parses the complete
// lines and keeps what follows the last line feed for the next piece, so a
// line is never split into two transactions wherever a piece ends.  It stops
// at a given number of transactions, or at the first bad line, and keeps the
// text after it unread (pending()) for the caller to hand back to its source.
//
// Labels become ids through a LabelIndex, which mirrors a miner's dictionary
// (id i is the i-th label, from 1).  Plain C++17, nothing of R.
#ifndef VARDECK_STREAM_PARSE_H
#define VARDECK_STREAM_PARSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Label -> id, 1-based, in the order labels were first seen.  Labels are
// UTF-8 bytes.
class LabelIndex {
public:
    // The id of `label`, a new one (size() afterwards) when it is new.
    // Throws std::length_error past 2147483647 labels.
    int idOf(const char* label, std::size_t size);
    // Adds a label known to be new (rebuilding from a dictionary).
    void append(const char* label, std::size_t size);
    std::size_t size() const { return labels_.size(); }
    const std::string& label(std::size_t id) const { return labels_[id - 1]; }

private:
    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> labels_;
    std::string key_;
};

// Appends Latin-1 bytes to `out` as UTF-8.
void latin1ToUtf8(const char* bytes, std::size_t size, std::string& out);

// Transaction i holds items[offsets[i]] .. items[offsets[i + 1] - 1]; it
// began on stream line lines[i]; for long rows with a time column, its time
// is times[i] (the field of its first row, as text).
struct ParsedBatch {
    std::vector<int> items;
    std::vector<std::int64_t> offsets{0};
    std::vector<double> lines;
    std::vector<std::string> times;
    std::size_t size() const { return offsets.size() - 1; }
    void clear();
};

struct StreamFormat {
    bool longRows = false;     // a header line, then one row per item
    char sep = 0;              // 0: blanks (baskets); long rows need a separator
    bool labels = false;       // items are labels, not integer ids
    bool latin1 = false;       // the text is Latin-1, not UTF-8
    bool header = false;       // baskets: skip the first line
    bool dedup = true;         // sort each transaction and keep an item once
    std::size_t maxLength = 0; // most items a transaction may hold (after dedup); 0: no limit
    // Long rows: the columns, by name (empty: by number, 1-based).
    std::string transactionName, itemName, timeName;
    std::size_t transactionColumn = 0, itemColumn = 0, timeColumn = 0;
};

// Why parsing stopped.
enum class ParseStop { None, Limit, Error };

class StreamParser {
public:
    explicit StreamParser(StreamFormat format);

    // Parses `pending() + data` as far as it can: complete lines, and with
    // `end` (no more text will come) the last one too.  Appends at most
    // `maxTransactions` transactions to `out` (transactions with no items
    // included, as empty ones); their labels go through `index` (for a
    // format of labels).  Returns Limit when it stopped at that number with
    // text left, Error at a bad line (message(), errorLine(); the text after
    // that line is pending), None when it used all it could.
    ParseStop parse(const char* data, std::size_t size, bool end, std::size_t maxTransactions,
                    LabelIndex* index, ParsedBatch& out);

    // Text read but not parsed: an incomplete last line, the rows of a long
    // transaction not known to be complete, the lines after a stop.
    const std::string& pending() const { return pending_; }
    void clearPending() { pending_.clear(); }
    // Text to wait, unparsed, after what is pending.
    void keep(const char* data, std::size_t size) { pending_.append(data, size); }
    // Lines of the stream parsed so far (the header included).
    std::int64_t linesRead() const { return lines_; }
    std::int64_t errorLine() const { return errorLine_; }
    const std::string& message() const { return message_; }
    // Long rows: whether the header has been read, and its fields.
    bool headerRead() const { return headerRead_; }

private:
    bool basketLine(const char* line, std::size_t size, LabelIndex* index, ParsedBatch& out);
    bool headerLine(const char* line, std::size_t size);
    bool item(const char* token, std::size_t size, LabelIndex* index, ParsedBatch& out);
    bool closeTransaction(ParsedBatch& out);
    void closeBeforeBadRow(ParsedBatch& out);
    bool fail(std::string message);
    void splitFields(const char* line, std::size_t size);

    StreamFormat format_;
    std::string pending_;
    std::int64_t lines_ = 0;
    std::int64_t line_ = 0;  // the line being parsed
    std::int64_t errorLine_ = 0;
    std::string message_;
    bool headerRead_ = false;
    std::vector<std::pair<std::size_t, std::size_t>> fields_;  // offsets into the line
    std::string utf8_;
    // Long rows: the transaction under way (its id's text, where it began).
    std::string openId_;
    bool open_ = false;
    // A line longer than kLongestLine stops the parse; the rest of it is
    // skipped as it comes, so that text without line feeds cannot fill memory.
    bool skipping_ = false;
};

constexpr std::size_t kLongestLine = std::size_t{64} << 20;

// Sorts items[from..] ascending and keeps each item once.
void dedupTail(std::vector<int>& items, std::size_t from);

#endif
