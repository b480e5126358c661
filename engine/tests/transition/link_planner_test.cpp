#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "link_fixture.h"
#include "transition/planner/link_planner.h"

namespace kavrel::engine::transition {
namespace link_planner_test {

using M = TransitionMove;

TEST(LinkPlannerTest, Probe) {
  const TrackStructure out = test::link_ready("pair_out.json");
  const TrackStructure in = test::link_ready("pair_in.json");
  for (double now : {0.0, 100.0, 200.0, 300.0}) {
    LinkRequest r = test::link_request(out, in, now);
    const auto sits = LinkPlanner::solve(r);
    const LinkDecision d = LinkPlanner::decide(r);
    std::cout << now << " sits=" << sits.size() << " status=" << d.status << " " << d.headline.title
              << " / " << d.headline.detail << " builds=" << d.receipt.builds << "\n";
    for (const auto& c : d.attempt_codes) std::cout << "   " << c << "\n";
    for (const auto& s : sits) std::cout << "   sit " << s.label << " ex=" << s.exit.beat << " ar=" << s.arrival.beat << " ov=" << s.overlap << "\n";
  }
}

}  // namespace link_planner_test
}  // namespace kavrel::engine::transition
