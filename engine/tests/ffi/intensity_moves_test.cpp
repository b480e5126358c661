/*
 * Drives the intensity and master move exports with bad and good arguments and compares the status
 * numbers, which also show which check comes first. State set through the setters is read back as
 * JSON from the same handle.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "engine_fixture.h"
#include "performer/intensity.h"
#include "take_text.h"

namespace {

TEST(IntensityExports, SettersCheckTheLevelBeforeTheHandle) {
  EngineFixture e;
  // Both arguments are wrong here; -2 rather than -1 shows that the level is looked at first.
  // Levels 0 to 3 pass and 4 is the first refused.
  EXPECT_EQ(kavrel_engine_intensity_set_operator(nullptr, 7), -2);
  EXPECT_EQ(kavrel_engine_intensity_set_operator(e.h, 4), -2);
  EXPECT_EQ(kavrel_engine_intensity_set_operator(nullptr, 0), -1);
  EXPECT_EQ(kavrel_engine_intensity_set_layer_cap(nullptr, 9), -2);
  EXPECT_EQ(kavrel_engine_intensity_set_operator(e.h, 3), 0);
  EXPECT_EQ(kavrel_engine_intensity_set_layer_cap(e.h, 1), 0);

  const std::string text = take(kavrel_engine_intensity_json(e.h));
  // Checked on the raw text, because parsing would lose the order in which the keys were written.
  EXPECT_EQ(text.rfind("{\"ok\":true,\"operator\":", 0), 0u) << text;
  const auto doc = nlohmann::json::parse(text);
  // Level 1, set as the layer cap above, reads back by name.
  EXPECT_EQ(doc["layerCap"], "subtle");
  EXPECT_EQ(kavrel_engine_intensity_json(nullptr), nullptr);
}

TEST(IntensityExports, BrokenStateAnswersItsCodes) {
  EngineFixture e;
  // Once poisoned, even a valid level and handle answer -5.
  e.h->engine->intensity().poison_for_test();
  EXPECT_EQ(take(kavrel_engine_intensity_json(e.h)), R"({"error":"E_INTENSITY_STATE","ok":false})");
  EXPECT_EQ(kavrel_engine_intensity_set_operator(e.h, 1), -5);
  EXPECT_EQ(kavrel_engine_intensity_set_layer_cap(e.h, 1), -5);
}

TEST(IntensityExports, TableIsTheOwnersText) {
  EXPECT_EQ(take(kavrel_engine_intensity_table_json()),
            kavrel::engine::performer::IntensityTable::standard().to_json());
}

TEST(MasterMoveExports, StepAndCatalogue) {
  EngineFixture e;
  // Unlike the setters, this export checks the handle first: the 9 would give -2 on a live engine.
  EXPECT_EQ(kavrel_engine_step_master_move(nullptr, 1, 0.5, 9, 0, false, 1.0f), -1);
  EXPECT_EQ(kavrel_engine_step_master_move(e.h, 1, 0.5, 4, 0, false, 1.0f), -2);
  EXPECT_EQ(kavrel_engine_step_master_move(e.h, 1, 0.5, 0, 4, false, 1.0f), -2);
  EXPECT_EQ(kavrel_engine_step_master_move(e.h, 0, 0.5, 0, 1, false, 1.0f), -3);
  // Move numbers run from 1 to 223, the catalogue's total, so 0 and 224 are the nearest refused
  // values on either side.
  EXPECT_EQ(kavrel_engine_step_master_move(e.h, 224, 0.5, 0, 1, false, 1.0f), -3);

  const auto catalogue = nlohmann::json::parse(take(kavrel_engine_master_moves_catalog_json()));
  EXPECT_EQ(catalogue["total"], 223);
  EXPECT_EQ(catalogue["moves"].size(), 223u);
}

}  // namespace
