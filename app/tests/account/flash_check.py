#!/usr/bin/python3
"""Counts full-field luminance flashes in frames dumped by kavrel-uishot (RGBA bytes, 60 per second).

A flash is a pair of opposing changes of the frame's mean relative luminance, each at least
`threshold` (0.1 of the full range), as the photosensitivity guidelines count them. Prints
"flashes TOTAL max_per_second MAX" and exits 1 when any second of frames holds more than `limit`.
usage: flash_check.py FRAMES.raw WIDTH HEIGHT COUNT [limit=3] [threshold=0.1]
"""
import sys

import numpy as np


def relative_luminance(rgb):
    c = rgb / 255.0
    linear = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    return linear @ np.array([0.2126, 0.7152, 0.0722])


def luminance_changes(means, threshold):
    """The frame indices where a change of at least `threshold` against the last extreme completes."""
    changes = []
    trend = 0
    low = high = ref = means[0]
    for i, value in enumerate(means):
        if trend == 0:
            low, high = min(low, value), max(high, value)
            if value - low >= threshold:
                trend, ref = 1, value
                changes.append(i)
            elif high - value >= threshold:
                trend, ref = -1, value
                changes.append(i)
        elif trend == 1:
            if value > ref:
                ref = value
            elif ref - value >= threshold:
                trend, ref = -1, value
                changes.append(i)
        else:
            if value < ref:
                ref = value
            elif value - ref >= threshold:
                trend, ref = 1, value
                changes.append(i)
    return changes


def main():
    path, width, height, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    limit = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    threshold = float(sys.argv[6]) if len(sys.argv) > 6 else 0.1
    frames = np.fromfile(path, dtype=np.uint8).reshape(count, height, width, 4)[..., :3].astype(np.float64)
    means = np.array([relative_luminance(f.reshape(-1, 3)).mean() for f in frames])
    changes = luminance_changes(means, threshold)
    # A flash is a pair of opposing changes; a second holding n changes holds ceil(n / 2) flashes.
    per_second = [sum(1 for c in changes if start <= c < start + 60) for start in range(max(1, count - 59))]
    worst = max((n + 1) // 2 for n in per_second)
    print(f"flashes {len(changes) // 2} max_per_second {worst} range {means.min():.3f} {means.max():.3f}")
    return 1 if worst > limit else 0


if __name__ == "__main__":
    sys.exit(main())
