#!/usr/bin/env python3
"""Writes the keyboard pane's device views (one view file per keyboard of KXDevices.kxdev) and draws the
keyboard pictures they show, with the programmable keys marked in orange. Run it after changing a
keyboard's keys."""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
RESOURCES = HERE / "KeyDeck.prefPane" / "Contents" / "Resources"

WIDTH, HEIGHT = 440, 150
BODY = (0.20, 0.21, 0.24)
KEY = (0.86, 0.87, 0.89)
MARK = (0.96, 0.55, 0.16)
BACKGROUND = (0.0, 0.0, 0.0, 0.0)

# The programmable keys: pop-up tag, the key's place on the picture (column of 16, row of 6) and the
# pop-up's name. The scroll-speed pop-up (tag 224) has no key.
KEYS = {
    22: ("pf1Response", 1, 0),
    16: ("pf2Response", 2, 0),
    12: ("searchResponse", 3, 0),
    69: ("ejectResponse", 12, 0),
    70: ("pbpf1Response", 13, 0),
    68: ("scrollKeyResponse", 14, 0),
}
# The label above each pop-up: a key of the pane's strings table.
LABELS = {22: "keyLabelPF1", 16: "keyLabelPF2", 12: "keyLabelSearch", 69: "keyLabelEject", 70: "keyLabelPBPF1",
          68: "keyLabelScroll", 224: "keyLabelScrollSpeed"}
KEYBOARDS = {
    "KX100": {"keys": [22, 16, 12], "flock": False},
    "KX200": {"keys": [22, 16, 12, 69, 70], "flock": True},
    "KX300": {"keys": [22, 16, 12, 69, 70, 68], "flock": True},
}


def key_rect(column, row):
    x0 = 20 + column * 25
    y0 = 18 + row * 20
    return x0, y0, x0 + 22, y0 + 17


def draw(name, marked):
    pixels = [[BACKGROUND for _ in range(WIDTH)] for _ in range(HEIGHT)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(max(y0, 0), min(y1, HEIGHT)):
            for x in range(max(x0, 0), min(x1, WIDTH)):
                pixels[y][x] = colour + (1.0,)

    fill(8, 8, WIDTH - 8, HEIGHT - 8, BODY)
    for row in range(6):
        for column in range(16):
            if row == 5 and 4 <= column <= 10:
                continue
            fill(*key_rect(column, row), KEY)
    fill(*key_rect(4, 5)[:2], key_rect(10, 5)[2], key_rect(10, 5)[3], KEY)  # space bar
    for tag in marked:
        _, column, row = KEYS[tag]
        fill(*key_rect(column, row), MARK)
    raw = b"".join(
        b"\x00" + b"".join(struct.pack("BBBB", *(round(c * 255) for c in pixel)) for pixel in line)
        for line in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    (RESOURCES / f"{name}Keyboard.png").write_bytes(png)


def integer(value):
    return f"<integer>{value}</integer>"


def frame(x, y, w, h):
    return "<array>" + "".join(integer(v) for v in (x, y, w, h)) + "</array>"


def view(cls, name, rect, extra="", indent="\t\t\t\t"):
    body = f"<key>Class</key><string>{cls}</string><key>Name</key><string>{name}</string>"
    body += f"<key>Frame</key>{frame(*rect)}{extra}"
    return f"{indent}<dict>{body}</dict>\n"


def layout(name, keyboard):
    chain = keyboard["keys"] + [224]
    names = {tag: KEYS[tag][0] for tag in keyboard["keys"]}
    names[224] = "scrollSpeedResponse"
    subviews = view("ImageView", "deviceImage", (57, 140, WIDTH, HEIGHT),
                    f"<key>Image</key><string>{name}Keyboard</string><key>Scaling</key><string>None</string>")
    for index, tag in enumerate(chain):
        pop_name = "firstKbdResponse" if index == 0 else names[tag]
        column = index % 3
        row = index // 3
        extra = f"<key>CustomClass</key><string>ComCorvaneKbdDeviceResponse</string><key>Tag</key>{integer(tag)}"
        if index + 1 < len(chain):
            following = chain[index + 1]
            extra += f"<key>NextKbdResponse</key><string>{names[following]}</string>"
        x, y = 20 + column * 175, 100 - row * 50
        subviews += view("TextField", pop_name + "Label", (x, y + 27, 165, 16),
                         f"<key>Text</key><string>{LABELS[tag]}</string><key>Editable</key><false/>"
                         "<key>Bezeled</key><false/><key>DrawsBackground</key><false/>"
                         "<key>Font</key><string>SmallSystem</string>")
        subviews += view("PopUpButton", pop_name, (x, y, 165, 26), extra)
    if keyboard["flock"]:
        subviews += view("Button", "fLockEnabledAtStart", (20, 10, 300, 18),
                         "<key>Type</key><string>CheckBox</string><key>Title</key><string>keyFLockAtStart</string>"
                         "<key>Action</key><string>onFLockChanged:</string>")
    labels = ", ".join(("the scroll speed" if tag == 224 else names[tag]) for tag in chain)
    text = f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- The {name} keyboard's device view (written by draw_keyboard_pane.py): its picture with the programmable
     keys marked, and the pop-ups in their chain: {labels}. -->
<plist version="1.0">
<dict>
	<key>LayoutVersion</key>
	<integer>1</integer>
	<key>Content</key>
	<dict>
		<key>Class</key><string>View</string>
		<key>Name</key><string>deviceView</string>
		<key>Frame</key>{frame(0, 0, 555, 300)}
		<key>Subviews</key>
		<array>
{subviews}		</array>
	</dict>
</dict>
</plist>
"""
    # The names used as outlets in the file: the first pop-up is "firstKbdResponse".
    text = text.replace(f"<string>{names[chain[0]]}</string>", "<string>firstKbdResponse</string>")
    text = text.replace("<string>firstKbdResponseLabel</string>", f"<string>{names[chain[0]]}Label</string>")
    (RESOURCES / f"{name}Layout.layout").write_text(text)


if __name__ == "__main__":
    for keyboard_name, keyboard in KEYBOARDS.items():
        draw(keyboard_name, keyboard["keys"])
        layout(keyboard_name, keyboard)
