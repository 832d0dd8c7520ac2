// libFuzzer target for reading saved engines.  The first byte of an input
// says how the rest is read: 0 (mod 3) as it is; 1, sealed first (its body
// length and checksum made right), so that mutations reach the checks of the
// body, the tree and the host section rather than stopping at the checksum;
// 2, as a host section alone.  A read either fails with FormatError or
// NodeBudgetExceeded (HostSectionError for a section alone), or gives an
// engine whose invariants hold, that saves to the bytes it was read from
// (a file of an older format version to one that reads back the same), and that
// can be fed and read (a read may be refused by the engine's output limits);
// a section alone writes back to its bytes.  Once fed and read, it saves to
// bytes that read back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine.h"
#include "engine_codec.h"
#include "engine_host.h"

namespace {

std::uint32_t crc32(const std::vector<unsigned char>& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

constexpr std::size_t kHeaderBytes = 24;

std::vector<unsigned char> sealed(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    if (bytes.size() < kHeaderBytes) return bytes;
    const std::uint64_t body = bytes.size() - kHeaderBytes;
    for (int k = 0; k < 8; ++k) bytes[16 + static_cast<std::size_t>(k)] = static_cast<unsigned char>(body >> (8 * k));
    const std::uint32_t crc = crc32(bytes);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(crc >> (8 * k)));
    return bytes;
}

// A restored engine takes transactions and reports.
void exercise(Engine& engine) {
    const int items[] = {1, 2, 3, 5, 8};
    const std::int64_t offsets[] = {0, 3, 5};
    const double times[] = {1e300, 1e300};
    const EngineStats s = engine.stats();
    engine.feed({items, offsets, 2, s.clock == Clock::Time ? times : nullptr});
    // A read may be refused by an output limit (the exact engine's
    // max_itemsets, saved with it), with a length_error that says so.
    try {
        engine.frequent(0.0001);
        FrequentQuery query;
        query.rows.maxRows = 2;
        query.rows.minSize = 2;
        engine.frequent(query);
    } catch (const std::length_error&) {
    }
}

// What the reader promises of every engine it gives: the invariants the
// engines rely on.
void checkInvariants(const Engine& engine) {
    const EngineStats s = engine.stats();
    const bool fed = s.transactions > 0;
    if (s.transactions < 0 || s.transactions > 2147483647) std::abort();
    if (!std::isfinite(s.total) || s.total < 0) std::abort();
    if (fed != (s.total > 0)) std::abort();
    if (fed && (s.total < 1 - 1e-9 || s.total > static_cast<double>(s.transactions) * (1 + 1e-9))) std::abort();
    if (fed && s.clock == Clock::Unset) std::abort();
    if (!fed && s.nodes != 0) std::abort();
    if (s.nodes > s.nodeBudget || s.maxLength == 0) std::abort();
}

void readSection(const std::uint8_t* data, std::size_t size) {
    try {
        const HostSection host = readHostSection(data, size);
        std::vector<unsigned char> again(hostSectionSize(host));
        writeHostSection(host, again.data());
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    } catch (const HostSectionError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 3 == 2) {
        readSection(data + 1, size - 1);
        return 0;
    }
    const std::vector<unsigned char> bytes =
        data[0] % 3 == 0 ? std::vector<unsigned char>(data + 1, data + size) : sealed(data + 1, size - 1);
    try {
        LoadedEngine loaded = loadEngine(bytes.data(), bytes.size());
        checkInvariants(*loaded.engine);
        // What was read saves back to the same bytes (a file of an older
        // version, to a current one that reads back the same).
        const std::vector<unsigned char> again = saveEngine(*loaded.engine, loaded.host);
        const bool current = bytes[8] == kCurrentFormatVersion && bytes[9] == 0 && bytes[10] == 0 && bytes[11] == 0;
        if (current && again != bytes) std::abort();
        if (!current) {
            LoadedEngine twice = loadEngine(again.data(), again.size());
            if (saveEngine(*twice.engine, twice.host) != again) std::abort();
        }
        exercise(*loaded.engine);
        checkInvariants(*loaded.engine);
        // What it then holds saves and reads back too: a state the reader
        // let in leads to none it refuses.
        const std::vector<unsigned char> after = saveEngine(*loaded.engine, loaded.host);
        try {
            LoadedEngine back = loadEngine(after.data(), after.size());
            if (saveEngine(*back.engine, back.host) != after) std::abort();
        } catch (const std::exception&) {
            std::abort();
        }
    } catch (const FormatError&) {
    } catch (const NodeBudgetExceeded&) {
    }
    return 0;
}
