// Unreduce (methods 2 to 5): real PKZIP 0.80 and generated streams, and crafted streams.
#include "tests/host/legacy_decoder_harness.h"
#include "zip/unzip/unreduce.h"

namespace {

using namespace legacy_test;

TEST(Unreduce, FixtureArchivesDecodeToTheirCrc) {
    CheckFixtureEntries([](std::uint16_t method) { return method >= 2 && method <= 5; },
                        [](std::uint16_t method) { return zip::Unreduce(method); });
}

}  // namespace
