// Writes the exactness fixtures: one line per checkpoint of every stream of
// exactness_streams.h.  generate_fixtures.sh builds it against the first,
// straightforward implementation of the tree.
//   generate_fixtures DATA_DIR [STREAM...] > fixtures.txt
// With stream names, only those streams are run.
#include <algorithm>
#include <iostream>

#include "exactness_streams.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: generate_fixtures DATA_DIR [STREAM...]\n";
        return 2;
    }
    const std::string data = argv[1];
    const std::vector<std::string> only(argv + 2, argv + argc);
    auto wanted = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    for (const auto& rc : exactness::randomCases()) {
        if (!wanted(rc.name)) continue;
        for (const auto& c : exactness::runRandom(rc)) std::cout << format(c) << '\n';
        std::cerr << rc.name << " done\n";
    }
    for (const auto& fc : exactness::fileCases()) {
        if (!wanted(fc.name)) continue;
        const auto stream = exactness::readFimi(data + "/" + fc.file, fc.transactions);
        if (static_cast<long>(stream.size()) != fc.transactions) {
            std::cerr << "cannot read " << fc.transactions << " transactions of " << data << "/"
                      << fc.file << "\n";
            return 1;
        }
        for (const auto& c : exactness::runFile(fc, stream)) std::cout << format(c) << '\n';
        std::cerr << fc.name << " done\n";
    }
    return 0;
}
