#!/usr/bin/env python3
"""Writes the benchmark project and the peers' geometry.

usage: layout.py PROJECT_DIR WIDTH_CM HEIGHT_CM BORDER_MM DPI COLS ROWS PHOTO_W PHOTO_H PHOTO...

The project file names the photos as Media/<digest>.jpg (the photos must
already be there under those names). On stdout: W H, then one line per slot
with the photo, its picture area (left top width height) for the peers.
"""
import json, math, os, sys

def round_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)

def main():
    d, wcm, hcm, bmm, dpi, cols, rows, pw, ph = sys.argv[1:10]
    photos = sys.argv[10:]
    wcm, hcm, bmm = float(wcm), float(hcm), float(bmm)
    dpi, cols, rows, pw, ph = int(dpi), int(cols), int(rows), int(pw), int(ph)
    W, H = round_away(wcm / 2.54 * dpi), round_away(hcm / 2.54 * dpi)
    b = bmm / 25.4 * dpi
    assets, slots, areas = [], [], []
    for k, photo in enumerate(photos):
        name = os.path.basename(photo)
        assets.append({"id": name.split(".")[0], "name": name, "path": "Media/" + name,
                       "width": pw, "height": ph})
    for j in range(rows):
        for i in range(cols):
            k = j * cols + i
            photo = photos[k % len(photos)]
            x, y, w, h = i / cols, j / rows, 1 / cols, 1 / rows
            slots.append({"id": "s%d" % k, "assetId": assets[k % len(photos)]["id"], "x": x, "y": y,
                          "w": w, "h": h, "rotation": 0.0, "zoom": 1.0, "panX": 0.0, "panY": 0.0,
                          "locked": False})
            x0, y0 = max(round_away(x * W), 0), max(round_away(y * H), 0)
            x1, y1 = min(round_away((x + w) * W), W), min(round_away((y + h) * H), H)
            left, top = math.ceil(max(x0 + b / 2, b)), math.ceil(max(y0 + b / 2, b))
            right = max(math.floor(min(x1 - b / 2, W - b)), 0)
            bottom = max(math.floor(min(y1 - b / 2, H - b)), 0)
            areas.append((photo, left, top, right - left, bottom - top))
    project = {"version": 1, "assets": assets,
               "layouts": [{"id": "bench", "name": "Bench", "pieces": 0, "widthCm": wcm, "heightCm": hcm,
                            "borderMm": bmm, "borderColor": "#ffffff", "slots": slots}]}
    with open(os.path.join(d, "bench.quiltbox"), "w") as f:
        json.dump(project, f, indent=2)
    print(W, H)
    for a in areas:
        print(*a)

main()
