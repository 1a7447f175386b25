// Guards what the tiled build computes while the engine's stages are
// reorganised and sped up: the match graph, the poses and the preview's
// pixels of each shared photo set, on the cylinder and then on the sphere,
// hash to values recorded before that work, with the default pool and with
// one thread alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "FingerprintHash.h"
#include "FreeThreading.h"
#include "TestData.h"
#include "ThreadPool.h"
#include "TiledPanorama.h"

namespace {

using FingerprintHash::Fnv;

// Holds one build's three hashes; the defaulted equality lets the one-thread run compare whole
// result vectors at once.
struct Fingerprint {
    std::uint64_t graph = 0;
    std::uint64_t poses = 0;
    std::uint64_t pixels = 0;
    bool operator==(const Fingerprint&) const = default;
};

// Feeds the seven angle and lens values in a fixed order, then the own-lens flag, so reordering
// these calls changes every recorded poses hash.
void AddPose(Fnv& hash, const TiledImagePose& p) {
    for (double v : {p.focal, p.pitch, p.yaw, p.roll, p.a, p.b, p.c})
        hash.AddValue(v);
    hash.AddValue(p.hasOwnLens);
}

// One engine builds the set on each surface in turn: the second build reuses
// the first one's keypoints, graph and poses.
std::vector<Fingerprint> BuildAndHash(const std::string& set) {
    FingerprintHash::PhotoSet loaded(set);
    const std::vector<PanoramaLib::IPanoElement*>& photos = loaded.photos;

    CFreeThreading threads;
    // The engine is released by hand at the end; the checks inside the loop are EXPECTs, not
    // ASSERTs, so a failed build still reaches Release.
    auto* engine = new Tiled_Panorama::CPanorama();
    engine->Init(&threads, nullptr, nullptr);
    std::vector<Fingerprint> out;
    // Index 0 of the result is always the cylinder and index 1 the sphere, which is how the test
    // compares them with the recorded pairs.
    for (SurfaceKind kind : {SurfaceCylinder, SurfaceSphere}) {
        HVPanoramaOptions options;
        // Reads the current options first so that only the surface changes between the two builds.
        engine->GetOptions(&options);
        options.surfaceKind = kind;
        engine->SetOptions(&options);
        EXPECT_TRUE(engine->Build(photos, nullptr, 0, 0, 0)) << set << " surface " << kind;

        Fingerprint f;
        Fnv graph;
        // The build status goes into the graph hash, so a build that ends in another status
        // changes that value even if the graph does not.
        graph.AddValue(engine->GetBuildReport()->status);
        FingerprintHash::AddGraph(graph, engine->MatchGraph());
        f.graph = graph.Value();

        Fnv poses;
        poses.AddValue(engine->ReferenceImage());
        poses.AddVector(engine->PlacementOrder());
        for (const TiledImagePose& p : engine->Poses())
            AddPose(poses, p);
        AddPose(poses, engine->SharedLens());
        f.poses = poses.Value();

        Fnv pixels;
        // When there is no valid preview the EXPECT has already failed the test, and the pixels
        // hash is taken over no input.
        PanoramaLib::IPanoElement* preview = engine->GetResult(false);
        EXPECT_TRUE(preview && preview->IsValid());
        if (preview && preview->IsValid())
            FingerprintHash::AddPixels(pixels, preview);
        f.pixels = pixels.Value();
        out.push_back(f);
    }
    engine->Release();
    return out;
}

struct SetCase {
    const char* set;
    Fingerprint cylinder, sphere;
};

// Makes gtest print only the set's name for a parameter instead of the raw bytes of the struct.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.set;
}

class TiledFingerprintTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(TiledFingerprintTest, BuildIsUnchangedWithAnyThreadCount) {
    OVH_REQUIRE_PHOTOS();
    const SetCase& c = GetParam();
    const std::vector<Fingerprint> pooled = BuildAndHash(c.set);
    ASSERT_EQ(pooled.size(), 2u);
    // Prints the hashes actually computed, so new values can be copied into the table when a
    // change is meant.
    for (const Fingerprint& f : pooled)
        std::printf("%s: graph 0x%016" PRIx64 " poses 0x%016" PRIx64 " pixels 0x%016" PRIx64 "\n", c.set,
                    f.graph, f.poses, f.pixels);
    EXPECT_EQ(pooled[0].graph, c.cylinder.graph);
    EXPECT_EQ(pooled[0].poses, c.cylinder.poses);
    EXPECT_EQ(pooled[0].pixels, c.cylinder.pixels);
    EXPECT_EQ(pooled[1].graph, c.sphere.graph);
    EXPECT_EQ(pooled[1].poses, c.sphere.poses);
    EXPECT_EQ(pooled[1].pixels, c.sphere.pixels);

    // From here to the end of the scope the builds use a pool of one thread, and both surfaces
    // must give the same six hashes as the pooled run.
    Platform::ThreadPool one(1);
    Platform::ThreadPool::ScopedShared useOne(one);
    EXPECT_EQ(BuildAndHash(c.set), pooled);
}

// Within each set the cylinder and sphere records share the graph and poses hashes and differ only
// in pixels, matching the reuse of the first build's graph and poses.
INSTANTIATE_TEST_SUITE_P(
    SharedSets, TiledFingerprintTest,
    ::testing::Values(SetCase{"apartment-ring",
                              {0x159a3a52647b6344, 0x5e7f007e688e871b, 0x461d4f0238435769},
                              {0x159a3a52647b6344, 0x5e7f007e688e871b, 0x679fd9de70fe5410}},
                      SetCase{"boat-row",
                              {0xa1e74250c6294d95, 0x7ea900adc100bb9f, 0x3edc350e19fd6d0c},
                              {0xa1e74250c6294d95, 0x7ea900adc100bb9f, 0x8a0f44eced157d87}}),
    [](const auto& info) {
        // Test names may not contain '-', so "apartment-ring" becomes "apartment_ring".
        std::string name = info.param.set;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
