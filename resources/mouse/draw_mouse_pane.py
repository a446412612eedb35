#!/usr/bin/env python3
"""Draws the mouse pane's pictures (the chord pictures of the click-speed tab, the about sheet's picture) as
PNG files from simple shapes, with the shape helpers of icons/draw_icons.py. Run it after changing a shape."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "icons"))
from draw_icons import app_icon, polygon, render, rounded_rect, scaled, vertical_gradient  # noqa: E402


def chord_picture(kind, size=64):
    """A mouse seen from above with both top buttons marked: 'speed' (chording on, both buttons blue),
    'test' (both pressed: orange, with rays), 'dim' (chording off, faded gray)."""
    k = size / 64
    dim = kind == "dim"
    ink = (0.55, 0.56, 0.60, 0.55) if dim else (0.16, 0.17, 0.22, 1)
    body_top, body_bottom = ((0.90, 0.90, 0.92, 0.55), (0.80, 0.80, 0.84, 0.55)) if dim else \
        ((0.97, 0.97, 0.99, 1), (0.76, 0.79, 0.86, 1))
    button = {"speed": (0.25, 0.50, 0.90, 1), "test": (0.98, 0.55, 0.12, 1), "dim": (0.72, 0.72, 0.76, 0.55)}[kind]
    layers = [
        (rounded_rect(17 * k, 5 * k, 47 * k, 61 * k, 14 * k), ink),
        (rounded_rect(18.5 * k, 6.5 * k, 45.5 * k, 59.5 * k, 12.5 * k), vertical_gradient(body_top, body_bottom, 6 * k, 60 * k)),
        # the two top buttons, split by the seam
        (polygon(scaled([(21, 28), (21, 17), (24, 10), (31, 7.5), (31, 28)], k)), button),
        (polygon(scaled([(33, 28), (33, 7.5), (40, 10), (43, 17), (43, 28)], k)), button),
        (rounded_rect(31 * k, 6.5 * k, 33 * k, 28 * k, 0.5 * k), ink),
        (rounded_rect(18.5 * k, 28 * k, 45.5 * k, 29.5 * k, 0.5 * k), ink),
    ]
    if kind == "test":
        ray = (0.98, 0.55, 0.12, 1)
        layers += [
            (polygon(scaled([(8, 4), (11, 3), (17, 12), (15, 14)], k)), ray),
            (polygon(scaled([(56, 4), (53, 3), (47, 12), (49, 14)], k)), ray),
            (polygon(scaled([(3, 18), (4, 15), (14, 18), (13, 21)], k)), ray),
            (polygon(scaled([(61, 18), (60, 15), (50, 18), (51, 21)], k)), ray),
        ]
    return render(size, layers)


def finger_cursor(size=16):
    """The pointing hand shown over links: a finger up from a fist, outlined."""
    k = size / 16
    ink = (0.05, 0.05, 0.05, 1)
    white = (1, 1, 1, 1)
    return render(size, [
        (rounded_rect(4.0 * k, 0.0 * k, 8.0 * k, 10.0 * k, 2.0 * k), ink),
        (rounded_rect(2.0 * k, 6.0 * k, 15.0 * k, 16.0 * k, 3.0 * k), ink),
        (rounded_rect(5.0 * k, 1.0 * k, 7.0 * k, 10.0 * k, 1.0 * k), white),
        (rounded_rect(3.0 * k, 7.0 * k, 14.0 * k, 15.0 * k, 2.5 * k), white),
        (rounded_rect(7.0 * k, 7.0 * k, 14.0 * k, 8.0 * k, 0.5 * k), white),
    ])


if __name__ == "__main__":
    resources = Path(__file__).resolve().parent / "TrackDeck.prefPane" / "Contents" / "Resources"
    for kind, name in (("speed", "chordSpeed"), ("test", "chordTest"), ("dim", "chordDim")):
        (resources / f"{name}.png").write_bytes(chord_picture(kind))
    # The about sheet's picture (a click on it shows the credits).
    (resources / "AboutIcon.png").write_bytes(app_icon(96))
    # The cursor over the about sheet's link.
    (resources / "fingerCursor.png").write_bytes(finger_cursor())
