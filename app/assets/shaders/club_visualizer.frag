#version 120
// The club visualizer of the dual-screen output. Twenty-three floats drive it, in this order:
//   0 width, 1 height (pixels), 2 clock seconds, 3 beat phase 0..1, 4 phrase position 0..1,
//   5 master level 0..1, 6 drive (master level, at least 0.25), 7 left and 8 right level (at
//   least 0.2), 9 scene 0..4, 10 daylight (1) or dark (0), 11-14 deck A, 15-18 deck B and
//   19-22 deck C colours (red, green, blue, alpha).
//
// Photosensitivity guard: the beat and phrase values only move shapes around; they never change
// the brightness of the whole field. The one full-field flash comes from the clock alone, at most
// once per kFlashPeriod seconds (2.5 Hz, below the 3 Hz limit), however fast the beat runs.
uniform float u[23];

const float kFlashPeriod = 0.4;
const float kPi = 3.14159265;

float ring(float d, float width) {
  return smoothstep(width, 0.0, abs(d));
}

// The strobe envelope: a sharp attack at the start of each clock slot, gone well before the next.
float flashEnvelope(float t) {
  float k = fract(t / kFlashPeriod);
  return exp(-k * 14.0);
}

void main() {
  float w = max(u[0], 1.0);
  float h = max(u[1], 1.0);
  float t = u[2];
  float beat = clamp(u[3], 0.0, 1.0);
  float phrase = clamp(u[4], 0.0, 1.0);
  float level = clamp(u[5], 0.0, 1.0);
  float drive = clamp(u[6], 0.0, 1.0);
  float left = clamp(u[7], 0.0, 1.0);
  float right = clamp(u[8], 0.0, 1.0);
  int scene = int(floor(u[9] + 0.5));
  float day = u[10] > 0.5 ? 1.0 : 0.0;
  vec3 ca = vec3(u[11], u[12], u[13]);
  vec3 cb = vec3(u[15], u[16], u[17]);
  vec3 cc = vec3(u[19], u[20], u[21]);

  vec2 frag = gl_FragCoord.xy;
  vec2 uv = (frag - 0.5 * vec2(w, h)) / min(w, h);
  float r = length(uv);
  float a = atan(uv.y, uv.x);
  vec3 base = mix(vec3(0.055, 0.063, 0.071), vec3(0.957, 0.953, 0.937), day);
  vec3 col = base;
  float strobe = 0.0;

  if (scene == 0) {
    // Obsidian prism tunnel: rings travel outwards with the beat, facets turn with the phrase.
    float travel = fract(r * 4.0 - beat - t * 0.15);
    float rings = ring(travel - 0.5, 0.08) * smoothstep(0.02, 0.12, r);
    float facets = 0.5 + 0.5 * cos(a * 6.0 + phrase * 2.0 * kPi);
    col = mix(col, mix(ca, cb, facets), rings * 0.75 * drive);
    strobe = 0.30;
  } else if (scene == 1) {
    // Liquid cymatics: two interfering waves whose centres sway with the channel levels.
    vec2 p1 = vec2(-0.35 * left, 0.0);
    vec2 p2 = vec2(0.35 * right, 0.0);
    float wave = sin(length(uv - p1) * 28.0 - t * 2.0 - beat * 2.0 * kPi) +
                 sin(length(uv - p2) * 28.0 - t * 2.3);
    float lines = ring(wave, 0.35);
    col = mix(col, mix(cb, cc, 0.5 + 0.5 * sin(t * 0.3)), lines * 0.6 * drive);
    strobe = 0.18;
  } else if (scene == 2) {
    // Kinetic laser grid: a floor of lines scrolling towards the viewer, lasers fanning with the beat.
    float horizon = 0.1;
    float depth = 0.25 / max(horizon - uv.y, 0.02);
    float gridZ = ring(fract(depth + t * 0.8 + beat) - 0.5, 0.06);
    float gridX = ring(fract(uv.x * depth * 2.0) - 0.5, 0.05);
    float floorMask = step(uv.y, horizon - 0.02);
    float fan = ring(fract((a + kPi) / (2.0 * kPi) * 12.0 + beat * 0.5) - 0.5, 0.04) * step(horizon, uv.y);
    col = mix(col, ca, max(gridZ, gridX) * floorMask * 0.7 * drive);
    col = mix(col, cc, fan * 0.5 * drive);
    strobe = 0.28;
  } else if (scene == 3) {
    // Spectral horizon: bars rising from the horizon with the channel levels, shifting with the phrase.
    float x = frag.x / w;
    float band = floor(x * 24.0);
    float height = 0.15 + 0.35 * mix(left, right, step(12.0, band)) * (0.6 + 0.4 * sin(band * 1.7 + phrase * 2.0 * kPi));
    float bar = step(abs(uv.y), height) * step(0.15, fract(x * 24.0));
    col = mix(col, mix(ca, cb, x), bar * 0.65 * drive);
    strobe = 0.55;
  } else {
    // Lyrics stage: a calm starfield drifting behind the words.
    vec2 cell = floor(uv * 18.0 + vec2(t * 0.2, 0.0));
    float star = fract(sin(dot(cell, vec2(12.9898, 78.233))) * 43758.5453);
    vec2 inCell = fract(uv * 18.0 + vec2(t * 0.2, 0.0)) - 0.5;
    float spark = step(0.93, star) * smoothstep(0.12, 0.0, length(inCell));
    col = mix(col, mix(cc, ca, star), spark * 0.8);
    col = mix(col, cb, ring(r - 0.2 - 0.05 * sin(beat * 2.0 * kPi), 0.01) * 0.4);
    strobe = 0.12;
  }

  // The limited strobe: towards white in the dark theme, towards deck A in daylight.
  float flash = flashEnvelope(t) * strobe * level;
  vec3 flashColour = mix(vec3(1.0), ca * 0.6, day);
  col = mix(col, flashColour, clamp(flash, 0.0, 1.0));
  gl_FragColor = vec4(col, 1.0);
}
