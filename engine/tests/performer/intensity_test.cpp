/*
 * Exercises the owner that combines an operator level with caps into two results, an overall level
 * and one for layers, read back through snapshots. The tests change one input at a time and take a
 * fresh snapshot after the changes, because a snapshot already held is not expected to follow
 * them. Call order matters in the context test, where setting the operator level after a context
 * overrules that context. The last test pins the table of per-level settings as text.
 */
#include <gtest/gtest.h>

#include "performer/intensity.h"

namespace p = kavrel::engine::performer;
using p::Intensity;

TEST(Intensity, FreshOwnerAndSetters) {
  p::IntensityOwner owner;
  auto s = owner.snapshot();
  // The snapshot is optional, so it has to be checked before it is dereferenced.
  ASSERT_TRUE(s);
  EXPECT_EQ(p::intensity_snapshot_json(*s),
            "{\"ok\":true,\"operator\":\"club\",\"layerCap\":\"wild\",\"caps\":[],\"contextCap\":null,"
            "\"waived\":false,\"effective\":\"club\",\"effectiveLayers\":\"club\"}");

  ASSERT_TRUE(owner.set_operator(Intensity::Wild));
  ASSERT_TRUE(owner.set_layer_cap(Intensity::Subtle));
  s = owner.snapshot();
  // The layer cap lowers only the layer result; the overall level stays wild.
  EXPECT_EQ(s->effective, Intensity::Wild);
  EXPECT_EQ(s->effective_layers, Intensity::Subtle);

  // With the layer cap lifted again, an operator level of off still brings layers down, so layers
  // follow the lower of the two.
  ASSERT_TRUE(owner.set_layer_cap(Intensity::Wild));
  ASSERT_TRUE(owner.set_operator(Intensity::Off));
  s = owner.snapshot();
  EXPECT_EQ(s->effective, Intensity::Off);
  EXPECT_EQ(s->effective_layers, Intensity::Off);

  EXPECT_EQ(p::intensity_from_u8(3), Intensity::Wild);
  // Wild, at 3, is the highest level; larger numbers give no value instead of being clamped.
  EXPECT_EQ(p::intensity_from_u8(4), std::nullopt);
}

TEST(Intensity, CapsContextAndWaiver) {
  p::IntensityOwner owner;
  ASSERT_TRUE(owner.set_operator(Intensity::Wild));
  // Set before the takeover cap, yet listed after it in the JSON below, so the list does not
  // follow the order of the calls.
  ASSERT_TRUE(owner.set_source_cap(p::CapSource::ProShow, Intensity::Club));
  ASSERT_TRUE(owner.set_source_cap(p::CapSource::Takeover, Intensity::Wild));
  // A context of kind 2 caps at subtle until the operator overrules it.
  ASSERT_TRUE(owner.set_context_cap(p::IntensityContext{7, Intensity::Wild, 2}));
  auto s = owner.snapshot();
  // The lowest input wins: wild from the operator, club and wild from the sources, subtle from the
  // context.
  EXPECT_EQ(s->effective, Intensity::Subtle);
  EXPECT_EQ(s->context_cap, Intensity::Subtle);
  EXPECT_FALSE(s->waived);
  EXPECT_EQ(p::intensity_snapshot_json(*s),
            "{\"ok\":true,\"operator\":\"wild\",\"layerCap\":\"wild\",\"caps\":[{\"source\":\"takeover\",\"level\":"
            "\"wild\"},{\"source\":\"pro_show\",\"level\":\"club\"}],\"contextCap\":\"subtle\",\"waived\":false,"
            "\"effective\":\"subtle\",\"effectiveLayers\":\"subtle\"}");

  // The level is already wild, but setting it again still counts as overruling the current
  // context.
  ASSERT_TRUE(owner.set_operator(Intensity::Wild));
  s = owner.snapshot();
  EXPECT_TRUE(s->waived);
  EXPECT_EQ(s->effective, Intensity::Club);  // the source cap still holds
  // A new context is not covered by the old waiver.
  ASSERT_TRUE(owner.set_context_cap(p::IntensityContext{8, Intensity::Off, 0}));
  s = owner.snapshot();
  EXPECT_FALSE(s->waived);
  EXPECT_EQ(s->effective, Intensity::Subtle);
  // A context that is neither off nor of kind 2 or 4 caps nothing.
  ASSERT_TRUE(owner.set_context_cap(p::IntensityContext{9, Intensity::Subtle, 1}));
  // Without a context cap, the club source cap set at the start decides again.
  EXPECT_EQ(owner.snapshot()->effective, Intensity::Club);
  EXPECT_EQ(owner.snapshot()->context_cap, std::nullopt);
}

TEST(Intensity, PoisonedOwnerRefusesEverything) {
  p::IntensityOwner owner;
  // Once poisoned, the owner rejects even a request to lower the level, and gives no snapshot
  // instead of a stale one.
  owner.poison_for_test();
  EXPECT_FALSE(owner.set_operator(Intensity::Off));
  EXPECT_FALSE(owner.set_layer_cap(Intensity::Off));
  EXPECT_FALSE(owner.snapshot().has_value());
}

TEST(Intensity, TableJson) {
  // Spacing and the final newline are part of the match. Settings that do not apply to a level are
  // null, not 0, and fractions print short, as 0.3, unlike the widened floats in the move
  // catalogue.
  EXPECT_EQ(p::IntensityTable::standard().to_json(),
            "[\n"
            "  {\n    \"level\": \"off\",\n    \"layer_chance\": 0.0,\n    \"max_layers\": 0,\n"
            "    \"layer_span_bars\": null,\n    \"move_scale\": 0.0,\n    \"auto_mashup_interval_s\": null,\n"
            "    \"set_moment_spacing_tracks\": null\n  },\n"
            "  {\n    \"level\": \"subtle\",\n    \"layer_chance\": 0.3,\n    \"max_layers\": 1,\n"
            "    \"layer_span_bars\": 8,\n    \"move_scale\": 0.58,\n    \"auto_mashup_interval_s\": null,\n"
            "    \"set_moment_spacing_tracks\": null\n  },\n"
            "  {\n    \"level\": \"club\",\n    \"layer_chance\": 0.55,\n    \"max_layers\": 2,\n"
            "    \"layer_span_bars\": 16,\n    \"move_scale\": 1.0,\n    \"auto_mashup_interval_s\": 150,\n"
            "    \"set_moment_spacing_tracks\": 4\n  },\n"
            "  {\n    \"level\": \"wild\",\n    \"layer_chance\": 0.85,\n    \"max_layers\": 3,\n"
            "    \"layer_span_bars\": 16,\n    \"move_scale\": 1.2,\n    \"auto_mashup_interval_s\": 75,\n"
            "    \"set_moment_spacing_tracks\": 2\n  }\n"
            "]\n");
}
