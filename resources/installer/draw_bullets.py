#!/usr/bin/env python3
"""Draws the installer's page bullets (current: blue, done: grey, not reached: pale grey) as 16-pixel PNG
files from simple shapes, with the suite's icon renderer. Run it after changing a shape."""
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "icons"))
from draw_icons import circle, render, vertical_gradient  # noqa: E402


def bullet(light, dark, rim, size=16):
    return render(size, [
        (circle(8, 8.6, 7.2), (0, 0, 0, 0.18)),  # shadow
        (circle(8, 8, 7), rim),
        (circle(8, 8, 6), vertical_gradient(light, dark, 2, 14)),
        (circle(6.3, 5.6, 2.2), (1, 1, 1, 0.45)),  # highlight
    ])


def main():
    out = here / "Corvane Installer.app" / "Contents" / "Resources"
    out.mkdir(parents=True, exist_ok=True)
    (out / "bulletBlue.png").write_bytes(
        bullet((0.45, 0.70, 1.0, 1), (0.08, 0.35, 0.85, 1), (0.05, 0.22, 0.55, 1)))
    (out / "bulletGray.png").write_bytes(
        bullet((0.78, 0.78, 0.78, 1), (0.45, 0.45, 0.45, 1), (0.30, 0.30, 0.30, 1)))
    (out / "bulletGrayDisabled.png").write_bytes(
        bullet((0.93, 0.93, 0.93, 1), (0.80, 0.80, 0.80, 1), (0.68, 0.68, 0.68, 1)))


if __name__ == "__main__":
    main()
