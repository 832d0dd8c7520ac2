// Saving and restoring an engine: the frame that every saved engine shares.
// Each engine's body is written and read by its own file (its writeBody and
// its registered loader); the pieces the bodies share are in engine_codec.h.
//
// A saved file may be hostile: crafted by hand, with a checksum made right.
// The checksum only tells damage from intent; the reader checks every field
// and every invariant the engines rely on, and no byte of a file reaches
// any other reader (the host's part is read by engine_host.cpp, as checked
// fields, never handed over as bytes).
//
// The format (every number little-endian, doubles as their IEEE-754 bits):
//
//   header   8 bytes  "VARDECK\n"
//            u32      format version (kFormatVersion)
//            u8       kind: the engine's EngineKind (1 complete counting,
//                     2 reference tree, 3 exact)
//            u8 x 3   zero
//            u64      length of the body, in bytes
//   body     see below
//   trailer  u32      CRC-32 (IEEE 802.3) of the header and the body
//
// Every body starts with the parameters (each engine saves them all, those
// it does not take at EngineParams' defaults):
//            f64 x 5  minsup, insSup, pruningSup, decay, upperSup
//            u64 x 2  nodeBudget, maxLength
// The complete-counting engine goes on with
//            f64      tolerance;  u64 byteBudget (of its window; from version 3)
//            u8       clock (0 unset, 1 transactions, 2 time)
//            i32      tid;  f64 total;  u64 work since the last sweep
//            i32      timesBase;  u64 n;  f64 x n  times (n = 0 unless clock 2)
//            u64      nodes, the root included
//            nodes level by level (the root, its children, their children,
//            ...), each node's children in its list order:
//              i32 item, i32 lastTid, f64 count, f64 err, f64 extensionBound,
//              u32 number of children
//            the window of recent transactions (window_codec.h; from version 3)
// the exact engine as engine_exact_codec.cpp says, and the reference engine with
//            f64 x 4  the tree's minsup, insSup, pruningSup, decayRate
//            i32      the tree's currentTid
//            i64      tid;  f64 total
//            u64      nodes, the root included
//            nodes in level order as above, without extensionBound.
// Every body is followed by the host's section (the R package keeps there
// a miner's labels and settings), in the format of engine_host.h:
//            u64 n;  the host section, n bytes
//
// Version 3 (this one) adds the complete engine's window; a version 2 file
// is read with an empty window (see engine_complete.cpp).  Version 2 added
// the host section.  Version 1 held the host's
// data as opaque bytes (the R package's own serialization, which is not safe
// to read from a hostile file): a version 1 file is read only when that data
// is empty (as R's serialization of a miner writes it, within an .rds file);
// one with host data is refused with a message that says how to convert it.
//
// A reader refuses, with a FormatError that says why, anything that is not
// a whole, intact body of a version it knows, and anything the engines do
// not expect: a tree that is not one (an item out of order on its path, a
// sibling twice), a count that is not finite or, in the complete-counting
// engine, negative, below its error or, decayed to the engine's clock, above
// its total; a node ahead of the engine's clock; a total above the number
// of transactions, or none after them; a clock unset after transactions;
// a reference tree whose parameters or clock differ from its engine's, or
// whose counts are negative, far above the total or below their errors; an
// item of INT_MIN (R's NA); a window that disagrees with itself or with its
// engine (window_codec.h), and a complete tree whose items disagree with its
// window.
#include "engine_codec.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace {

constexpr char kMagic[8] = {'V', 'A', 'R', 'D', 'E', 'C', 'K', '\n'};
constexpr std::uint32_t kFormatVersion = kCurrentFormatVersion;
// The last version whose host data was opaque bytes.
constexpr std::uint32_t kOpaqueHostVersion = 1;
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 8;

// CRC-32 sixteen bytes at a time ("slicing by 16"): table[k][b] is the CRC
// of byte b followed by k zero bytes.
constexpr std::size_t kCrcSlice = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, kCrcSlice>;

CrcTables makeCrcTables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::size_t k = 1; k < kCrcSlice; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
    return t;
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    static const CrcTables t = makeCrcTables();
    std::uint32_t c = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + kCrcSlice <= size; i += kCrcSlice) {
        if ((i & 0xFFFFF) == 0) CodecStop::count(std::size_t{1} << 15);  // every MiB
        const unsigned char* d = data + i;
        const std::uint32_t lo = c ^ (std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 |
                                      std::uint32_t{d[3]} << 24);
        c = t[15][lo & 0xFFu] ^ t[14][(lo >> 8) & 0xFFu] ^ t[13][(lo >> 16) & 0xFFu] ^ t[12][lo >> 24] ^
            t[11][d[4]] ^ t[10][d[5]] ^ t[9][d[6]] ^ t[8][d[7]] ^ t[7][d[8]] ^ t[6][d[9]] ^ t[5][d[10]] ^
            t[4][d[11]] ^ t[3][d[12]] ^ t[2][d[13]] ^ t[1][d[14]] ^ t[0][d[15]];
    }
    for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}


void beginFile(EngineWriter& w, EngineKind kind, std::size_t fileBytes) {
    w.raw(kMagic, sizeof kMagic);
    w.u32(kFormatVersion);
    w.u8(static_cast<std::uint8_t>(kind));
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u64(fileBytes - kHeaderBytes - 4);
}

// The host's section, then the checksum of everything before it.
void endFile(EngineWriter& w, const HostSection& host, std::size_t hostBytes, std::size_t fileBytes) {
    w.u64(hostBytes);
    try {
        writeHostSection(host, w.at());
    } catch (const HostSectionError& e) {
        throw std::invalid_argument(std::string("the miner's labels and settings cannot be saved: ") + e.what());
    }
    w.skip(hostBytes);
    w.u32(crc32(w.begin(), w.written()));
    if (w.written() != fileBytes) throw std::logic_error("a saved engine is not of its computed size");
}

}  // namespace

std::size_t Engine::savedSize(const HostSection& host) const {
    return kHeaderBytes + bodySize() + 8 + hostSectionSize(host) + 4;
}

void Engine::saveTo(const HostSection& host, unsigned char* out) const {
    const std::size_t hostBytes = hostSectionSize(host);
    const std::size_t fileBytes = kHeaderBytes + bodySize() + 8 + hostBytes + 4;
    EngineWriter w(out);
    beginFile(w, kind(), fileBytes);
    writeBody(w);
    if (w.written() != kHeaderBytes + bodySize()) throw std::logic_error("a saved body is not of its computed size");
    endFile(w, host, hostBytes, fileBytes);
}


std::vector<unsigned char> saveEngine(const Engine& engine, const HostSection& host) {
    std::vector<unsigned char> bytes(engine.savedSize(host));
    engine.saveTo(host, bytes.data());
    return bytes;
}

LoadedEngine loadEngine(const unsigned char* bytes, std::size_t size) {
    if (size < kHeaderBytes + 4 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        throw FormatError(size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0
                              ? "this is not a saved vardeck miner"
                              : "the saved miner is cut short");
    }
    EngineReader header(bytes + sizeof kMagic, kHeaderBytes - sizeof kMagic);
    const std::uint32_t version = header.u32();
    if (version > kFormatVersion || version == 0) {
        throw FormatError("the miner was saved in format version " + std::to_string(version) +
                          ", and this version of vardeck reads up to version " +
                          std::to_string(kFormatVersion) + ": update vardeck to read it");
    }
    const std::uint8_t kind = header.u8();
    if (header.u8() != 0 || header.u8() != 0 || header.u8() != 0) corrupt("its header is damaged");
    const std::uint64_t bodyBytes = header.u64();
    if (bodyBytes > size - kHeaderBytes - 4) throw FormatError("the saved miner is cut short");
    if (bodyBytes < size - kHeaderBytes - 4) corrupt("bytes after its end");
    EngineReader trailer(bytes + kHeaderBytes + bodyBytes, 4);
    if (trailer.u32() != crc32(bytes, kHeaderBytes + static_cast<std::size_t>(bodyBytes))) {
        corrupt("its checksum does not match (the file was changed or damaged)");
    }
    EngineReader body(bytes + kHeaderBytes, static_cast<std::size_t>(bodyBytes));
    body.version = version;
    const EngineType* type = findEngineType(static_cast<EngineKind>(kind));
    if (!type) corrupt("an unknown engine");
    LoadedEngine loaded;
    loaded.kind = type->kind;
    loaded.engine = type->load(body);
    loaded.items = body.items;
    const std::uint64_t hostBytes = body.u64();
    if (hostBytes != body.left()) corrupt("its host data does not fill the rest of it");
    if (version == kOpaqueHostVersion) {
        if (hostBytes != 0) {
            throw FormatError(
                "it was saved by an earlier vardeck in format version 1, whose labels and settings "
                "this version does not read (they could not be checked); to convert it, read it "
                "with that version and saveRDS() it, then readRDS() it and save_miner() it with "
                "this one");
        }
        return loaded;
    }
    try {
        loaded.host = readHostSection(bytes + kHeaderBytes + bodyBytes - hostBytes, static_cast<std::size_t>(hostBytes));
    } catch (const HostSectionError& e) {
        corrupt(e.what());
    }
    return loaded;
}
