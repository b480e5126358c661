#pragma once
// The screenshot scenes' mixing form: the auto-DJ's automatic mix from the deck on air into the
// other deck, begun through the controller and run by the auto-DJ's own step up to a progress.

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// The share of the blend the scenes' mixing form shows.
inline constexpr double kSceneMixProgress = 0.42;

// Begins the mix into the first planned slot (`triggerAutoMixNow`) and steps the auto-DJ in
// 5 ms frames until the mix has reached `progress`; nothing when no mix begins.
void runSceneMix(app::KavrelController& c, double progress = kSceneMixProgress);

}  // namespace kavrel::widgets
