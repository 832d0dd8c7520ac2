// libFuzzer target for reading saved engines.  An input whose first byte is
// even is read as it is; otherwise the rest of it is sealed first (its body
// length and checksum made right), so that mutations reach the checks of the
// body and the tree rather than stopping at the checksum.  A read either
// fails with FormatError or NodeBudgetExceeded, or gives an engine that saves
// to the bytes it was read from and that can be fed and read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine.h"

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
    engine.frequent(0.0001);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<unsigned char> bytes =
        data[0] % 2 == 0 ? std::vector<unsigned char>(data + 1, data + size) : sealed(data + 1, size - 1);
    try {
        LoadedEngine loaded = loadEngine(bytes.data(), bytes.size());
        const HostData host{loaded.host.data(), loaded.host.size()};
        // What was read saves back to the same bytes.
        const std::vector<unsigned char> again = saveEngine(*loaded.engine, host);
        if (again != bytes) std::abort();
        exercise(*loaded.engine);
    } catch (const FormatError&) {
    } catch (const NodeBudgetExceeded&) {
    }
    return 0;
}
