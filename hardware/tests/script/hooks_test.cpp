/*
 * Compiles short scripts, runs them through a chosen hook and compares what comes back: return
 * value, LED, motor fader, jog screen and command records, step count or error text. The script's
 * top level runs first and the hook function after it, both adding to one outcome. Tests that
 * query hooks or run a script twice hold a ScriptVm from compile(); the others pass source
 * straight to run(). Expressions are wrapped in emit_command so that their value can be read back
 * as text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "script_test_util.h"

using namespace script_test;

namespace {

const ScriptHook kAllHooks[] = {ScriptHook::OnJog,  ScriptHook::OnFader,       ScriptHook::OnPad,
                                ScriptHook::SetLed, ScriptHook::SetMotorFader, ScriptHook::SetJogScreen};

// Uses EXPECT because gtest's ASSERT macros return without a value and so only compile in
// functions returning void.
ScriptVm compile(const std::string& src) {
  auto vm = ScriptVm::compile_with_limits(src, kStandard);
  EXPECT_TRUE(vm) << vm.error().display();
  return std::move(vm).value();
}

}  // namespace

TEST(ScriptHooks, HasHookFindsExactlyTheHookNames) {
  const ScriptVm none = compile("set_led(1, 2, 3)");
  const ScriptVm pad = compile("function on_pad(c) end function helper() end");
  const ScriptVm all = compile(
      "function on_jog() end function on_fader() end function on_pad() end function set_led() end "
      "function set_motor_fader() end function set_jog_screen() end");
  for (ScriptHook h : kAllHooks) {
    EXPECT_FALSE(none.has_hook(h));
    EXPECT_EQ(pad.has_hook(h), h == ScriptHook::OnPad);
    EXPECT_TRUE(all.has_hook(h)) << script_hook_name(h);
  }
  // Without the hook the top level still runs and its records come back without a result.
  auto r = pad.run_hook(ScriptHook::OnJog, {});
  ASSERT_TRUE(r);
  // Tests that the optional is empty, not that the number is zero: a hook returning false would
  // hold 0.0 and fail here.
  EXPECT_FALSE(r.value().return_value);
  r = none.run_hook(ScriptHook::OnJog, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().led_writes.size(), 1u);
  EXPECT_FALSE(r.value().return_value);
}

// Booleans become 1.0 or 0.0 and numbers pass through; text, tables, arrays, nil and a missing
// return give no value. Text is not parsed here, so '1' yields nothing, although set_motor_fader
// reads '0.5' as 0.5.
TEST(ScriptHooks, ReturnValueConversion) {
  const struct {
    const char* ret;
    std::optional<double> expected;
  } cases[] = {
      {"return true", 1.0}, {"return false", 0.0}, {"return 0.25", 0.25}, {"return '1'", std::nullopt},
      {"return {}", std::nullopt}, {"return []", std::nullopt}, {"return", std::nullopt},
      {"return nil", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = run(std::string("function on_fader(c) ") + c.ret + " end", ScriptHook::OnFader);
    ASSERT_TRUE(r) << c.ret;
    EXPECT_EQ(r.value().return_value, c.expected) << c.ret;
  }
}

TEST(ScriptHooks, ContextTable) {
  ScriptContext ctx;
  ctx.device_id = "ctrl-1";
  ctx.deck = 2;
  ctx.channel = 3;
  ctx.number = 44;
  ctx.value = 0.5;
  ctx.raw_value = 8192;
  ctx.ticks = -3;
  ctx.pressed = true;
  ctx.shift = false;
  ctx.is_playing = true;
  ctx.bpm = 128.5;
  ctx.elapsed_ms = 1000;
  ctx.remain_ms = 2000;
  ctx.key = "8A";
  // ctx.value appears twice because the script sees it as both value_norm and value. params is nil
  // in this table; scripts reach those entries through get_param.
  auto r = run(
      "function on_jog(c) emit_command(c.device_id .. ' ' .. c.deck .. ' ' .. c.channel .. ' ' .. "
      "c.number .. ' ' .. c.value_norm .. ' ' .. c.value .. ' ' .. c.raw_value .. ' ' .. c.ticks "
      ".. ' ' .. c.pressed .. ' ' .. c.shift .. ' ' .. c.is_playing .. ' ' .. c.bpm .. ' ' .. "
      "c.elapsed_ms .. ' ' .. c.remain_ms .. ' ' .. c.key .. ' ' .. c.params) end",
      ScriptHook::OnJog, ctx);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().commands[0].command,
            "ctrl-1 2 3 44 0.5 0.5 8192 -3 true false true 128.5 1000 2000 8A nil");
  // Deck 255 means no deck and reaches the script as nil, just like the unset deck further down.
  ctx.deck = 255;
  r = run("function on_jog(c) emit_command(c.deck) end", ScriptHook::OnJog, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().commands[0].command, "nil");
  ctx.deck.reset();
  r = run("function on_jog(c, extra) emit_command(c.deck .. ' ' .. extra) end", ScriptHook::OnJog, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().commands[0].command, "nil nil");
  // The hook sees top-level variables, and a store into the shared table is visible after.
  r = run("base = 10 function on_pad(c) c.extra = base return c.extra + 1 end", ScriptHook::OnPad, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().return_value, 11.0);
}

// If top-level variables outlived a run, n would be 2 on the second pass. Instead it starts as nil
// both times, so (n or 0) + 1 gives 1.
TEST(ScriptHooks, EveryRunStartsFresh) {
  const ScriptVm vm = compile("n = (n or 0) + 1 set_led(0, 0, n) function on_pad(c) set_led(1, 1, n) end");
  for (int i = 0; i < 2; ++i) {
    auto r = vm.run_hook(ScriptHook::OnPad, {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r.value().led_writes.size(), 2u);
    EXPECT_EQ(r.value().led_writes[0], (ScriptLedWrite{std::nullopt, 0, 0, 1}));
    EXPECT_EQ(r.value().led_writes[1], (ScriptLedWrite{std::nullopt, 1, 1, 1}));
  }
}

// Arguments are coerced, not rejected: nil and non-numeric text count as 0, while the text 'nan'
// reads as NaN. min and max skip a NaN; clamp passes on a NaN value but ignores a NaN lower bound.
// round takes halves away from zero, so -0.5 gives -1. Shift counts are held to 0..63, so shl(1,
// 64) equals shl(1, 63) and shl(1, -3) stays 1; shr keeps the sign.
TEST(ScriptHooks, MathsAndBitHostFunctions) {
  const struct {
    const char* src;
    const char* expected;
  } cases[] = {
      {"abs(-2)", "2"}, {"Math.abs(-2.5)", "2.5"}, {"math.abs('x')", "0"},
      {"min(3, nil)", "0"}, {"min(3, 'nan')", "3"}, {"max(3, 'nan')", "3"}, {"math.max(1, 2)", "2"},
      {"round(0.5)", "1"}, {"round(-0.5)", "-1"}, {"round(2.4999)", "2"}, {"Math.round(2.5)", "3"},
      {"floor(-0.5)", "-1"}, {"ceil(-0.5)", "0"}, {"ceil(-0.5) == 0", "true"},
      {"math.sin(0)", "0"}, {"cos(0)", "1"}, {"Math.floor(2.7)", "2"}, {"math.ceil(2.1)", "3"},
      {"clamp(5, 10, 0)", "5"}, {"clamp(-1, 0, 10)", "0"}, {"clamp(11, 0, 10)", "10"},
      {"clamp('nan', 0, 1)", "NaN"}, {"clamp(5, 'nan', 1)", "1"},
      {"band(6, 3)", "2"}, {"bit32.bor(6, 3)", "7"}, {"bxor(6, 3)", "5"}, {"bit32.band(-1, 255)", "255"},
      {"shl(1, 64) == shl(1, 63)", "true"}, {"bit32.lshift(1, 4)", "16"}, {"shr(-1, 5)", "-1"},
      {"bit32.rshift(256, 4)", "16"}, {"shl(1, -3)", "1"},
      {"get_param('missing')", "0"}, {"get_param('gain')", "0.75"}, {"get_param(1)", "2"},
      {"set_led(0, 0, 0)", "true"},
  };
  ScriptContext ctx;
  ctx.params = {{"gain", 0.75}, {"1", 2.0}};
  for (const auto& c : cases) {
    auto r = run(std::string("emit_command(") + c.src + ")", ScriptHook::OnPad, ctx);
    ASSERT_TRUE(r) << c.src << ": " << r.error().display();
    EXPECT_EQ(r.value().commands.back().command, c.expected) << c.src;
  }
}

// Out-of-range arguments are pulled to the nearest bound and fractions dropped: set_led(20, 200,
// -5) records 15, 127, 0, and 1.9 becomes 1. A NaN fader value passes through unchanged.
TEST(ScriptHooks, OutputRecordsClampTheirArguments) {
  auto r = run(
      "set_led(20, 200, -5) set_led(1.9, 15.9, 'x', '') set_led(1, 2, 3, 'lbl') "
      "set_motor_fader(0, 10, 1.7) set_motor_fader(-1, 300, '0.5') set_motor_fader(1, 1, 'nan') "
      "set_jog_screen(9, -5, 4294967296, 4294967297, 12) set_jog_screen(-1, 1, 2, 3, '') "
      "set_jog_screen(0, 0, 0, 0, 'txt') "
      "emit_command('play') emit_command('cue', 0, 0.5, 40000) emit_command('x', 9, -1, -40000) "
      "emit_command() emit_command(7, nil, 'nan', 2.9)");
  ASSERT_TRUE(r) << r.error().display();
  const ScriptOutcome& o = r.value();
  ASSERT_EQ(o.led_writes.size(), 3u);
  EXPECT_EQ(o.led_writes[0], (ScriptLedWrite{std::nullopt, 15, 127, 0}));
  EXPECT_EQ(o.led_writes[1], (ScriptLedWrite{std::nullopt, 1, 15, 0}));
  EXPECT_EQ(o.led_writes[2], (ScriptLedWrite{"lbl", 1, 2, 3}));
  ASSERT_EQ(o.motor_writes.size(), 3u);
  EXPECT_EQ(o.motor_writes[0].value, 1.0f);
  EXPECT_EQ(o.motor_writes[0].number, 10);
  EXPECT_EQ(o.motor_writes[1].value, 0.5f);
  EXPECT_EQ(o.motor_writes[1].channel, 0);
  EXPECT_EQ(o.motor_writes[1].number, 127);
  EXPECT_TRUE(std::isnan(o.motor_writes[2].value));
  ASSERT_EQ(o.jog_screen_writes.size(), 3u);
  // The record holds the first argument last, with 9 held to 3. -5 becomes 0, while 4294967296 and
  // 4294967297 keep only their low 32 bits, giving 0 and 1.
  EXPECT_EQ(o.jog_screen_writes[0], (ScriptJogScreenWrite{"", 0, 0, 1, 3}));
  EXPECT_EQ(o.jog_screen_writes[1], (ScriptJogScreenWrite{"", 1, 2, 3, 0}));
  EXPECT_EQ(o.jog_screen_writes[2].text, "txt");
  ASSERT_EQ(o.commands.size(), 5u);
  // Covers the first four commands; the fifth is checked separately because its value is NaN,
  // which does not equal itself.
  const struct {
    const char* command;
    std::uint8_t deck;
    float value;
    std::int16_t amount;
  } want[] = {{"play", 255, 0.0f, 0}, {"cue", 0, 0.5f, 32767}, {"x", 3, 0.0f, -32768},
              {"nil", 255, 0.0f, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(o.commands[i].command, want[i].command);
    EXPECT_EQ(o.commands[i].deck, want[i].deck) << i;
    EXPECT_EQ(o.commands[i].value, want[i].value) << i;
    EXPECT_EQ(o.commands[i].amount, want[i].amount) << i;
  }
  EXPECT_EQ(o.commands[4].command, "7");
  EXPECT_EQ(o.commands[4].deck, 255);
  EXPECT_TRUE(std::isnan(o.commands[4].value));
  EXPECT_EQ(o.commands[4].amount, 2);
}

// The LED write and the command are issued before the loop runs out of steps, yet the result holds
// only the error, so a caller gets no half-finished records to apply.
TEST(ScriptHooks, FailedRunReturnsOnlyTheError) {
  auto r = run("set_led(1, 1, 1) function on_pad(c) emit_command('a') while true do end end");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "script step budget exceeded (limit: 10000 steps)");
}

TEST(ScriptHooks, StepsUsedCoversTopLevelAndHook) {
  // x = 1: statement and value (2); hook: return statement and its value (2).
  auto r = run("x = 1 function on_pad(c) return 1 end");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().steps_used, 4u);
  // 1 + 2 + 3: the chain and its three leaves (5) plus the statement (1).
  r = run("return 1 + 2 + 3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().steps_used, 6u);
}
