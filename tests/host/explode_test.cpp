// Explode (method 6): real PKZIP 1.10 and generated streams, and crafted streams.
#include "tests/host/legacy_decoder_harness.h"
#include "zip/unzip/explode.h"

namespace {

using namespace legacy_test;

TEST(Explode, FixtureArchivesDecodeToTheirCrc) {
    CheckFixtureEntries([](std::uint16_t method) { return method == 6; },
                        [](std::uint16_t) { return zip::Explode(); });
}

}  // namespace
