// Saving and reading a large engine look for a stop now and then: asked to
// stop, a save ends before its bytes are whole and a read frees everything
// it made.
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "engine_codec.h"
#include "engine_fixtures.h"

namespace {

// Says stop from the `after`-th question on; counts the questions.
struct Asker {
    int after;
    int asked = 0;
    static bool ask(void* self, std::size_t) {
        Asker* a = static_cast<Asker*>(self);
        return ++a->asked >= a->after;
    }
};

}  // namespace

TEST(CodecStop, ALargeSaveOrReadStopsWhenAskedAndLeavesNothing) {
    // 150,000 single items: as many nodes, and transactions in a window.
    Stream singles;
    for (int i = 0; i < 150000; ++i) singles.push_back({i});
    for (const char* name : {"complete", "reference", "exact"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Engine> engine = makeEngine(name, paramsAt(1e-7, 1.0));
        ASSERT_EQ(feedAll(*engine, singles).stop, FeedResult::Stop::None);
        const std::vector<unsigned char> saved = saveEngine(*engine);
        const std::size_t nodesBefore = liveNodeCount();

        Asker saving{2};
        {
            const CodecStop stop(&Asker::ask, &saving);
            std::vector<unsigned char> bytes(engine->savedSize());
            EXPECT_THROW(engine->saveTo(HostData{}, bytes.data()), CodecInterrupted);
        }
        EXPECT_EQ(saving.asked, 2);

        Asker reading{2};
        {
            const CodecStop stop(&Asker::ask, &reading);
            EXPECT_THROW(loadEngine(saved.data(), saved.size()), CodecInterrupted);
        }
        EXPECT_EQ(reading.asked, 2);
        EXPECT_EQ(liveNodeCount(), nodesBefore);

        // Asked and told to go on, both end whole; with no stop set, none is asked.
        Asker never{1 << 30};
        {
            const CodecStop stop(&Asker::ask, &never);
            EXPECT_EQ(saveEngine(*engine), saved);
            const LoadedEngine loaded = loadEngine(saved.data(), saved.size());
            EXPECT_EQ(saveEngine(*loaded.engine), saved);
        }
        EXPECT_GT(never.asked, 2);
        const int asked = never.asked;
        EXPECT_EQ(saveEngine(*engine), saved);
        EXPECT_EQ(never.asked, asked);
    }
}
